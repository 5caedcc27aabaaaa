#!/usr/bin/env python3
"""The reference host's UT1 against the IERS EOP C04 series, read here on its own from
the file python3-astropy installs: UT1 - UTC at ten instants from the series' first
day to its last, at 0h UTC (the published values), between days (UT1 - TAI taken
straight between them, which runs smoothly across a leap second, where UT1 - UTC
jumps by a second), and on both sides of leap seconds, the drifting UTC of the 1960s
included. TAI - UTC from python3-erfa.

usage: check_earth_rotation.py --wine-run scripts/wine-run --exe sky_places.exe --series eopc04_IAU2000.62-now
"""
import math
import sys

import erfa

import skycheck

TOLERANCE = 2e-6  # seconds: the series' 0.1 microsecond and the arithmetic; a day's change is milliseconds
INSTANTS = [
    "1962-01-01T00:00:00Z", "1965-06-15T06:00:00Z", "1972-06-30T00:00:00Z", "1972-07-01T00:00:00Z",
    "1975-01-01T00:00:00Z", "1987-03-15T18:00:00Z", "2000-01-01T12:00:00Z", "2016-12-31T12:00:00Z",
    "2020-01-01T00:00:00Z", "2022-11-28T21:00:00Z",
]


def series(path):
    """{MJD: UT1 - UTC} of the file's days."""
    days = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            words = line.split()
            if len(words) >= 7 and len(words[0]) == 4 and words[0].isdigit():
                days[int(words[3])] = (tuple(map(int, words[:3])), float(words[6]))
    return days


def expected(days, when):
    """UT1 - UTC at a UTC instant: UT1 - TAI straight between the days about it."""
    date, time = when.rstrip("Z").split("T")
    y, m, d = map(int, date.split("-"))
    hh, mm, ss = map(int, time.split(":"))
    fraction = (hh + mm / 60 + ss / 3600) / 24
    mjd = int(sum(erfa.cal2jd(y, m, d)) - 2400000.5)

    def ut1_minus_tai(day):
        (yy, mo, dd), dut1 = days[day]
        return dut1 - erfa.dat(yy, mo, dd, 0.0)

    a = ut1_minus_tai(mjd)
    b = ut1_minus_tai(mjd + 1) if fraction else a
    return a + fraction * (b - a) + erfa.dat(y, m, d, fraction)


def main():
    days = series(ARGS.series)
    failures = []
    answers = skycheck.host(ARGS.wine_run, ARGS.exe, [f"timescales {when}" for when in INSTANTS])
    if len(answers) != len(INSTANTS):
        sys.exit(f"{len(answers)} answers for {len(INSTANTS)} instants")
    tally = skycheck.Tally(TOLERANCE)
    for when, answer in zip(INSTANTS, answers):
        want = expected(days, when)
        got = answer.get("ut1_minus_utc", math.nan)
        print(f"{when}: UT1 - UTC {got:.7f} s, the series {want:.7f} s")
        tally.add(abs(got - want), f"{when}: UT1 - UTC {got:.7f} s, the series says {want:.7f} s")
    print(f"largest difference {tally.largest * 1e6:.3f} microseconds (allowed {TOLERANCE * 1e6:.0f})")
    skycheck.finish(failures + tally.failures)


if __name__ == "__main__":
    ARGS = skycheck.arguments("--series")
    main()
