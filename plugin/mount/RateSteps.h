// Module RateSteps: the nudge rates of a mount that gives ranges of rates (Alpaca's
// axisrates, a COM driver's AxisRates) as a short list of useful steps, the same for
// every client that has them: the ends of a range alone would offer a guide rate and a
// slew, and nothing to centre a star with.
#pragma once

struct RateRange {
  double fMinimum;  // degrees a second
  double fMaximum;
};

const double kSiderealDegreesPerSecond = 0.0041780745823;

// The steps within inRanges, slowest first, at most inCapacity: of the ladder 0.5x
// and 1x sidereal (guide), 8x (centre), 32x and 128x (find), those that a range holds;
// a range that is one rate, or that holds none of them, gives its fastest; and the
// fastest of all (slew) is always there. Zero when no range has a rate above 0.
int RateSteps(const RateRange* inRanges, int inCount, double* outRates, int inCapacity);

// "8x (0.033°/s)", UTF-8: the multiple of the sidereal rate and the rate itself.
void RateStepName(double inDegreesPerSecond, char* outName, int inSize);
