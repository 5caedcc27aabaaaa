/*
 * Measures and joins wide paths, and gives a long one the prefix that file calls need past
 * MAX_PATH.
 */
#include "LongPath.h"

int WidePathLength(const wchar_t* inText) {
  int length = 0;
  while (inText[length]) ++length;
  return length;
}

bool WidePathAppend(wchar_t* ioText, const wchar_t* inText, int inCount) {
  int at = WidePathLength(ioText);
  for (int i = 0; inCount < 0 ? inText[i] != 0 : i < inCount; ++i) {
    if (at + 1 >= kPathCapacity) return false;
    ioText[at++] = inText[i];
  }
  ioText[at] = 0;
  return true;
}

void ExtendedPath(const wchar_t* inPath, wchar_t* outPath) {
  outPath[0] = 0;
  const bool already = inPath[0] == L'\\' && inPath[1] == L'\\' && (inPath[2] == L'?' || inPath[2] == L'.');
  // MAX_PATH is 260 with the terminating zero, so a path of 259 characters goes through
  // unprefixed.
  if (WidePathLength(inPath) < MAX_PATH || already) {
    WidePathAppend(outPath, inPath);
  } else if (inPath[0] == L'\\' && inPath[1] == L'\\') {
    WidePathAppend(outPath, L"\\\\?\\UNC");
    // Skips one of the two backslashes: \\host\share becomes \\?\UNC\host\share.
    WidePathAppend(outPath, inPath + 1);
  } else {
    WidePathAppend(outPath, L"\\\\?\\");
    WidePathAppend(outPath, inPath);
  }
}
