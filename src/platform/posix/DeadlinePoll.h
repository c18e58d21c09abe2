#pragma once

#include <poll.h>

#include <chrono>
#include <optional>
#include <span>

// Waits, as poll does, for one of `watched` to be ready, but until `until` (for ever when empty)
// rather than for a count of milliseconds, rounded up so that it never wakes early. Returns
// poll's result: 0 when `until` came first, -1 with errno set (EINTR when a signal came).
int PollUntil(std::span<pollfd> watched,
              std::optional<std::chrono::steady_clock::time_point> until);
