/*
 * Wraps poll with an absolute deadline, converted to a timeout on each call.
 */
#include "WaitReadable.h"

#include <algorithm>
#include <cerrno>
#include <limits>

int WaitReadable(std::span<pollfd> watched,
                 std::optional<std::chrono::steady_clock::time_point> until) {
  int timeout = -1;
  if (until) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now());
    constexpr auto kLongest = std::chrono::milliseconds(std::numeric_limits<int>::max());
    // A deadline already past gives 0; a negative timeout would make poll wait for ever.
    timeout = static_cast<int>(std::clamp(left, std::chrono::milliseconds(0), kLongest).count());
  }
  // An interrupted poll may leave revents untouched, so old events are cleared first.
  for (pollfd& one : watched) one.revents = 0;
  const int ready = poll(watched.data(), watched.size(), timeout);
  if (ready < 0 && errno == EINTR) return 0;
  return ready;
}
