#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/Canvas.h"

// The page reads this buffer as docs/web.md ("Between the page and the program") describes.

// A rectangle of pixels, right and bottom excluded.
struct ShownRect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool Empty() const { return left >= right || top >= bottom; }
  friend bool operator==(const ShownRect&, const ShownRect&) = default;
};

// What the page shows: the canvas as RGBA bytes, the layout of the browser's ImageData, with the
// rectangle changed since the page last took it and, while they are few, the changed pixels
// themselves: a frame moves some thousand stars all over the window, and copying just those is
// far cheaper than copying the rectangle around them. Kept up to date by whichever thread holds the
// canvas lock after changing it (the render thread after a frame, the UI thread after a repaint),
// so frames and repaints reach it in the canvas lock's order.
//
// The page's main thread reads it at every display frame and must never wait, so the buffer has a
// lock of its own that the page only tries: when a writer holds it, the page looks again at the
// next display frame. A writer that finds the page holding it waits (off the page's thread) for
// the copy of one rectangle.
//
// The page reads the header from JavaScript at the offsets below, which the build hands to
// page/page.js (PageConstants.cpp).
class ShownBuffer {
 public:
  using Rect = ShownRect;

  // Who holds the lock.
  static constexpr std::int32_t kFree = 0;
  static constexpr std::int32_t kWriter = 1;
  static constexpr std::int32_t kPage = 2;

  // `waitForPage` is called while the page holds the lock, with the lock word, to wait until it
  // changes (or a moment has passed).
  ShownBuffer(int width, int height,
              std::function<void(std::atomic<std::int32_t>& lock)> waitForPage);
  ShownBuffer(const ShownBuffer&) = delete;
  ShownBuffer& operator=(const ShownBuffer&) = delete;

  // With the canvas locked: takes the canvas's changes and brings the pixels up to date with
  // them, all of them when `full`.
  void Publish(TCanvas& canvas, bool full);

  // The most changed pixels listed; beyond that only the rectangle says what changed.
  static constexpr std::int32_t kListCapacity = 4096;
  static constexpr std::int32_t kListOverflowed = -1;

  // The page's side, as page.js does it: when the lock is free and something changed, calls
  // `take(rect, pixels, listed)` with the changed rectangle, the whole buffer and the indices of
  // the changed pixels (empty when too many to list: then the rectangle), and starts afresh.
  // False when the lock was held or nothing changed.
  template <class Take>
  bool TryTake(Take take) {
    std::int32_t expected = kFree;
    if (!header_.lock.compare_exchange_strong(expected, kPage, std::memory_order_acquire))
      return false;
    const Rect changed = header_.changed;
    const std::int32_t count = header_.listed;
    if (!changed.Empty())
      take(changed, pixels_.data(),
           std::span<const std::uint32_t>(list_.data(), count > 0 ? count : 0));
    header_.changed = kNothing;
    header_.listed = 0;
    header_.lock.store(kFree, std::memory_order_release);
    return !changed.Empty();
  }

  // What the page is given: the address of the header.
  const void* Shared() const { return &header_; }
  int Width() const { return header_.width; }
  int Height() const { return header_.height; }

  static constexpr std::size_t kLockOffset = 0;
  static constexpr std::size_t kWidthOffset = 4;
  static constexpr std::size_t kHeightOffset = 8;
  static constexpr std::size_t kChangedOffset = 12;  // left, top, right, bottom
  static constexpr std::size_t kPixelsOffset = 28;   // the pixels' address
  static constexpr std::size_t kListedOffset = 32;   // how many listed, or kListOverflowed
  static constexpr std::size_t kListOffset = 36;     // the list's address

 private:
  static constexpr Rect kNothing{};

  struct Header {
    std::atomic<std::int32_t> lock{kFree};
    std::int32_t width = 0;
    std::int32_t height = 0;
    Rect changed;  // under the lock
    std::uint32_t pixels = 0;
    std::int32_t listed = 0;  // under the lock
    std::uint32_t list = 0;
  };

  void Acquire();
  void List(int x, int y);
  void Whole();

  Header header_;
  // 0xAABBGGRR: R, G, B, A in memory on a little-endian machine.
  std::vector<std::uint32_t> pixels_;
  std::vector<std::uint32_t> list_;  // indices into pixels_, under the lock
  std::function<void(std::atomic<std::int32_t>&)> waitForPage_;
  TCanvasChanges changes_;          // reused, under the canvas lock
  std::vector<std::uint32_t> row_;  // reused, under the canvas lock
};
