/*
 * Turns a deadline into the timeout in milliseconds that poll takes.
 */
#include "DeadlinePoll.h"

#include <algorithm>
#include <climits>

int PollUntil(std::span<pollfd> watched,
              std::optional<std::chrono::steady_clock::time_point> until) {
  int timeout = -1;
  if (until) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now());
    // A deadline already past gives 0, a mere look; a negative timeout would wait for ever.
    timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
  }
  return poll(watched.data(), watched.size(), timeout);
}
