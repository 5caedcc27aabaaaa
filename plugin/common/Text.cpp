/*
 * Builds bounded text and converts numbers to and from it without the C runtime's locale, so a
 * decimal point stays a point. The append functions end in TextAppend, which alone enforces the
 * buffer's limit, so a BoundedText must go through TextClear before its first append. Reading runs
 * the other way: ParseDecimal handles the spaces and sign around ReadUnsignedDecimal, which
 * gathers digits into an integer and a power of ten for ScaleByTen. Nothing is kept between calls.
 */
#include "Text.h"

#include <windows.h>

namespace {

// Indexed by exponent. Powers of ten up to 1e22 are exact in a double, so one multiplication or
// division by an entry rounds only once.
const double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
                               1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
const int kLargestExactPower = 22;
const int kMantissaDigits = 18;  // fits an unsigned 64-bit count
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Negative exponents divide by an exact power, since 0.1 and its like have no exact double. Huge
// exponents run to infinity or zero.
double ScaleByTen(double inValue, int inExponent) {
  while (inExponent > kLargestExactPower) {
    inValue *= kPowersOfTen[kLargestExactPower];
    inExponent -= kLargestExactPower;
  }
  while (inExponent < -kLargestExactPower) {
    inValue /= kPowersOfTen[kLargestExactPower];
    inExponent += kLargestExactPower;
  }
  return inExponent >= 0 ? inValue * kPowersOfTen[inExponent] : inValue / kPowersOfTen[-inExponent];
}

}  // namespace

bool IsTextSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Works on a copy of the cursor, so a failure leaves both outputs untouched. "12.5" becomes
// mantissa 125 with exponent -1.
bool ReadUnsignedDecimal(const char** ioCursor, double* outValue) {
  const char* cursor = *ioCursor;
  unsigned long long mantissa = 0;
  int digits = 0, exponent = 0;
  bool any = false;
  for (; IsDigit(*cursor); ++cursor, any = true) {
    if (digits < kMantissaDigits) {
      mantissa = mantissa * 10 + static_cast<unsigned>(*cursor - '0');
      // Leading zeros do not use up the digit limit: "0.00012" gives mantissa 12 and exponent -5.
      if (mantissa) ++digits;
    } else {
      // A whole digit past the limit is dropped but still counts as a factor of ten; a dropped
      // fraction digit changes nothing.
      ++exponent;
    }
  }
  if (*cursor == '.') {
    for (++cursor; IsDigit(*cursor); ++cursor, any = true) {
      if (digits < kMantissaDigits) {
        mantissa = mantissa * 10 + static_cast<unsigned>(*cursor - '0');
        if (mantissa) ++digits;
        --exponent;
      }
    }
  }
  if (!any) return false;
  if (*cursor == 'e' || *cursor == 'E') {
    ++cursor;
    bool negative = false;
    if (*cursor == '+' || *cursor == '-') negative = *cursor++ == '-';
    // An exponent mark without digits refuses the whole number, so "5e" is not read as 5.
    if (!IsDigit(*cursor)) return false;
    int power = 0;
    for (; IsDigit(*cursor); ++cursor) {
      // Stops growing at 99999 at most, so a long exponent cannot overflow the int, while its
      // digits are still consumed.
      if (power < 10000) power = power * 10 + (*cursor - '0');
    }
    exponent += negative ? -power : power;
  }
  *outValue = ScaleByTen(static_cast<double>(mantissa), exponent);
  *ioCursor = cursor;
  return true;
}

bool ParseDecimal(const char* inText, double* outValue) {
  const char* cursor = inText;
  while (IsTextSpace(*cursor)) ++cursor;
  bool negative = false;
  if (*cursor == '+' || *cursor == '-') negative = *cursor++ == '-';
  double value = 0;
  if (!ReadUnsignedDecimal(&cursor, &value)) return false;
  while (IsTextSpace(*cursor)) ++cursor;
  // Leftover text fails here, as does an infinity from input such as "1e400".
  if (*cursor || !(value <= kLargestNumber)) return false;
  *outValue = negative ? -value : value;
  return true;
}

void TextClear(BoundedText* ioText) {
  ioText->fLength = 0;
  ioText->fText[0] = 0;
}

void TextAppend(BoundedText* ioText, const char* inText) {
  const int capacity = static_cast<int>(sizeof ioText->fText) - 1;
  while (*inText && ioText->fLength < capacity) ioText->fText[ioText->fLength++] = *inText++;
  ioText->fText[ioText->fLength] = 0;
}

void TextAppendEscaped(BoundedText* ioText, const char* inText) {
  struct Escape {
    char c;
    const char* reference;
  };
  static const Escape kEscapes[] = {{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&apos;"}};
  for (; *inText; ++inText) {
    const char single[2] = {*inText, 0};
    const char* piece = single;
    for (const Escape& escape : kEscapes) {
      if (escape.c == *inText) piece = escape.reference;
    }
    TextAppend(ioText, piece);
  }
}

void TextAppendUnsigned(BoundedText* ioText, unsigned long inValue) {
  char digits[16];
  int count = 0;
  // Runs at least once, so that zero gives "0".
  do {
    digits[count++] = static_cast<char>('0' + inValue % 10);
    inValue /= 10;
  } while (inValue);
  char forward[16];
  for (int i = 0; i < count; ++i) forward[i] = digits[count - 1 - i];
  forward[count] = 0;
  TextAppend(ioText, forward);
}

void TextAppendLong(BoundedText* ioText, long inValue) {
  if (inValue < 0) TextAppend(ioText, "-");
  // Negating as unsigned keeps the lowest long defined, whose magnitude does not fit a long.
  TextAppendUnsigned(ioText, inValue < 0 ? 0UL - static_cast<unsigned long>(inValue) : static_cast<unsigned long>(inValue));
}

void TextAppendFixed(BoundedText* ioText, double inValue, int inDecimals) {
  if (inDecimals < 0) inDecimals = 0;
  if (inDecimals > 9) inDecimals = 9;
  // NaN is the one value unequal to itself. The 1e9 bound keeps the scaled count, at most about
  // 1e18, within 64 bits.
  if (!(inValue == inValue) || inValue > 1e9 || inValue < -1e9) {
    TextAppend(ioText, "0");
    return;
  }
  const bool negative = inValue < 0;
  const double scaled = (negative ? -inValue : inValue) * kPowersOfTen[inDecimals] + 0.5;
  const unsigned long long units = static_cast<unsigned long long>(scaled);
  const unsigned long long whole = units / static_cast<unsigned long long>(kPowersOfTen[inDecimals]);
  unsigned long long fraction = units % static_cast<unsigned long long>(kPowersOfTen[inDecimals]);
  // The sign waits for the rounded count: -0.04 with one decimal gives no units and prints "0.0",
  // not "-0.0".
  if (negative && units) TextAppend(ioText, "-");
  TextAppendLong(ioText, static_cast<long>(whole));
  if (!inDecimals) return;
  char digits[12];
  // Filled from the right to keep the fraction's leading zeros: 1.05 with two decimals is 105
  // units, whole 1 and fraction "05".
  for (int i = inDecimals - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  digits[inDecimals] = 0;
  TextAppend(ioText, ".");
  TextAppend(ioText, digits);
}

// inSize must be at least 1, because the terminator is written regardless.
void CopyBounded(char* outText, const char* inText, int inSize) {
  int i = 0;
  for (; i < inSize - 1 && inText[i]; ++i) outText[i] = inText[i];
  outText[i] = 0;
}

bool SameText(const char* inA, const char* inB) {
  while (*inA && *inA == *inB) {
    ++inA;
    ++inB;
  }
  return *inA == *inB;
}

void WideFromUtf8(const char* inText, wchar_t* outText, int inChars) {
  if (!MultiByteToWideChar(CP_UTF8, 0, inText, -1, outText, inChars)) outText[0] = 0;
  outText[inChars - 1] = 0;
}

void Utf8FromWide(const wchar_t* inText, char* outText, int inSize) {
  if (WideCharToMultiByte(CP_UTF8, 0, inText, -1, outText, inSize, nullptr, nullptr) <= 0) outText[0] = 0;
  outText[inSize - 1] = 0;
}
