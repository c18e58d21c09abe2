#pragma once

#include <string_view>

#include "platform/Types.h"

// The virtual-key code of a browser's key press, as the form's key handler expects it (the same
// codes as the desktop's: letters and digits as upper-case ASCII, Left 37, Escape 27, ...), from
// the DOM event's `key` (what the layout makes of the key) and `code` (which key it is). 0 where
// there is none.
TVirtualKey VirtualKeyFromDom(std::string_view key, std::string_view code);
