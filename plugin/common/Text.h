// Bounded text building, locale-independent numbers (a host may set a decimal comma)
// and UTF-8 for windows: below the mount layer, the network link and the protocol
// clients alike.
#pragma once

// A fixed buffer that cuts what does not fit and stays zero-terminated.
struct BoundedText {
  char fText[1024];
  int fLength;
};

void TextClear(BoundedText* ioText);
void TextAppend(BoundedText* ioText, const char* inText);
// As TextAppend, with & < > " ' written as XML character references.
void TextAppendEscaped(BoundedText* ioText, const char* inText);
void TextAppendLong(BoundedText* ioText, long inValue);
void TextAppendUnsigned(BoundedText* ioText, unsigned long inValue);
// inValue with inDecimals digits after the point (0 to 9), rounded.
void TextAppendFixed(BoundedText* ioText, double inValue, int inDecimals);

// Copies at most inSize - 1 bytes and terminates.
void CopyBounded(char* outText, const char* inText, int inSize);
bool SameText(const char* inA, const char* inB);

// One unsigned decimal ("12", "12.5", ".5", "1e-05") from *ioCursor, which is left
// after it; false, and the cursor where it was, if none is there.
bool ReadUnsignedDecimal(const char** ioCursor, double* outValue);
// A whole text that is one decimal ("-12.5", "+3", "1e-05"), with white space around it.
// False for anything else, infinities and values beyond 1e300 included.
bool ParseDecimal(const char* inText, double* outValue);
// The largest magnitude the parsers take.
const double kLargestNumber = 1e300;
bool IsTextSpace(char inC);

// A UTC Julian date as ISO 8601, "2026-12-24T21:15:00" with inFractionDigits (0 to 3)
// after the seconds' point; false, and nothing appended, for a date ERFA cannot split.
bool TextAppendUtc(BoundedText* ioText, double inUtcJulianDate, int inFractionDigits);

// UTF-8 to UTF-16 for a window, cut to inChars and terminated; empty if not UTF-8.
void WideFromUtf8(const char* inText, wchar_t* outText, int inChars);
// And back, cut to inSize bytes and terminated.
void Utf8FromWide(const wchar_t* inText, char* outText, int inSize);
