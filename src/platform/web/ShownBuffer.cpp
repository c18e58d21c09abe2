/*
 * Copies the canvas's changes into an RGBA buffer shared with the page, and records what changed
 * as a rectangle and a list of pixel indices. Publish takes the changes first, then holds the
 * header's lock while it writes pixels and records, so that the page finds the two in step. The
 * records add up over several publishes until the page takes them. A full copy or a clear gives up
 * the list and marks the whole window.
 */
#include "ShownBuffer.h"

#include <algorithm>
#include <bit>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "the page reads the pixels as R, G, B, A bytes");

namespace {
std::uint32_t Rgba(TColor color) {
  // Swaps red and blue and makes the pixel opaque: 0x112233 becomes 0xFF332211, in memory 11 22 33
  // FF.
  return 0xFF000000u | ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
}
}  // namespace

ShownBuffer::ShownBuffer(int width, int height,
                         std::function<void(std::atomic<std::int32_t>&)> waitForPage)
    : pixels_(static_cast<std::size_t>(width) * height, Rgba(clBlack)),
      list_(kListCapacity),
      waitForPage_(std::move(waitForPage)),
      row_(static_cast<std::size_t>(width)) {
  static_assert(offsetof(Header, lock) == kLockOffset);
  static_assert(offsetof(Header, width) == kWidthOffset);
  static_assert(offsetof(Header, height) == kHeightOffset);
  static_assert(offsetof(Header, changed) == kChangedOffset);
  static_assert(offsetof(Header, pixels) == kPixelsOffset);
  static_assert(offsetof(Header, listed) == kListedOffset);
  static_assert(offsetof(Header, list) == kListOffset);
  header_.width = width;
  header_.height = height;
  // Reads the width and height, so it must follow them.
  Whole();
  // Addresses are 32 bits in WebAssembly; elsewhere only tests read the header, not these.
  header_.pixels = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pixels_.data()));
  header_.list = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(list_.data()));
}

void ShownBuffer::Acquire() {
  for (;;) {
    // Set afresh each round, since a failed exchange overwrites it with the holder. A spurious
    // failure leaves kFree and simply tries again.
    std::int32_t expected = kFree;
    if (header_.lock.compare_exchange_weak(expected, kWriter, std::memory_order_acquire)) return;
    if (expected == kPage) waitForPage_(header_.lock);
  }
}

void ShownBuffer::Whole() {
  header_.changed = {0, 0, header_.width, header_.height};
  header_.listed = kListOverflowed;
}

void ShownBuffer::List(int x, int y) {
  std::int32_t& listed = header_.listed;
  // With 4096 entries held, the next pixel turns the count to -1, which later calls leave alone
  // until the page's take resets it to 0.
  if (listed >= kListCapacity) listed = kListOverflowed;
  if (listed != kListOverflowed)
    list_[static_cast<std::size_t>(listed++)] = static_cast<std::uint32_t>(y * header_.width + x);
}

void ShownBuffer::Publish(TCanvas& canvas, bool full) {
  canvas.TakeChanges(changes_);
  const int width = header_.width;
  const int height = header_.height;
  if (full || changes_.Full) {
    Acquire();
    for (int y = 0; y < height; ++y) {
      canvas.ReadRow(0, y, width, row_.data());
      std::uint32_t* out = pixels_.data() + static_cast<std::size_t>(y) * width;
      std::transform(row_.begin(), row_.end(), out, Rgba);
    }
    Whole();
    header_.lock.store(kFree, std::memory_order_release);
    return;
  }
  if (changes_.Empty()) return;
  Acquire();
  if (changes_.Cleared) {
    std::fill(pixels_.begin(), pixels_.end(), Rgba(*changes_.Cleared));
    Whole();
    // The canvas gives the final colour of each pixel drawn since the clear; none is listed, as
    // the whole window is already marked.
    for (const auto& pixel : changes_.Pixels)
      pixels_[static_cast<std::size_t>(pixel.Y) * width + pixel.X] =
          Rgba(canvas.GetPixel(pixel.X, pixel.Y));
  } else {
    const TRect bounds = ForEachShownChange(canvas, changes_, [&](int x, int y, TColor color) {
      pixels_[static_cast<std::size_t>(y) * width + x] = Rgba(color);
      List(x, y);
    });
    Rect& changed = header_.changed;
    // Joined with the earlier rectangle, because the page may not have taken the previous frames
    // yet.
    const TRect all =
        TRect{changed.left, changed.top, changed.right, changed.bottom}.United(bounds);
    changed = {all.Left, all.Top, all.Right, all.Bottom};
  }
  header_.lock.store(kFree, std::memory_order_release);
}
