// The Earth's rotation as the IERS measured it: UT1 - UTC at 0h UTC of each day from
// 1962, the EOP C04 series that Debian's python3-astropy installs, converted at build
// time (earth_rotation.py). Only the numbers are compiled in.
#pragma once

namespace sky {

extern const int kEarthRotationFirstDay;  // MJD (UTC) of the first value
extern const int kEarthRotationDays;      // consecutive days from it
extern const int kUt1MinusUtc[];          // tenths of a microsecond

}  // namespace sky
