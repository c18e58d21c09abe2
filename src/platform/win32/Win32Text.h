#pragma once

#include <windows.h>

#include <string>

// UTF-8 for our own strings, UTF-16 for the system's.
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);

// The system's words for an error code from GetLastError, one line without a final full stop;
// the code itself where the system has none.
std::string SystemErrorText(DWORD error);

// "`what`: " and the words for the calling thread's last error.
std::string LastErrorMessage(const std::string& what);
