/*
 * Converts text between UTF-8, the ANSI code page and UTF-16, and brings paths into the form the
 * file calls take. The conversions ask the system for the length first and then fill a string of
 * that size; text that cannot be converted comes back empty.
 */
#include "WideText.h"

#include <windows.h>

#include <vector>

namespace {
std::wstring WideFrom(UINT codePage, const char* text, int length) {
  // The system call fails on a length of 0 and takes -1 to mean terminated text, so neither
  // reaches it.
  if (length <= 0) return {};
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

std::string Utf8FromAnsi(const char* text, int length) { return Utf8(WideFrom(CP_ACP, text, length)); }

std::wstring ModulePath(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A full buffer may hold a cut path, without its terminator.
    if (length < path.size()) return path.substr(0, length);
    path.resize(path.size() * 2);
  }
}

std::string FullPath(const std::string& path) {
  const std::wstring wide = Wide(path);
  const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length == 0) return path;
  std::vector<wchar_t> buffer(length + 1);
  const DWORD written = GetFullPathNameW(wide.c_str(), length + 1, buffer.data(), nullptr);
  // The first length counts the terminator, this one does not. A larger value means the current
  // folder changed in between and the buffer no longer suffices.
  return written > 0 && written <= length ? Utf8(buffer.data(), static_cast<int>(written)) : path;
}

std::wstring FilePath(const std::string& path) {
  std::wstring full = Wide(FullPath(path));
  // 248: the longest folder that CreateDirectoryW takes in the plain form (MAX_PATH
  // less room for an 8.3 name).
  if (full.size() < MAX_PATH - 12 || full.compare(0, 4, L"\\\\?\\") == 0) return full;
  // \\server\share becomes \\?\UNC\server\share: the two leading backslashes are replaced.
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}
