#include "X11Probe.h"

#include <sys/stat.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include "platform/WindowSystem.h"
#include "platform/posix/ChildProbe.h"
#include "platform/posix/QuotedName.h"

X11Answer ProbeX11Display(const std::string& display) {
  // In a child process, for two reasons: a server that never answers (a host that drops the
  // connection, a tunnel to nowhere) would hold start-up for minutes or for ever, and libxcb
  // (under Xlib too) writes a server's refusal, say for want of authorization, straight to
  // descriptor 2; what the child finds there tells a refusal from no server at all.
  const ChildAnswer answer = AskChild(
      [&display](int said) {
        xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
        struct stat status {};
        return xcb_connection_has_error(connection) == 0                      ? 'A'
               : said >= 0 && fstat(said, &status) == 0 && status.st_size > 0 ? 'R'
                                                                              : 'N';
      },
      kX11AnswerTime);
  switch (answer.end) {
    // Where no probe can be made (out of descriptors or processes), the display is tried
    // itself rather than taken for none.
    case ChildEnd::NotStarted: return X11Answer::Accepted;
    case ChildEnd::Silent: return X11Answer::Silent;
    case ChildEnd::Gone: return X11Answer::None;
    case ChildEnd::Answered: break;
  }
  return answer.byte == 'A'   ? X11Answer::Accepted
         : answer.byte == 'R' ? X11Answer::Refused
                              : X11Answer::None;
}

void RequireX11Display() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) throw PlatformError("cannot open an X display: DISPLAY is not set");
  const X11Answer answer = ProbeX11Display(display);
  if (answer == X11Answer::Accepted) return;
  const char* why = answer == X11Answer::Refused  ? ": its X server refused the connection"
                    : answer == X11Answer::Silent ? ": no answer from it"
                                                  : "";
  throw PlatformError("cannot open display " + QuotedName(display) + why);
}
