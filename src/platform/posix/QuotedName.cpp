/*
 * Makes a name printable on one line, with '?' for bytes outside printable ASCII.
 */
#include "QuotedName.h"

std::string QuotedName(const std::string& name) {
  constexpr std::size_t kLongest = 60;
  std::string shown = "\"";
  for (const char c : name) {
    // The opening quote counts, so 60 characters of the name fit.
    if (shown.size() > kLongest) {
      shown += "...";
      break;
    }
    shown += c >= 0x20 && c < 0x7f ? c : '?';
  }
  return shown + "\"";
}
