#include "RateSteps.h"

#include "Text.h"

namespace {

const double kLadder[] = {0.5, 1.0, 8.0, 32.0, 128.0};  // multiples of the sidereal rate
const int kMostSteps = 32;
// Steps closer than this are one: a range's end at 1.002x is the 1x step.
const double kSameRatio = 1.01;

void Add(double inRate, double* ioRates, int* ioCount) {
  if (!(inRate > 0) || *ioCount == kMostSteps) return;
  int at = 0;
  while (at < *ioCount && ioRates[at] < inRate) ++at;
  if (at < *ioCount && ioRates[at] <= inRate * kSameRatio) return;
  if (at > 0 && ioRates[at - 1] * kSameRatio >= inRate) return;
  for (int i = *ioCount; i > at; --i) ioRates[i] = ioRates[i - 1];
  ioRates[at] = inRate;
  ++*ioCount;
}

}  // namespace

int RateSteps(const RateRange* inRanges, int inCount, double* outRates, int inCapacity) {
  double steps[kMostSteps];
  int count = 0;
  double fastest = 0;
  for (int r = 0; r < inCount; ++r) {
    const RateRange& range = inRanges[r];
    if (!(range.fMaximum > 0) || range.fMaximum < range.fMinimum) continue;
    if (range.fMaximum > fastest) fastest = range.fMaximum;
    bool held = false;
    for (double times : kLadder) {
      const double rate = times * kSiderealDegreesPerSecond;
      if (rate < range.fMinimum || rate > range.fMaximum) continue;
      Add(rate, steps, &count);
      held = true;
    }
    if (!held) Add(range.fMaximum, steps, &count);
  }
  Add(fastest, steps, &count);
  if (inCapacity <= 0) return 0;
  if (count <= inCapacity) {
    for (int i = 0; i < count; ++i) outRates[i] = steps[i];
    return count;
  }
  // Too many (a mount that lists each rate as a range of its own): evenly spaced
  // among them, the slowest and the fastest kept.
  for (int i = 0; i < inCapacity; ++i) {
    outRates[i] = steps[inCapacity == 1 ? count - 1 : i * (count - 1) / (inCapacity - 1)];
  }
  return inCapacity;
}

void RateStepName(double inDegreesPerSecond, char* outName, int inSize) {
  BoundedText name;
  TextClear(&name);
  const double times = inDegreesPerSecond / kSiderealDegreesPerSecond;
  const double whole = static_cast<double>(static_cast<long>(times + 0.5));
  const bool round = times >= 10 || (whole - times < 0.05 && times - whole < 0.05);
  TextAppendFixed(&name, times, round ? 0 : 1);
  TextAppend(&name, "x (");
  // Two significant figures.
  const int decimals = inDegreesPerSecond < 0.01 ? 4 : inDegreesPerSecond < 0.1 ? 3 : inDegreesPerSecond < 1 ? 2 : 1;
  TextAppendFixed(&name, inDegreesPerSecond, decimals);
  TextAppend(&name, "\xC2\xB0/s)");  // UTF-8
  CopyBounded(outName, name.fText, inSize);
}
