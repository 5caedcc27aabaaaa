#!/usr/bin/env python3
"""Writes the IAU constellation boundaries as a C++ table for the reference host.

usage: constellations.py BOUNDARIES NAMES OUTPUT

BOUNDARIES: the 1930 boundaries tabulated for the equinox of B1875 (Roman 1987),
one segment a line: lower RA (hours), upper RA (hours), lower declination (degrees),
abbreviation; a direction belongs to the first segment that holds it.
NAMES: abbreviation and full name, one a line.
Full names are written in plain ASCII ("Bootes"), as the host's 8-bit records carry them.
"""
import sys
import unicodedata

# The IAU's spellings where astropy's names file departs from them.
IAU_SPELLINGS = {"Cha": "Chamaeleon", "Oph": "Ophiuchus", "PsA": "Piscis Austrinus"}


def rows(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                yield line.split()


def main(boundaries, names, output):
    full = {}
    for words in rows(names):
        name = unicodedata.normalize("NFKD", " ".join(words[1:])).encode("ascii", "ignore").decode()
        full[words[0]] = IAU_SPELLINGS.get(words[0], name)
    segments = list(rows(boundaries))
    if len(full) != 88 or not segments:
        sys.exit(f"constellations.py: {len(full)} names and {len(segments)} segments: not the IAU table")
    lines = ["// Generated at build time by host/sky/constellations.py; do not edit.",
             f"// From {boundaries} and {names}.",
             "const ConstellationSegment kSegments[] = {"]
    for low, high, dec, abbreviation in segments:
        if abbreviation not in full:
            sys.exit(f"constellations.py: no name for {abbreviation}")
        lines.append(f'    {{{float(low)!r}, {float(high)!r}, {float(dec)!r}, "{abbreviation}", "{full[abbreviation]}"}},')
    lines.append("};")
    with open(output, "w", encoding="ascii") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
