/*
 * Reads a sign, a first number and up to two base-60 parts, and stores their sum when nothing else
 * follows.
 */
#include "IndiNumber.h"

#include "Text.h"

bool ParseNumber(const char* inText, double* outValue) {
  const char* cursor = inText;
  while (IsTextSpace(*cursor)) ++cursor;
  // The sign is held back until the sum is complete: "-12:30:00" gives -(12 + 30/60) = -12.5, and
  // "-0:30" still comes out negative.
  bool negative = false;
  if (*cursor == '+' || *cursor == '-') negative = *cursor++ == '-';
  double value = 0, part = 0;
  if (!ReadUnsignedDecimal(&cursor, &value)) return false;
  // Minutes and seconds after ':' or a space.
  double scale = 1.0;
  for (int field = 0; field < 2 && (*cursor == ':' || *cursor == ' '); ++field) {
    const char* next = cursor + 1;
    // On failure cursor stays at the separator: a trailing space is then skipped, a trailing ':'
    // rejected.
    if (!ReadUnsignedDecimal(&next, &part)) break;
    scale /= 60.0;
    value += part * scale;
    cursor = next;
  }
  while (IsTextSpace(*cursor)) ++cursor;
  if (*cursor || !(value <= kLargestNumber)) return false;
  *outValue = negative ? -value : value;
  return true;
}

