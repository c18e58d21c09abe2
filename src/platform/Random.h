#pragma once

#include <functional>

// The program's one pseudo-random generator. Only the render thread draws from it.

// Seeds the generator from the clock.
void Randomize();

// A uniform integer r with 0 <= r < N (N > 0).
int RandomBelow(int N);

// Tests replace the generator with a scripted source; an empty function restores it. Set before
// the drawing thread starts.
void SetRandomSource(std::function<int(int N)> source);
