#!/usr/bin/env python3
"""Turns the Bright Star Catalogue and the constellation lines of an xplanet data
folder into a C++ table of the host: StarTable.cpp, declared by StarTable.h.

Usage: make_star_table.py STARS_FILE LINES_FILE OUTPUT.cpp

Both files are text, '#' starts a comment. A star line is Dec (degrees), RA (hours),
magnitude and a quoted name; a line of the outlines is Dec, RA of one end, then Dec,
RA of the other.
"""
import math
import re
import sys

STAR = re.compile(r'^\s*(-?[\d.]+)\s+([\d.]+)\s+(-?[\d.]+)\s+"([^"]*)"')


def radians_of(dec_degrees, ra_hours):
    return math.radians(float(ra_hours) * 15.0), math.radians(float(dec_degrees))


def read_stars(path):
    stars = []
    with open(path, encoding='latin-1') as text:
        for number, line in enumerate(text, 1):
            if not line.strip() or line.lstrip().startswith('#'):
                continue
            match = STAR.match(line)
            if not match:
                sys.exit('%s:%d: not a star line' % (path, number))
            ra, dec = radians_of(match.group(1), match.group(2))
            # " 58Alp Ori" -> "Alp Ori": the Bayer name without the Flamsteed number.
            name = re.sub(r'^\s*\d*', '', match.group(4)).strip()
            stars.append((ra, dec, float(match.group(3)), name))
    return stars


def read_lines(path):
    lines = []
    with open(path, encoding='latin-1') as text:
        for number, line in enumerate(text, 1):
            fields = line.split('#', 1)[0].split()
            if not fields:
                continue
            if len(fields) != 4:
                sys.exit('%s:%d: not a line of four numbers' % (path, number))
            lines.append(radians_of(fields[0], fields[1]) + radians_of(fields[2], fields[3]))
    return lines


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    stars = read_stars(sys.argv[1])
    lines = read_lines(sys.argv[2])
    if len(stars) < 9000 or len(lines) < 700:
        sys.exit('only %d stars and %d lines: not the whole catalogue' % (len(stars), len(lines)))
    stars.sort(key=lambda star: star[2])  # brightest first: labels and the benchmark rely on it
    out = ['// Made at build time by make_star_table.py; not to be edited.',
           '#include "StarTable.h"', '', 'namespace stars {', '',
           'const Star kStars[] = {']
    for ra, dec, magnitude, name in stars:
        out.append('    {%.7ff, %.7ff, %.2ff, "%s"},' % (ra, dec, magnitude, name.replace('"', '')))
    out += ['};', 'const int kStarCount = %d;' % len(stars), '', 'const Segment kConstellationLines[] = {']
    for ra1, dec1, ra2, dec2 in lines:
        out.append('    {%.7ff, %.7ff, %.7ff, %.7ff},' % (ra1, dec1, ra2, dec2))
    out += ['};', 'const int kConstellationLineCount = %d;' % len(lines), '', '}  // namespace stars', '']
    with open(sys.argv[3], 'w') as target:
        target.write('\n'.join(out))


main()
