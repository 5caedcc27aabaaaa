#include "PluginRecords.h"

unsigned char* PStringAssign(unsigned char* destination, const char* source) {
  // The zero behind the text must land inside the 256-byte field.
  enum { kMaxChars = 254 };
  unsigned long n = 0;
  while (n < kMaxChars && source[n] != 0) ++n;
  destination[0] = static_cast<unsigned char>(n);
  destination[n + 1] = 0;
  for (unsigned long i = n; i > 0; --i) destination[i] = static_cast<unsigned char>(source[i - 1]);
  return destination;
}
