#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/Types.h"

// The page and the program share this ring and the shown pixels (ShownBuffer.h); the protocol
// between them is written once, in docs/web.md ("Between the page and the program").

// One key press as the page hands it over: the DOM's `key` and `code` names (ASCII, cut short
// and zero-padded; a character outside ASCII is written as 0x7F) and the modifiers held.
struct PageKey {
  static constexpr std::size_t kKeyBytes = 30;
  static constexpr std::size_t kCodeBytes = 32;
  std::uint8_t kind = 0;  // kKindKey
  TShiftState shift = 0;
  std::array<char, kKeyBytes> key{};
  std::array<char, kCodeBytes> code{};

  static constexpr std::uint8_t kKindKey = 1;

  std::string_view Key() const { return Name(key.data(), key.size()); }
  std::string_view Code() const { return Name(code.data(), code.size()); }

 private:
  static std::string_view Name(const char* text, std::size_t size) {
    std::size_t length = 0;
    while (length < size && text[length] != '\0') ++length;
    return {text, length};
  }
};
static_assert(sizeof(PageKey) == 64);

// The way from the page's main thread to the program's UI thread, in memory both share: key
// presses in a ring with one writer (the page) and one reader (the UI thread), the close request
// as a flag of its own, so that it is never lost to a full ring, and the page's word that the
// program may go on once its window shows (at once, or when the visitor asks to start it). Every
// change bumps `wake`, on which the reader sleeps (a futex), so that neither side ever waits for
// the other's turn: the page's thread must never block, and a press that finds the ring full is
// dropped, as a system's full input queue drops it.
//
// The page writes this from JavaScript at the byte offsets below, which the build hands to
// page/page.js (PageConstants.cpp).
class EventRing {
 public:
  static constexpr std::uint32_t kSlots = 64;

  // The reader's side (UI thread).
  std::optional<PageKey> Pop();
  // True once after each close request.
  bool TakeClose();
  // Whether a close request waits to be taken, leaving it there.
  bool CloseRequested() const { return close_.load(std::memory_order_acquire) != 0; }
  // Whether the page has let the program go on.
  bool Started() const { return started_.load(std::memory_order_acquire) != 0; }
  // Read before looking for events, then waited on: a change in between ends the wait at once.
  std::atomic<std::uint32_t>& Wake() { return wake_; }

  // The writer's side, as the page does it; for tests. The writer then wakes the reader (a futex
  // wake on Wake(), Atomics.notify in the page): a reader asleep is woken by that, not by the
  // change alone.
  bool Push(const PageKey& key);
  void RequestClose();
  void Start();

 private:
  std::atomic<std::uint32_t> head_{0};     // offset 0: next slot to read, written by the reader
  std::atomic<std::uint32_t> tail_{0};     // offset 4: next slot to write, written by the writer
  std::atomic<std::uint32_t> wake_{0};     // offset 8
  std::atomic<std::uint32_t> close_{0};    // offset 12
  std::atomic<std::uint32_t> started_{0};  // offset 16
  std::array<PageKey, kSlots> slots_{};    // offset 20

 public:
  // Where the page finds each part.
  static constexpr std::size_t kHeadOffset = 0;
  static constexpr std::size_t kTailOffset = 4;
  static constexpr std::size_t kWakeOffset = 8;
  static constexpr std::size_t kCloseOffset = 12;
  static constexpr std::size_t kStartedOffset = 16;
  static constexpr std::size_t kSlotsOffset = 20;
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
