#!/usr/bin/env python3
"""Turns the Bright Star Catalogue and the constellation lines of an xplanet data
folder, the proper names of python3-ephem's star list and the constellation names of
python3-astropy into a C++ table of the host: StarTable.cpp, declared by StarTable.h.

Usage: make_star_table.py STARS_FILE LINES_FILE NAMES_FILE CONSTELLATIONS_FILE OUTPUT.cpp

STARS_FILE and LINES_FILE are xplanet's text files, '#' starts a comment. A star line
is Dec (degrees), RA (hours), magnitude, a quoted designation (Flamsteed number, Bayer
letter and its index, constellation: " 58Alp Ori", "   Alp1Cen") and the HR number;
a line of the outlines is Dec, RA of one end, then Dec, RA of the other, and a comment
naming both ends ("Ori Alpha-58,Ori Gamma-24", or a proper name).

NAMES_FILE is ephem's stars.py, read as text: NAME,f|S|SPECTRUM,RA HOURS|PM,DEC|PM,MAG
at J2000. Each name goes to the catalogue star at that place (within 0.1 degree and a
magnitude). CONSTELLATIONS_FILE is astropy's constellation_names.dat: "And Andromeda".
"""
import math
import re
import sys

STAR = re.compile(r'^\s*(-?[\d.]+)\s+([\d.]+)\s+(-?[\d.]+)\s+"([^"]*)"\s+(\d+)')
NAMED = re.compile(r"^([^,|\n]+),f\|S\|[^,]*,([-+0-9.]+)\|[-+0-9.]+,([-+0-9.]+)\|[-+0-9.]+,([-+0-9.]+)$")
GREEK = {
    'Alp': 'α', 'Bet': 'β', 'Gam': 'γ', 'Del': 'δ', 'Eps': 'ε', 'Zet': 'ζ', 'Eta': 'η', 'The': 'θ',
    'Iot': 'ι', 'Kap': 'κ', 'Lam': 'λ', 'Mu': 'μ', 'Nu': 'ν', 'Xi': 'ξ', 'Omi': 'ο', 'Pi': 'π',
    'Rho': 'ρ', 'Sig': 'σ', 'Tau': 'τ', 'Ups': 'υ', 'Phi': 'φ', 'Chi': 'χ', 'Psi': 'ψ', 'Ome': 'ω',
}
# The list gives some stars a second, older spelling beside the IAU's name: not used.
VARIANTS = {'Adara', 'Agena', 'Alcaid', 'Sirrah', 'Etamin', 'Formalhaut', 'Gienah Corvi'}
SPELLING = {'Albereo': 'Albireo'}  # as the IAU writes it
SUPERSCRIPT = {'1': '¹', '2': '²', '3': '³', '4': '⁴', '5': '⁵', '6': '⁶', '7': '⁷', '8': '⁸', '9': '⁹'}


def unit(ra, dec):
    return (math.cos(dec) * math.cos(ra), math.cos(dec) * math.sin(ra), math.sin(dec))


def radians_of(dec_degrees, ra_hours):
    return math.radians(float(ra_hours) * 15.0), math.radians(float(dec_degrees))


def designations(field, hr):
    """The label (UTF-8, Greek letters; empty for a star with neither a Bayer letter
    nor a Flamsteed number) and an ASCII name ("Alp1 Cen", "58 Ori", "HR 2061")."""
    field = field.ljust(10)
    flamsteed, bayer, index, constellation = field[0:3].strip(), field[3:6].strip(), field[6].strip(), field[7:10]
    constellation = constellation.strip()
    if bayer in GREEK:
        return (GREEK[bayer] + SUPERSCRIPT.get(index, '') + ' ' + constellation,
                bayer + index + ' ' + constellation)
    if flamsteed:
        return flamsteed + ' ' + constellation, flamsteed + ' ' + constellation
    return '', 'HR %d' % hr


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
            label, name = designations(match.group(4), int(match.group(5)))
            stars.append([ra, dec, float(match.group(3)), label, name])
    return stars


def name_stars(stars, path):
    """Puts each proper name of the list on the catalogue's star at its place."""
    with open(path, encoding='utf-8') as text:
        named = [m.groups() for m in map(NAMED.match, text.read().splitlines()) if m and m.group(1) not in VARIANTS]
    if len(named) < 50:
        sys.exit('%s: %d named stars: not the list expected' % (path, len(named)))
    vectors = [unit(s[0], s[1]) for s in stars]
    matched = 0
    for name, ra_hours, dec_degrees, magnitude in named:
        v = unit(*radians_of(dec_degrees, ra_hours))
        best, best_cos = None, math.cos(math.radians(0.1))
        for i, w in enumerate(vectors):
            c = v[0] * w[0] + v[1] * w[1] + v[2] * w[2]
            if c > best_cos and abs(stars[i][2] - float(magnitude)) < 1.0:
                best, best_cos = i, c
        if best is not None:
            name = SPELLING.get(name, name)
            designation = stars[best][4]
            stars[best][3] = name
            stars[best][4] = name if designation.startswith('HR') else '%s (%s)' % (name, designation)
            matched += 1
    if matched < len(named) * 9 // 10:
        sys.exit('%s: only %d of %d names found a star' % (path, matched, len(named)))


def read_lines(path, abbreviations):
    """The segments, and the constellation each belongs to: the one its ends name, or
    (ends known by a proper name alone) the one of the line before, the file being
    grouped by constellation."""
    lines, owners = [], []
    owner = None
    with open(path, encoding='latin-1') as text:
        for number, line in enumerate(text, 1):
            body, _, comment = line.partition('#')
            fields = body.split()
            if not fields:
                continue
            if len(fields) != 4:
                sys.exit('%s:%d: not a line of four numbers' % (path, number))
            for end in comment.split(','):
                words = end.split()
                if words and words[0] in abbreviations:
                    owner = words[0]
                    break
            lines.append(radians_of(fields[0], fields[1]) + radians_of(fields[2], fields[3]))
            owners.append(owner)
    return lines, owners


def read_constellation_names(path):
    names = {}
    with open(path, encoding='utf-8') as text:
        for line in text:
            if line.startswith('#') or not line.strip():
                continue
            abbreviation, name = line.strip().split(None, 1)
            names[abbreviation] = name
    if len(names) != 88:
        sys.exit('%s: %d constellations, not 88' % (path, len(names)))
    return names


def figure_centres(lines, owners, names):
    """Each constellation's name at the middle of the largest connected part of its
    figure (Serpens's head, not the gap between its two parts)."""
    centres = []
    for abbreviation in sorted(names):
        segments = [line for line, owner in zip(lines, owners) if owner == abbreviation]
        if not segments:
            continue
        parent = {}

        def root(p):
            while parent.setdefault(p, p) != p:
                p = parent[p]
            return p
        for ra1, dec1, ra2, dec2 in segments:
            parent[root((round(ra1, 4), round(dec1, 4)))] = root((round(ra2, 4), round(dec2, 4)))
        parts = {}
        for segment in segments:
            parts.setdefault(root((round(segment[0], 4), round(segment[1], 4))), []).append(segment)
        largest = max(parts.values(), key=len)
        x = y = z = 0.0
        for ra1, dec1, ra2, dec2 in largest:
            for v in (unit(ra1, dec1), unit(ra2, dec2)):
                x, y, z = x + v[0], y + v[1], z + v[2]
        ra = math.atan2(y, x) % (2 * math.pi)
        dec = math.atan2(z, math.hypot(x, y))
        centres.append((ra, dec, names[abbreviation]))
    return centres


def c_string(text):
    return '"' + ''.join(c if ord(c) < 128 and c not in '"\\' else ''.join('\\%03o' % b for b in c.encode('utf-8'))
                         for c in text) + '"'


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    stars = read_stars(sys.argv[1])
    name_stars(stars, sys.argv[3])
    names = read_constellation_names(sys.argv[4])
    lines, owners = read_lines(sys.argv[2], names)
    centres = figure_centres(lines, owners, names)
    if len(stars) < 9000 or len(lines) < 700 or len(centres) < 80:
        sys.exit('only %d stars, %d lines and %d figures: not the whole catalogue' % (len(stars), len(lines),
                                                                                  len(centres)))
    stars.sort(key=lambda star: star[2])  # brightest first: labels and the benchmark rely on it
    out = ['// Made at build time by make_star_table.py; not to be edited.',
           '#include "StarTable.h"', '', 'namespace stars {', '',
           'const Star kStars[] = {']
    for ra, dec, magnitude, label, name in stars:
        out.append('    {%.7ff, %.7ff, %.2ff, %s, %s},' % (ra, dec, magnitude, c_string(label), c_string(name)))
    out += ['};', 'const int kStarCount = %d;' % len(stars), '', 'const Segment kConstellationLines[] = {']
    for ra1, dec1, ra2, dec2 in lines:
        out.append('    {%.7ff, %.7ff, %.7ff, %.7ff},' % (ra1, dec1, ra2, dec2))
    out += ['};', 'const int kConstellationLineCount = %d;' % len(lines), '', 'const Figure kFigures[] = {']
    for ra, dec, name in centres:
        out.append('    {%.7ff, %.7ff, %s},' % (ra, dec, c_string(name)))
    out += ['};', 'const int kFigureCount = %d;' % len(centres), '', '}  // namespace stars', '']
    with open(sys.argv[5], 'w', encoding='ascii') as target:
        target.write('\n'.join(out))


main()
