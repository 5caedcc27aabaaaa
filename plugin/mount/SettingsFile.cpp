/*
 * Changes single keys of a settings file and leaves the rest of its text as it stands. A file is
 * read whole, decoded into one wide string that remembers its encoding and line end, and searched
 * line by line; a write splices the string, encodes it again and moves it over the old file.
 * Positions are offsets into that string, so they hold only until the next splice. A write holds a
 * lock shared between hosts from its read to its replacement, while a read takes none and relies
 * on the file being replaced as a whole.
 */
#include "SettingsFile.h"

namespace {

void* Allocate(SIZE_T inBytes) { return HeapAlloc(GetProcessHeap(), 0, inBytes ? inBytes : 1); }
void Release(void* inMemory) {
  if (inMemory) HeapFree(GetProcessHeap(), 0, inMemory);
}

bool IsBlank(wchar_t inC) { return inC == L' ' || inC == L'\t'; }
bool IsLineEnd(wchar_t inC) { return inC == L'\r' || inC == L'\n'; }

wchar_t Lower(wchar_t inC) { return inC >= L'A' && inC <= L'Z' ? static_cast<wchar_t>(inC - L'A' + L'a') : inC; }

// A [section] or key name of the file against one of ours (UTF-8), case aside.
bool SameName(const wchar_t* inText, int inLength, const char* inName) {
  wchar_t name[128];
  // The count returned includes the end null. A name that does not fit the buffer gives 0, so
  // length becomes -1 and matches no text.
  const int length = MultiByteToWideChar(CP_UTF8, 0, inName, -1, name, 128) - 1;
  if (length != inLength) return false;
  for (int i = 0; i < length; ++i) {
    if (Lower(inText[i]) != Lower(name[i])) return false;
  }
  return true;
}

// One line of the text: where it starts, its blank-trimmed content, and where the
// next one starts.
struct Line {
  int fStart, fFirst, fLast, fNext;
};

// For "a=1" with a blank on each side and CR LF after it, read from 0, the content is [1, 4) and
// fNext is 7, since CR LF counts as one line end. A last line without a line end has fNext at the
// text's length.
Line LineAt(const SettingsText& inText, int inStart) {
  Line line = {inStart, inStart, inStart, inStart};
  int end = inStart;
  while (end < inText.fLength && !IsLineEnd(inText.fText[end])) ++end;
  line.fFirst = inStart;
  line.fLast = end;
  while (line.fFirst < line.fLast && IsBlank(inText.fText[line.fFirst])) ++line.fFirst;
  while (line.fLast > line.fFirst && IsBlank(inText.fText[line.fLast - 1])) --line.fLast;
  line.fNext = end;
  if (end < inText.fLength) {
    line.fNext = end + 1;
    if (inText.fText[end] == L'\r' && line.fNext < inText.fLength && inText.fText[line.fNext] == L'\n') ++line.fNext;
  }
  return line;
}

bool IsSection(const SettingsText& inText, const Line& inLine) {
  return inLine.fFirst < inLine.fLast && inText.fText[inLine.fFirst] == L'[';
}

bool InSection(const SettingsText& inText, const Line& inLine, const char* inSection) {
  int close = inLine.fFirst + 1;
  while (close < inLine.fLast && inText.fText[close] != L']') ++close;
  return SameName(inText.fText + inLine.fFirst + 1, close - inLine.fFirst - 1, inSection);
}

// Where a key's value lies on its line: [outStart, outEnd); false when the line is not that key.
bool KeyValueAt(const SettingsText& inText, const Line& inLine, const char* inKey, int* outStart, int* outEnd) {
  // The first equals sign ends the key, so a value may hold more of them: "a = b=c" gives "b=c". A
  // line that starts with a semicolon needs no case of its own, as the semicolon becomes part of
  // the name compared.
  int equals = inLine.fFirst;
  while (equals < inLine.fLast && inText.fText[equals] != L'=') ++equals;
  if (equals == inLine.fLast) return false;
  int keyEnd = equals;
  while (keyEnd > inLine.fFirst && IsBlank(inText.fText[keyEnd - 1])) --keyEnd;
  if (!SameName(inText.fText + inLine.fFirst, keyEnd - inLine.fFirst, inKey)) return false;
  int start = equals + 1;
  while (start < inLine.fLast && IsBlank(inText.fText[start])) ++start;
  *outStart = start;
  *outEnd = inLine.fLast;
  return true;
}

// The first line of the key in a section of that name; the end of the last line that
// holds something in the first such section, where a new key goes (-1 without one).
bool Locate(const SettingsText& inText, const char* inSection, const char* inKey, int* outStart, int* outEnd,
            int* outSectionEnd) {
  bool within = false;
  *outSectionEnd = -1;
  bool firstSectionDone = false;
  for (int at = 0; at < inText.fLength;) {
    const Line line = LineAt(inText, at);
    if (IsSection(inText, line)) {
      // Leaving the first section of that name fixes the place for a new key. Later sections of
      // the same name are still searched, but no longer move it.
      if (within) firstSectionDone = true;
      within = InSection(inText, line, inSection);
      if (within && !firstSectionDone) *outSectionEnd = line.fNext;
    } else if (within) {
      if (KeyValueAt(inText, line, inKey, outStart, outEnd)) return true;
      // Blank lines do not move the place, so a new key joins the others above them: with the
      // lines "[A]", "x=1", a blank one and "[B]", all ending in CR LF, it is 10, just after the
      // line of x.
      if (!firstSectionDone && line.fFirst < line.fLast) *outSectionEnd = line.fNext;
    }
    if (line.fNext == at) break;
    at = line.fNext;
  }
  return false;
}

// Room for inMore more characters.
bool Reserve(SettingsText* ioText, int inMore) {
  if (ioText->fLength + inMore <= ioText->fCapacity) return true;
  const int capacity = (ioText->fLength + inMore) * 2 + 64;
  wchar_t* text = static_cast<wchar_t*>(Allocate(sizeof(wchar_t) * static_cast<SIZE_T>(capacity)));
  if (!text) return false;
  for (int i = 0; i < ioText->fLength; ++i) text[i] = ioText->fText[i];
  Release(ioText->fText);
  ioText->fText = text;
  ioText->fCapacity = capacity;
  return true;
}

// Replaces [inStart, inEnd) of the text with inWith (inCount characters).
bool Splice(SettingsText* ioText, int inStart, int inEnd, const wchar_t* inWith, int inCount) {
  // The tail moves by this much: from its far end backwards when the text grows, forwards when it
  // shrinks, so that no character is overwritten before it is copied. Putting "32" for "8" moves
  // it one to the right. With inStart equal to inEnd this is a plain insertion. inWith must not
  // point into ioText, whose buffer Reserve may free.
  const int more = inCount - (inEnd - inStart);
  if (more > 0 && !Reserve(ioText, more)) return false;
  wchar_t* text = ioText->fText;
  if (more > 0) {
    for (int i = ioText->fLength - 1; i >= inEnd; --i) text[i + more] = text[i];
  } else if (more < 0) {
    for (int i = inEnd; i < ioText->fLength; ++i) text[i + more] = text[i];
  }
  for (int i = 0; i < inCount; ++i) text[inStart + i] = inWith[i];
  ioText->fLength += more;
  return true;
}

int WideLength(const wchar_t* inText) {
  int length = 0;
  while (inText[length]) ++length;
  return length;
}

// UTF-8 into a wide buffer of its own; line ends inside a value become spaces, and a
// value with blanks at an end or in quotes is quoted, so that it reads back the same.
wchar_t* WideValue(const char* inText, bool inQuoteIfNeeded, int* outLength) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, inText, -1, nullptr, 0);
  wchar_t* text = static_cast<wchar_t*>(Allocate(sizeof(wchar_t) * static_cast<SIZE_T>(length + 2)));
  if (!text) return nullptr;
  // Converted one place in, which leaves text[0] for an opening quote; the closing one takes the
  // place of the end null. The result is therefore measured by outLength and not null-terminated.
  MultiByteToWideChar(CP_UTF8, 0, inText, -1, text + 1, length);
  int count = length - 1;
  for (int i = 1; i <= count; ++i) {
    if (IsLineEnd(text[i])) text[i] = L' ';
  }
  // FindSettingsKey takes one pair of quotes off, so a value that has quotes of its own gets a
  // second pair: "x" is stored as ""x"" and reads back as "x".
  const bool quote = inQuoteIfNeeded && count > 0 &&
                     (IsBlank(text[1]) || IsBlank(text[count]) || (text[1] == L'"' && text[count] == L'"'));
  if (quote) {
    text[0] = text[count + 1] = L'"';
    *outLength = count + 2;
    return text;
  }
  for (int i = 0; i < count; ++i) text[i] = text[i + 1];
  *outLength = count;
  return text;
}

// A lock for one file, for every host of the user's session: a named mutex whose name
// is made from the file's path, held for the read and the write of one save.
HANDLE TakeLock(const wchar_t* inPath) {
  // The hash ignores the case of A to Z, as Windows paths do, so two such spellings of a path
  // share a lock. Two paths with the same hash would only wait for each other. Its 32 bits make
  // the eight hex digits of the name, highest first.
  unsigned long hash = 2166136261u;
  for (const wchar_t* c = inPath; *c; ++c) hash = (hash ^ Lower(*c)) * 16777619u;
  wchar_t name[64] = L"Local\\TelescopeController.settings.";
  int at = WideLength(name);
  for (int shift = 28; shift >= 0; shift -= 4) name[at++] = L"0123456789abcdef"[(hash >> shift) & 15];
  name[at] = 0;
  HANDLE lock = CreateMutexW(nullptr, FALSE, name);
  if (!lock) return nullptr;
  // A save takes milliseconds; a host that holds the lock longer is stuck, and this one
  // says it cannot write rather than wait on it.
  const DWORD waited = WaitForSingleObject(lock, 2000);
  // WAIT_ABANDONED also gives the lock: its holder ended without releasing it. The settings file
  // is not left half written by that, as a save changes it only by the move in ReplaceWhole.
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    CloseHandle(lock);
    return nullptr;
  }
  return lock;
}

void Unlock(HANDLE inLock) {
  ReleaseMutex(inLock);
  CloseHandle(inLock);
}

// The whole file in memory of its own; outMissing when there is no such file.
bool ReadWhole(const wchar_t* inPath, unsigned char** outBytes, DWORD* outSize, bool* outMissing) {
  *outBytes = nullptr;
  *outSize = 0;
  *outMissing = false;
  HANDLE file = CreateFileW(inPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // The caller must tell a file that is not there from one that cannot be read:
    // WriteSettingsKeys starts from an empty text for the first, and gives up on the second so as
    // not to replace it with the new keys alone.
    const DWORD error = GetLastError();
    *outMissing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return false;
  }
  LARGE_INTEGER size = {};
  bool read = GetFileSizeEx(file, &size) && size.QuadPart <= kSettingsFileLimit;
  if (read) {
    *outSize = static_cast<DWORD>(size.QuadPart);
    *outBytes = static_cast<unsigned char*>(Allocate(*outSize));
    DWORD got = 0;
    read = *outBytes && ReadFile(file, *outBytes, *outSize, &got, nullptr) && got == *outSize;
  }
  CloseHandle(file);
  if (!read) {
    Release(*outBytes);
    *outBytes = nullptr;
  }
  return read;
}

// Writes the bytes to a temporary file beside inPath, then puts it in inPath's place.
bool ReplaceWhole(const wchar_t* inPath, const unsigned char* inBytes, DWORD inSize) {
  const int length = WideLength(inPath);
  wchar_t* temporary = static_cast<wchar_t*>(Allocate(sizeof(wchar_t) * static_cast<SIZE_T>(length + 24)));
  if (!temporary) return false;
  for (int i = 0; i < length; ++i) temporary[i] = inPath[i];
  const wchar_t suffix[] = L".saving-";
  int at = length;
  for (int i = 0; suffix[i]; ++i) temporary[at++] = suffix[i];
  // shift is unsigned, so a test for shift >= 0 would hold for good; the loop ends after the digit
  // at shift 0 instead.
  for (DWORD id = GetCurrentProcessId(), shift = 28;; shift -= 4) {
    temporary[at++] = L"0123456789abcdef"[(id >> shift) & 15];
    if (!shift) break;
  }
  temporary[at] = 0;
  HANDLE file = CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  bool written = file != INVALID_HANDLE_VALUE;
  if (written) {
    DWORD count = 0;
    // The bytes are flushed to the disk before the move, so the name does not come to point at
    // contents still unwritten. If a step fails, the temporary file is deleted and the old
    // settings stay.
    written = WriteFile(file, inBytes, inSize, &count, nullptr) && count == inSize && FlushFileBuffers(file);
    CloseHandle(file);
    written = written && MoveFileExW(temporary, inPath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!written) DeleteFileW(temporary);
  }
  Release(temporary);
  return written;
}

}  // namespace

bool DecodeSettings(const unsigned char* inBytes, DWORD inSize, SettingsText* outText) {
  FreeSettings(outText);
  outText->fEncoding = kUtf8;
  DWORD skip = 0;
  int length = 0;
  if (inSize >= 2 && ((inBytes[0] == 0xFF && inBytes[1] == 0xFE) || (inBytes[0] == 0xFE && inBytes[1] == 0xFF))) {
    const bool big = inBytes[0] == 0xFE;
    outText->fEncoding = big ? kUtf16Big : kUtf16Little;
    length = static_cast<int>((inSize - 2) / 2);
    if (!Reserve(outText, length)) return false;
    for (int i = 0; i < length; ++i) {
      const unsigned char first = inBytes[2 + 2 * i], second = inBytes[3 + 2 * i];
      outText->fText[i] = static_cast<wchar_t>(big ? (first << 8) | second : (second << 8) | first);
    }
  } else {
    if (inSize >= 3 && inBytes[0] == 0xEF && inBytes[1] == 0xBB && inBytes[2] == 0xBF) {
      outText->fEncoding = kUtf8Marked;
      skip = 3;
    }
    const char* bytes = reinterpret_cast<const char*>(inBytes + skip);
    const int count = static_cast<int>(inSize - skip);
    // The flag makes the call return 0 on bytes that are not UTF-8, which is the test for the
    // fallback below. An empty file is kept out, as the call fails on a count of 0 and would look
    // the same.
    length = count ? MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, count, nullptr, 0) : 0;
    UINT page = CP_UTF8;
    if (count && length <= 0) {
      // Not UTF-8: the ANSI code page, which every byte is text of.
      page = CP_ACP;
      outText->fEncoding = kAnsi;
      length = MultiByteToWideChar(CP_ACP, 0, bytes, count, nullptr, 0);
    }
    if (!Reserve(outText, length)) return false;
    if (count) MultiByteToWideChar(page, 0, bytes, count, outText->fText, length);
  }
  outText->fLength = length;
  // The line end of the file's first line, CRLF for a file of one line.
  for (int i = 0; i < length; ++i) {
    if (IsLineEnd(outText->fText[i])) {
      const bool pair = outText->fText[i] == L'\r' && i + 1 < length && outText->fText[i + 1] == L'\n';
      outText->fLineEnd[0] = outText->fText[i];
      outText->fLineEnd[1] = pair ? L'\n' : 0;
      outText->fLineEnd[2] = 0;
      break;
    }
  }
  return true;
}

bool FindSettingsKey(const SettingsText& inText, const char* inSection, const char* inKey, char* outValue,
                     int inSize) {
  int start = 0, end = 0, sectionEnd = 0;
  if (!Locate(inText, inSection, inKey, &start, &end, &sectionEnd)) return false;
  if (end - start >= 2 && inText.fText[start] == L'"' && inText.fText[end - 1] == L'"') ++start, --end;
  const int written =
      end > start ? WideCharToMultiByte(CP_UTF8, 0, inText.fText + start, end - start, outValue, inSize - 1, nullptr,
                                        nullptr)
                  : 0;
  // The call was given a count, so it writes no end null; inSize - 1 kept room for it. An empty
  // value still returns true, which tells it from a key that is absent.
  outValue[written > 0 ? written : 0] = 0;
  return true;
}

bool SetSettingsKey(SettingsText* ioText, const char* inSection, const char* inKey, const char* inValue) {
  int start = 0, end = 0, sectionEnd = 0;
  int count = 0;
  if (Locate(*ioText, inSection, inKey, &start, &end, &sectionEnd)) {
    wchar_t* value = WideValue(inValue, true, &count);
    // Only the value's range changes, so the key's spelling and the blanks around the equals sign
    // stay: "Rate = 8" becomes "Rate = 32".
    const bool done = value && Splice(ioText, start, end, value, count);
    Release(value);
    return done;
  }
  // A new line: the key (and its section when there is none), with the file's line ends.
  int keyLength = 0, sectionLength = 0;
  wchar_t* key = WideValue(inKey, false, &keyLength);
  wchar_t* value = WideValue(inValue, true, &count);
  wchar_t* section = WideValue(inSection, false, &sectionLength);
  const int endLength = WideLength(ioText->fLineEnd);
  // Room for the longest case: a line end first, the heading and the key's line with an end each,
  // and the brackets and equals sign. When one of the four allocations fails, line is null and the
  // text is untouched.
  wchar_t* line = key && value && section ? static_cast<wchar_t*>(Allocate(
                                                sizeof(wchar_t) * static_cast<SIZE_T>(keyLength + count + sectionLength +
                                                                                      3 * endLength + 4)))
                                          : nullptr;
  bool done = line != nullptr;
  if (done) {
    int at = 0;
    auto put = [&](const wchar_t* inText, int inCount) {
      for (int i = 0; i < inCount; ++i) line[at++] = inText[i];
    };
    int where = sectionEnd;
    // After a last line without its line end, one first.
    const bool open = (where < 0 ? ioText->fLength : where) > 0 &&
                      !IsLineEnd(ioText->fText[(where < 0 ? ioText->fLength : where) - 1]);
    // Without this, setting y to 2 in a file that stops right after "x=1" would give "x=1y=2".
    if (open) put(ioText->fLineEnd, endLength);
    if (where < 0) {
      where = ioText->fLength;
      put(L"[", 1);
      put(section, sectionLength);
      put(L"]", 1);
      put(ioText->fLineEnd, endLength);
    }
    put(key, keyLength);
    put(L"=", 1);
    put(value, count);
    put(ioText->fLineEnd, endLength);
    done = Splice(ioText, where, where, line, at);
  }
  Release(line);
  Release(key);
  Release(value);
  Release(section);
  return done;
}

bool EncodeSettings(const SettingsText& inText, unsigned char** outBytes, DWORD* outSize) {
  *outBytes = nullptr;
  *outSize = 0;
  SettingsEncoding encoding = inText.fEncoding;
  int ansiLength = 0;
  if (encoding == kAnsi) {
    BOOL lost = FALSE;
    // WC_NO_BEST_FIT_CHARS makes a letter with only a lookalike in the code page count as lost,
    // where it would otherwise be replaced without a sign.
    ansiLength = inText.fLength ? WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, inText.fText, inText.fLength,
                                                      nullptr, 0, nullptr, &lost)
                                : 0;
    // A value the code page has no letters for: the file becomes UTF-8, with its mark.
    if (lost) encoding = kUtf8Marked;
  }
  if (encoding == kUtf16Little || encoding == kUtf16Big) {
    *outSize = 2 + 2 * static_cast<DWORD>(inText.fLength);
    *outBytes = static_cast<unsigned char*>(Allocate(*outSize));
    if (!*outBytes) return false;
    const bool big = encoding == kUtf16Big;
    (*outBytes)[0] = big ? 0xFE : 0xFF;
    (*outBytes)[1] = big ? 0xFF : 0xFE;
    for (int i = 0; i < inText.fLength; ++i) {
      const unsigned c = inText.fText[i];
      (*outBytes)[2 + 2 * i] = static_cast<unsigned char>(big ? c >> 8 : c & 0xFF);
      (*outBytes)[3 + 2 * i] = static_cast<unsigned char>(big ? c & 0xFF : c >> 8);
    }
    return true;
  }
  const DWORD mark = encoding == kUtf8Marked ? 3 : 0;
  const UINT page = encoding == kAnsi ? CP_ACP : CP_UTF8;
  const int length = encoding == kAnsi ? ansiLength
                     : inText.fLength  ? WideCharToMultiByte(CP_UTF8, 0, inText.fText, inText.fLength, nullptr, 0,
                                                             nullptr, nullptr)
                                       : 0;
  *outSize = mark + static_cast<DWORD>(length);
  *outBytes = static_cast<unsigned char*>(Allocate(*outSize));
  if (!*outBytes) return false;
  if (mark) (*outBytes)[0] = 0xEF, (*outBytes)[1] = 0xBB, (*outBytes)[2] = 0xBF;
  if (length) {
    WideCharToMultiByte(page, 0, inText.fText, inText.fLength, reinterpret_cast<char*>(*outBytes + mark), length,
                        nullptr, nullptr);
  }
  return true;
}

void FreeSettingsBytes(unsigned char* inBytes) { Release(inBytes); }

void FreeSettings(SettingsText* ioText) {
  Release(ioText->fText);
  ioText->fText = nullptr;
  ioText->fLength = ioText->fCapacity = 0;
}

bool ReadSettingsKey(const wchar_t* inPath, const char* inSection, const char* inKey, char* outValue, int inSize) {
  unsigned char* bytes = nullptr;
  DWORD size = 0;
  bool missing = false;
  // A file that is missing or unreadable answers like a file without the key, and outValue is then
  // left as it was.
  if (!ReadWhole(inPath, &bytes, &size, &missing)) return false;
  SettingsText text;
  const bool found = DecodeSettings(bytes, size, &text) && FindSettingsKey(text, inSection, inKey, outValue, inSize);
  FreeSettings(&text);
  Release(bytes);
  return found;
}

bool WriteSettingsKeys(const wchar_t* inPath, const SettingsKey* inKeys, int inCount) {
  // Taken before the read: if two hosts read the same old file, the later write would drop the
  // other's change.
  HANDLE lock = TakeLock(inPath);
  if (!lock) return false;
  // The file as it is now, another host's save included.
  unsigned char* bytes = nullptr;
  DWORD size = 0;
  bool missing = false;
  SettingsText text;
  bool done = ReadWhole(inPath, &bytes, &size, &missing) ? DecodeSettings(bytes, size, &text) : missing;
  Release(bytes);
  // Stops at the first key that fails, and then nothing is written: the keys are saved together or
  // not at all.
  for (int i = 0; done && i < inCount; ++i) {
    done = SetSettingsKey(&text, inKeys[i].fSection, inKeys[i].fKey, inKeys[i].fValue);
  }
  if (done) {
    // A text over the limit is refused here, since ReadWhole would not read it back.
    // EncodeSettings sets bytes to null first, so Release gets either its buffer or null.
    done = EncodeSettings(text, &bytes, &size) && size <= kSettingsFileLimit && ReplaceWhole(inPath, bytes, size);
    Release(bytes);
  }
  FreeSettings(&text);
  Unlock(lock);
  return done;
}
