// Prints the layout of the memory the page shares with the program, as the JavaScript object
// that the build puts into page.js, so that the page reads exactly what the program writes.
#include <cstddef>
#include <cstdio>

#include "EventRing.h"
#include "ShownBuffer.h"
#include "platform/Types.h"

int main() {
  std::printf(
      "{\n"
      "    ring: {head: %zu, tail: %zu, wake: %zu, close: %zu, started: %zu, slots: %zu,\n"
      "           count: %u},\n"
      "    key: {bytes: %zu, kind: %zu, shift: %zu, key: %zu, keyBytes: %zu, code: %zu,\n"
      "          codeBytes: %zu, kindKey: %u},\n"
      "    shown: {lock: %zu, width: %zu, height: %zu, changed: %zu, pixels: %zu, listed: %zu,\n"
      "            list: %zu, free: %d, page: %d},\n"
      "    shift: {shift: %u, alt: %u, ctrl: %u},\n"
      "  }",
      EventRing::kHeadOffset, EventRing::kTailOffset, EventRing::kWakeOffset,
      EventRing::kCloseOffset, EventRing::kStartedOffset, EventRing::kSlotsOffset,
      EventRing::kSlots, sizeof(PageKey), offsetof(PageKey, kind), offsetof(PageKey, shift),
      offsetof(PageKey, key), PageKey::kKeyBytes, offsetof(PageKey, code), PageKey::kCodeBytes,
      unsigned{PageKey::kKindKey}, ShownBuffer::kLockOffset, ShownBuffer::kWidthOffset,
      ShownBuffer::kHeightOffset, ShownBuffer::kChangedOffset, ShownBuffer::kPixelsOffset,
      ShownBuffer::kListedOffset, ShownBuffer::kListOffset, ShownBuffer::kFree, ShownBuffer::kPage,
      unsigned{ssShift}, unsigned{ssAlt}, unsigned{ssCtrl});
  return 0;
}
