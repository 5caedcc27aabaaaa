// Text crosses into Win32 as UTF-16 and everywhere else in the host is UTF-8, so a
// path or a name outside the ANSI code page arrives whole; a path also crosses in the
// long form when it needs it (FilePath).
#pragma once

#include <windows.h>

#include <string>

std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);
std::string Utf8(const wchar_t* wide, int length);
// Bytes in the ANSI code page (the plug-in's length-prefixed texts) as UTF-8.
std::string Utf8FromAnsi(const char* text, int length);
// The file of a module (nullptr: the program), whole however long its path.
std::wstring ModulePath(HMODULE module);
// The full path of a path, relative ones taken from the current folder (UTF-8).
std::string FullPath(const std::string& path);
// A path as the wide string that the file calls take: the full path, in the
// extended form (\\?\, \\?\UNC\) once it is too long for the plain one, so that a
// path past MAX_PATH opens where the file system allows it.
std::wstring FilePath(const std::string& path);
