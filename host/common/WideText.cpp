/*
 * Converts text between UTF-8, UTF-16 and the ANSI code page, and finds a module's path. Each
 * conversion asks for the size first and then fills a string of that size; empty input, or text
 * the system cannot convert, gives an empty string.
 */
#include "WideText.h"

#include <windows.h>

namespace {
std::wstring WideFrom(UINT codePage, const char* text, int length) {
  if (length <= 0) return {};
  // With an explicit length no terminator is counted or written, so the size is exactly that of
  // the text.
  const int size = MultiByteToWideChar(codePage, 0, text, length, nullptr, 0);
  std::wstring wide(size > 0 ? size : 0, L'\0');
  if (size > 0) MultiByteToWideChar(codePage, 0, text, length, &wide[0], size);
  return wide;
}
}  // namespace

std::wstring Wide(const std::string& utf8) { return WideFrom(CP_UTF8, utf8.data(), static_cast<int>(utf8.size())); }

std::string Utf8(const wchar_t* wide, int length) {
  if (length <= 0) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  std::string text(size > 0 ? size : 0, '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, wide, length, &text[0], size, nullptr, nullptr);
  return text;
}

std::string Utf8(const std::wstring& wide) { return Utf8(wide.data(), static_cast<int>(wide.size())); }

// Goes through UTF-16, as Win32 has no direct way from one code page to another.
std::string Utf8FromAnsi(const char* text, int length) { return Utf8(WideFrom(CP_ACP, text, length)); }

std::wstring ModulePath(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A full buffer may hold a cut path, without its terminator.
    if (length < path.size()) return path.substr(0, length);
    // Doubles the buffer and asks again: 260 characters, then 520, then 1040.
    path.resize(path.size() * 2);
  }
}
