#pragma once

#include <chrono>
#include <functional>

// How a question put to a child process ended: with its one byte, with the child gone without
// one, with no answer in the time given (the child is then killed), or with no child at all.
enum class ChildEnd { Answered, Gone, Silent, NotStarted };
struct ChildAnswer {
  ChildEnd end;
  char byte = 0;
};

// Asks `question` in a child process, for what may print, wait without bound or crash there
// rather than here. The child's stderr goes to a memory file, whose descriptor (-1 when none
// could be made) `question` gets, to see whether anything was said there. The child ends with
// this process. Forks: to be called before the program starts any other thread.
ChildAnswer AskChild(const std::function<char(int said)>& question, std::chrono::milliseconds time);
