#include "DomKeys.h"

#include <array>
#include <utility>

namespace {
using Name = std::pair<std::string_view, TVirtualKey>;

// Keys named by the layout (DOM `key`).
constexpr std::array kNamedKeys = {
    Name{"Backspace", vkBack}, Name{"Tab", vkTab},         Name{"Enter", vkReturn},
    Name{"Shift", vkShift},    Name{"Control", vkControl}, Name{"Alt", vkMenu},
    Name{"AltGraph", vkMenu},  Name{"Pause", 19},          Name{"CapsLock", 20},
    Name{"Escape", vkEscape},  Name{"Esc", vkEscape},      Name{" ", vkSpace},
    Name{"PageUp", 33},        Name{"PageDown", 34},       Name{"End", 35},
    Name{"Home", 36},          Name{"ArrowLeft", vkLeft},  Name{"Left", vkLeft},
    Name{"ArrowUp", vkUp},     Name{"Up", vkUp},           Name{"ArrowRight", vkRight},
    Name{"Right", vkRight},    Name{"ArrowDown", vkDown},  Name{"Down", vkDown},
    Name{"PrintScreen", 44},   Name{"Insert", 45},         Name{"Delete", 46},
    Name{"ContextMenu", 93},   Name{"NumLock", 144},       Name{"ScrollLock", 145},
};

// Keys named by their place on the keyboard (DOM `code`): the keypad, which the layout names like
// the main keys, and the punctuation keys, whose desktop codes follow the key, not the character
// shifted onto it.
constexpr std::array kPlacedKeys = {
    Name{"MetaLeft", 91},        Name{"MetaRight", 92},
    Name{"OSLeft", 91},          Name{"OSRight", 92},
    Name{"NumpadMultiply", 106}, Name{"NumpadAdd", 107},
    Name{"NumpadSubtract", 109}, Name{"NumpadDecimal", 110},
    Name{"NumpadDivide", 111},   Name{"NumpadEnter", vkReturn},
    Name{"Semicolon", 186},      Name{"Equal", 187},
    Name{"Comma", 188},          Name{"Minus", 189},
    Name{"Period", 190},         Name{"Slash", 191},
    Name{"Backquote", 192},      Name{"BracketLeft", 219},
    Name{"Backslash", 220},      Name{"BracketRight", 221},
    Name{"Quote", 222},          Name{"IntlBackslash", 226},
};

template <std::size_t N>
TVirtualKey Find(const std::array<Name, N>& table, std::string_view name) {
  for (const auto& [candidate, key] : table)
    if (candidate == name) return key;
  return 0;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// "F1" to "F24": 112 to 135.
TVirtualKey FunctionKey(std::string_view key) {
  if (key.size() < 2 || key.size() > 3 || key[0] != 'F') return 0;
  int number = 0;
  for (const char digit : key.substr(1)) {
    if (digit < '0' || digit > '9') return 0;
    number = number * 10 + (digit - '0');
  }
  return number >= 1 && number <= 24 ? static_cast<TVirtualKey>(111 + number) : 0;
}

// A letter or digit: its upper-case ASCII code.
TVirtualKey Alphanumeric(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<TVirtualKey>(c - 'a' + 'A');
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<TVirtualKey>(c);
  return 0;
}
}  // namespace

TVirtualKey VirtualKeyFromDom(std::string_view key, std::string_view code) {
  // The keypad's digits with Num Lock on: VK_NUMPAD0 to VK_NUMPAD9.
  if (StartsWith(code, "Numpad") && key.size() == 1 && key[0] >= '0' && key[0] <= '9')
    return static_cast<TVirtualKey>(96 + (key[0] - '0'));
  if (key.size() == 1) {
    if (const TVirtualKey letter = Alphanumeric(key[0])) return letter;
  }
  if (const TVirtualKey named = Find(kNamedKeys, key)) return named;
  if (const TVirtualKey function = FunctionKey(key)) return function;
  if (const TVirtualKey placed = Find(kPlacedKeys, code)) return placed;
  // A character the layout puts on a letter or digit key (shifted, or of another script): the
  // key's own letter or digit.
  if (code.size() == 4 && StartsWith(code, "Key")) return Alphanumeric(code[3]);
  if (code.size() == 6 && StartsWith(code, "Digit")) return Alphanumeric(code[5]);
  return 0;
}
