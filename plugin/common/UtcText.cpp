// The one ISO 8601 writer of dates, apart from Text.cpp so that what links the text
// helpers without ERFA still can.
#include "Text.h"

#include "erfa.h"

bool TextAppendUtc(BoundedText* ioText, double inUtcJulianDate, int inFractionDigits) {
  if (inFractionDigits < 0) inFractionDigits = 0;
  if (inFractionDigits > 3) inFractionDigits = 3;
  int year = 0, month = 0, day = 0, hmsf[4] = {};
  if (eraD2dtf("UTC", inFractionDigits, inUtcJulianDate, 0.0, &year, &month, &day, hmsf) < 0) return false;
  const int fields[] = {year, month, day, hmsf[0], hmsf[1], hmsf[2]};
  const char* separators[] = {"", "-", "-", "T", ":", ":"};
  for (int i = 0; i < 6; ++i) {
    TextAppend(ioText, separators[i]);
    if (fields[i] < 10) TextAppend(ioText, "0");
    TextAppendLong(ioText, fields[i]);
  }
  if (!inFractionDigits) return true;
  TextAppend(ioText, ".");
  for (int limit = 10, i = 1; i < inFractionDigits; ++i, limit *= 10) {
    if (hmsf[3] < limit) TextAppend(ioText, "0");
  }
  TextAppendLong(ioText, hmsf[3]);
  return true;
}
