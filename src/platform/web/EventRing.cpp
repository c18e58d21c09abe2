/*
 * Passes key presses from one writer to one reader without a lock. Head and tail only count up,
 * wrapping at 32 bits; equal counts mean empty. Each side stores only its own count.
 */
#include "EventRing.h"

#include <cstddef>

std::optional<PageKey> EventRing::Pop() {
  // The page's script writes at these offsets.
  static_assert(offsetof(EventRing, head_) == kHeadOffset);
  static_assert(offsetof(EventRing, tail_) == kTailOffset);
  static_assert(offsetof(EventRing, wake_) == kWakeOffset);
  static_assert(offsetof(EventRing, close_) == kCloseOffset);
  static_assert(offsetof(EventRing, started_) == kStartedOffset);
  static_assert(offsetof(EventRing, slots_) == kSlotsOffset);
  const std::uint32_t head = head_.load(std::memory_order_relaxed);
  // Pairs with the release in Push: a tail seen here means its slot is fully written.
  if (tail_.load(std::memory_order_acquire) == head) return std::nullopt;
  const PageKey key = slots_[head % kSlots];
  head_.store(head + 1, std::memory_order_release);
  return key;
}

bool EventRing::TakeClose() {
  // Reads and clears in one step; requests made before this count as one.
  return close_.exchange(0, std::memory_order_acq_rel) != 0;
}

bool EventRing::Push(const PageKey& key) {
  const std::uint32_t tail = tail_.load(std::memory_order_relaxed);
  // Unsigned, so right across the wrap: tail 2 less head 4294967290 is 8.
  if (tail - head_.load(std::memory_order_acquire) >= kSlots) return false;
  slots_[tail % kSlots] = key;
  tail_.store(tail + 1, std::memory_order_release);
  wake_.fetch_add(1, std::memory_order_release);
  return true;
}

void EventRing::RequestClose() {
  close_.store(1, std::memory_order_release);
  wake_.fetch_add(1, std::memory_order_release);
}

void EventRing::Start() {
  started_.store(1, std::memory_order_release);
  wake_.fetch_add(1, std::memory_order_release);
}
