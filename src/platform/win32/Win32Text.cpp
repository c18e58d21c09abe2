/*
 * Converts strings between UTF-8 and UTF-16 and words system errors in UTF-8. Each conversion
 * calls the system twice, first for the length and then to fill a string of that size; a failed
 * first call gives an empty string.
 */
#include "Win32Text.h"

#include <memory>

std::wstring WideFromUtf8(const std::string& text) {
  // The system call rejects a length of zero as an error.
  if (text.empty()) return {};
  // Given the size explicitly, the system counts no terminator: the two bytes of "é" give a length
  // of 1.
  const int length =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0)
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          length);
  return wide;
}

std::string Utf8FromWide(const std::wstring& text) {
  if (text.empty()) return {};
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  if (length > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                          length, nullptr, nullptr);
  return narrow;
}

std::string SystemErrorText(DWORD error) {
  struct LocalFreer {
    void operator()(wchar_t* text) const { ::LocalFree(text); }
  };
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // The system allocated the text with LocalAlloc, so LocalFree must release it, on every way out.
  const std::unique_ptr<wchar_t, LocalFreer> owned(buffer);
  std::wstring text = length && buffer ? std::wstring(buffer, length) : std::wstring();
  // "Access is denied.\r\n" becomes "Access is denied"; line breaks left inside the text turn into
  // spaces below.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.'))
    text.pop_back();
  for (wchar_t& c : text)
    if (c == L'\r' || c == L'\n') c = L' ';
  // Also reached when trimming left nothing: code 5 would then read "system error 5".
  if (text.empty()) return "system error " + std::to_string(error);
  return Utf8FromWide(text);
}

std::string LastErrorMessage(const std::string& what) {
  return what + ": " + SystemErrorText(::GetLastError());
}
