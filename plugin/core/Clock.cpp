#include "Controller.h"

#include <emmintrin.h>

namespace {

// The 64-bit count to double in SSE registers, without the x87 round trip that the
// compiler's own conversion takes on this target. Each half goes into the mantissa of
// a double with a fixed exponent: (2^84 + hi * 2^32) - (2^84 + 2^52) is exact, and
// adding 2^52 + lo rounds once, so every count converts to the same bits as a cast.
double CountToDouble(ULONGLONG inCount) {
  const __m128i low = _mm_cvtsi32_si128(static_cast<int>(static_cast<DWORD>(inCount)));
  const __m128i high = _mm_cvtsi32_si128(static_cast<int>(static_cast<DWORD>(inCount >> 32)));
  const __m128d lowPart = _mm_castsi128_pd(_mm_unpacklo_epi32(low, _mm_cvtsi32_si128(0x43300000)));   // 2^52 + lo
  const __m128d highPart = _mm_castsi128_pd(_mm_unpacklo_epi32(high, _mm_cvtsi32_si128(0x45300000)));  // 2^84 + hi * 2^32
  const __m128d bias = _mm_set_sd(0x1.00000001p+84);  // 2^84 + 2^52
  return _mm_cvtsd_f64(_mm_add_sd(_mm_sub_sd(highPart, bias), lowPart));
}

}  // namespace

// Milliseconds since the system started: steady, and GetTickCount64 never wraps.
double ClockSec() {
  return CountToDouble(GetTickCount64()) * 0.001;
}
