#!/usr/bin/env python3
"""Writes the IERS EOP C04 series' UT1 - UTC as a C++ table for the reference host.

usage: earth_rotation.py SERIES OUTPUT
       earth_rotation.py --hindcast SERIES

--hindcast prints how well the host's prediction after the series' last day would
have done inside the series (it needs python3-erfa, for TAI - UTC).

SERIES: the daily series eopc04_IAU2000.62-now as python3-astropy installs it: after
its header, one day a line, YEAR MONTH DAY MJD x y UT1-UTC LOD ..., at 0h UTC, the
days consecutive. UT1 - UTC is kept to its published 0.1 microsecond, as an integer.
"""
import sys


def days(path):
    with open(path, encoding="ascii") as f:
        for line in f:
            words = line.split()
            if len(words) >= 7 and len(words[0]) == 4 and words[0].isdigit():
                yield int(words[3]), round(float(words[6]) * 1e7)


def main(series, output):
    found = list(days(series))
    if len(found) < 365 * 50:
        sys.exit(f"earth_rotation.py: {len(found)} days in {series}: not the series expected")
    first = found[0][0]
    for n, (mjd, _) in enumerate(found):
        if mjd != first + n:
            sys.exit(f"earth_rotation.py: MJD {mjd} out of sequence in {series}")
    values = [value for _, value in found]
    lines = ["// Generated at build time by host/sky/earth_rotation.py; do not edit.", f"// From {series}.",
             '#include "EarthRotationTable.h"', "", "namespace sky {", "",
             f"const int kEarthRotationFirstDay = {first};",
             f"const int kEarthRotationDays = {len(values)};",
             "const int kUt1MinusUtc[] = {"]
    for at in range(0, len(values), 12):
        lines.append("    " + ", ".join(str(v) for v in values[at:at + 12]) + ",")
    lines += ["};", "", "}  // namespace sky"]
    with open(output, "w", encoding="ascii") as f:
        f.write("\n".join(lines) + "\n")


def hindcast(series):
    """Started from every 30th day of 1990-2022 with the year before it, as Sky.cpp
    predicts: the median and largest error after 1, 2, 5 and 10 years."""
    import math
    import statistics
    import erfa
    found = list(days(series))
    u = []
    for mjd, value in found:
        y, m, d, _ = erfa.jd2cal(2400000.5, mjd)
        u.append(value * 1e-7 - erfa.dat(y, m, d, 0.0))
    fading, braking = 5 * 365.25, 32.0 / 36525.0 ** 2
    first_1990 = 47892 - found[0][0]
    for years in (1, 2, 5, 10):
        after = round(years * 365.25)
        errors = []
        for e in range(first_1990, len(u) - after, 30):
            rate = (u[e] - u[e - 365]) / 365
            predicted = u[e] + rate * fading * (1 - math.exp(-after / fading)) - braking * after * after
            errors.append(abs(predicted - u[e + after]))
        print(f"{years:2} years on: median {statistics.median(errors):.2f} s, largest {max(errors):.2f} s "
              f"({len(errors)} starts)")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--hindcast":
        hindcast(sys.argv[2])
    elif len(sys.argv) == 3:
        main(*sys.argv[1:])
    else:
        sys.exit(__doc__)
