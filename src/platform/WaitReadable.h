#pragma once

#include <poll.h>

#include <chrono>
#include <optional>
#include <span>

// Waits until one of `watched` has an event (poll's revents are set), or until `until` (for ever
// when empty), rounding the time left up to whole milliseconds so that a deadline is never
// woken for early. Returns how many have events: 0 when `until` came first or a signal
// interrupted the wait (the caller looks again); -1 when poll failed otherwise. Linux only.
int WaitReadable(std::span<pollfd> watched,
                 std::optional<std::chrono::steady_clock::time_point> until);
