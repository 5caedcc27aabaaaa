// Module MountStore: the settings files, key by key. Two files, wide and whole at any
// length: the user's, %APPDATA%\<product>\<own name>.ini, the only one written (what a
// standard user can always write, and where Windows keeps a user's settings); and the
// installer's defaults, <own name>.ini beside the plug-in, read first and never
// written, since a plug-in's folder is often read-only. The own name is the plug-in
// file's, so that a copy under another name keeps settings of its own. Each is read
// and written whole by SettingsFile, in its own encoding and line ends. Values are
// UTF-8 here. No secret is stored.
#pragma once

#include <windows.h>

#include "SettingsFile.h"

const int kPathCapacity = 32768;  // the longest path Windows has
struct SettingsFiles {
  wchar_t fUser[kPathCapacity];      // empty when the user's folder is unknown
  wchar_t fUserFolder[kPathCapacity];
  wchar_t fDefaults[kPathCapacity];
};

// The two files' paths, found again at each call.
const SettingsFiles& ReadSettingsFiles();

// One key: the user's file overrides the installer's, key by key; inDefault when
// neither has it.
void ReadKey(const SettingsFiles& inFiles, const char* inSection, const char* inKey, const char* inDefault,
             char* outValue, int inSize);

// A key of the user's file and its new value.
using KeyValue = SettingsKey;

// Writes the keys given into the user's file, making its folder first; false when it
// cannot be written.
bool WriteKeys(const KeyValue* inKeys, int inCount);

// The user's settings file (empty when the user's folder is unknown).
const wchar_t* MountSettingsFile();
