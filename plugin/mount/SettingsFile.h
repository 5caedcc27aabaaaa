// Module SettingsFile: one reader and one writer of a settings file, whole, of our own
// (the profile calls write the ANSI code page into a UTF-8 file, append a second
// section behind a byte-order mark they do not know, and read no further than they
// were told). The file keeps its encoding (UTF-8 with or without a byte-order mark,
// UTF-16 little- or big-endian; an ANSI file becomes UTF-8 with its mark only when a
// value outside the code page is saved into it) and its line ends. A save rewrites
// the whole file through a temporary file beside it and a replace, under a lock that
// every host of the user's session takes for that file, and applies only the keys it
// changes to the file as it then is: two hosts saving at once leave one file with the
// changes of both. Values are UTF-8 here.
#pragma once

#include <windows.h>

// A file past this is not settings: it is neither read nor written.
const DWORD kSettingsFileLimit = 16u << 20;

// One key of a section and its value.
struct SettingsKey {
  const char* fSection;
  const char* fKey;
  const char* fValue;
};

// The value of a key of a section (names without regard to case; the first of them in
// the file), as UTF-8 cut to inSize; false when the file or the key is not there.
bool ReadSettingsKey(const wchar_t* inPath, const char* inSection, const char* inKey, char* outValue, int inSize);

// Sets the keys in the file, which is made when absent (UTF-8 with a byte-order mark,
// CRLF); false when it cannot be written, nothing of it changed then.
bool WriteSettingsKeys(const wchar_t* inPath, const SettingsKey* inKeys, int inCount);

// ---- The text itself, for the tests -----------------------------------------------

enum SettingsEncoding : unsigned char { kUtf8, kUtf8Marked, kUtf16Little, kUtf16Big, kAnsi };

// A settings file's text as UTF-16, in memory of its own, with what the write keeps.
struct SettingsText {
  wchar_t* fText = nullptr;
  int fLength = 0;
  int fCapacity = 0;
  SettingsEncoding fEncoding = kUtf8Marked;
  wchar_t fLineEnd[3] = {L'\r', L'\n', 0};
};

bool DecodeSettings(const unsigned char* inBytes, DWORD inSize, SettingsText* outText);
bool FindSettingsKey(const SettingsText& inText, const char* inSection, const char* inKey, char* outValue,
                     int inSize);
bool SetSettingsKey(SettingsText* ioText, const char* inSection, const char* inKey, const char* inValue);
// The bytes to write, in memory of their own (FreeSettingsBytes).
bool EncodeSettings(const SettingsText& inText, unsigned char** outBytes, DWORD* outSize);
void FreeSettingsBytes(unsigned char* inBytes);
void FreeSettings(SettingsText* ioText);
