// Bounded text building and locale-independent numbers (a host may set a decimal
// comma), for the mount layer and its protocol clients.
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

// An INDI number: decimal ("-12.5", "1e-05") or sexagesimal ("-12:30:00", "5 36 14.4",
// "12:30"), with white space around it. False for anything else, infinities and
// values beyond 1e300 included.
bool ParseNumber(const char* inText, double* outValue);

// UTF-8 to UTF-16 for a window, cut to inChars and terminated; empty if not UTF-8.
void WideFromUtf8(const char* inText, wchar_t* outText, int inChars);
