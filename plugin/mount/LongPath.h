// Module LongPath: wide paths of any length, as the settings' reader and writer take
// them. Apart from MountStore so that a unit test reaches the path form itself: Wine
// has no MAX_PATH limit, so no test through the files could tell it was missed.
#pragma once

#include <windows.h>

const int kPathCapacity = 32768;  // the longest path Windows has

int WidePathLength(const wchar_t* inText);
// Appends what fits in kPathCapacity of inText (inCount characters, or all with -1);
// false when it was cut.
bool WidePathAppend(wchar_t* ioText, const wchar_t* inText, int inCount = -1);
// inPath in the form the file calls take past MAX_PATH: \\?\ before a long one
// (\\?\UNC\ for a share), as it is when short or already in a device form.
void ExtendedPath(const wchar_t* inPath, wchar_t* outPath);
