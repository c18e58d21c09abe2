#include "ConnectionLost.h"

#include <unistd.h>

#include <atomic>

void ReportConnectionLost() {
  // Both threads may notice the loss at once. The first writes the line and ends the process;
  // any other waits here to be ended with it, since its own exit could cut that write short.
  static std::atomic<bool> reporting{false};
  if (reporting.exchange(true))
    for (;;) pause();
  static constexpr char kMessage[] = "velmora: lost the connection to the display\n";
  [[maybe_unused]] const auto written = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  _exit(1);
}
