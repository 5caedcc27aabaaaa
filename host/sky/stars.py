#!/usr/bin/env python3
"""Writes the bright stars of an installed star list as a C++ table for the reference host.

usage: stars.py STARS OUTPUT

STARS: python3-ephem's stars.py, whose db text holds one star a line in its database
format: NAME,f|S|SPECTRUM,RA HOURS|PM RA,DEC DEGREES|PM DEC,MAGNITUDE, places for the
equinox and epoch J2000 (Hipparcos), proper motions in milliarcseconds a year (in
right ascension along the parallel). The file is read as text, never run.
"""
import re
import sys

LINE = re.compile(r"^([^,|\n]+),f\|S\|[^,]*,([-+0-9.]+)\|([-+0-9.]+),([-+0-9.]+)\|([-+0-9.]+),([-+0-9.]+)$")


def main(stars, output):
    with open(stars, encoding="utf-8") as f:
        found = [m.groups() for m in map(LINE.match, f.read().splitlines()) if m]
    if len(found) < 50:
        sys.exit(f"stars.py: {len(found)} stars in {stars}: not the list expected")
    lines = ["// Generated at build time by host/sky/stars.py; do not edit.", f"// From {stars}.",
             "constexpr BrightStar kBrightStars[] = {"]
    for name, ra, pm_ra, dec, pm_dec, magnitude in found:
        lines.append(f'    {{"{name}", {float(ra)!r}, {float(dec)!r}, {float(pm_ra)!r}, {float(pm_dec)!r}, '
                     f'{float(magnitude)!r}}},')
    lines.append("};")
    with open(output, "w", encoding="ascii") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(*sys.argv[1:])
