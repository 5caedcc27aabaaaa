#!/usr/bin/env python3
"""Turns the Bright Star Catalogue and the constellation lines of an xplanet data
folder, the proper names of python3-ephem's star list, the Hipparcos places, proper
motions, parallaxes and radial velocities of the Swiss Ephemeris' star file and the
constellation names of python3-astropy into the host's star tables: StarTable.cpp
(the window's, declared by StarTable.h) and StarCatalogue.inc (the same stars, in the
same order, as the sky's catalogue objects, included by Catalogue.cpp).

Usage: make_star_table.py STARS_FILE LINES_FILE NAMES_FILE MOTIONS_FILE CONSTELLATIONS_FILE OUTPUT.cpp OUTPUT.inc

STARS_FILE and LINES_FILE are xplanet's text files, '#' starts a comment. A star line
is Dec (degrees), RA (hours), magnitude, a quoted designation (Flamsteed number, Bayer
letter and its index, constellation: " 58Alp Ori", "   Alp1Cen"), the HR number and
the HD and SAO numbers (0: none);
a line of the outlines is Dec, RA of one end, then Dec, RA of the other, and a comment
naming both ends ("Ori Alpha-58,Ori Gamma-24", or a proper name).

NAMES_FILE is ephem's stars.py, read as text: NAME,f|S|SPECTRUM,RA HOURS|PM,DEC|PM,MAG
at J2000. Each name goes to the catalogue star at that place (within 0.1 degree and a
magnitude). MOTIONS_FILE is sefstars.txt: NAME,NOMENCLATURE,ICRS,RA h,m,s,DEC d,m,s,
PM RA (mas a year along the parallel),PM DEC,RADIAL VELOCITY (km/s),PARALLAX (mas),
MAGNITUDE,...; each goes to the catalogue star nearest its place within an arcminute
and half a magnitude, whose place it then gives too (the catalogue's is to 1").
CONSTELLATIONS_FILE is astropy's constellation_names.dat: "And Andromeda".

Each star is found by its keys: its name, Bayer letter ("alf Boo", "alf1 Cen"; the
first of several also without its index), Flamsteed number ("16 Boo"), HR, HD and
SAO numbers ("HR 5340", "HD 124897", "SAO 100944"), lower case without spaces, as sky::NormalisedName makes them. Two stars
of one designation (61 Cyg) are told apart as A and B, the brighter first.
"""
import math
import re
import sys

STAR = re.compile(r'^\s*(-?[\d.]+)\s+([\d.]+)\s+(-?[\d.]+)\s+"([^"]*)"\s+(\d+)(?:\s+(\d+))?(?:\s+(\d+))?')
NAMED = re.compile(r"^([^,|\n]+),f\|S\|[^,]*,([-+0-9.]+)\|[-+0-9.]+,([-+0-9.]+)\|[-+0-9.]+,([-+0-9.]+)$")
GREEK = {
    'Alp': 'α', 'Bet': 'β', 'Gam': 'γ', 'Del': 'δ', 'Eps': 'ε', 'Zet': 'ζ', 'Eta': 'η', 'The': 'θ',
    'Iot': 'ι', 'Kap': 'κ', 'Lam': 'λ', 'Mu': 'μ', 'Nu': 'ν', 'Xi': 'ξ', 'Omi': 'ο', 'Pi': 'π',
    'Rho': 'ρ', 'Sig': 'σ', 'Tau': 'τ', 'Ups': 'υ', 'Phi': 'φ', 'Chi': 'χ', 'Psi': 'ψ', 'Ome': 'ω',
}
# The letters as the IAU and SIMBAD abbreviate them, which sky::NormalisedName makes of any spelling.
KEY_LETTER = {
    'Alp': 'alf', 'Bet': 'bet', 'Gam': 'gam', 'Del': 'del', 'Eps': 'eps', 'Zet': 'zet', 'Eta': 'eta',
    'The': 'tet', 'Iot': 'iot', 'Kap': 'kap', 'Lam': 'lam', 'Mu': 'mu', 'Nu': 'nu', 'Xi': 'ksi', 'Omi': 'omi',
    'Pi': 'pi', 'Rho': 'rho', 'Sig': 'sig', 'Tau': 'tau', 'Ups': 'ups', 'Phi': 'phi', 'Chi': 'chi', 'Psi': 'psi',
    'Ome': 'ome',
}
# The list gives some stars a second, older spelling beside the IAU's name: not used.
VARIANTS = {'Adara', 'Agena', 'Alcaid', 'Sirrah', 'Etamin', 'Formalhaut', 'Gienah Corvi'}
SPELLING = {'Albereo': 'Albireo'}  # as the IAU writes it
SUPERSCRIPT = {'1': '¹', '2': '²', '3': '³', '4': '⁴', '5': '⁵', '6': '⁶', '7': '⁷', '8': '⁸', '9': '⁹'}
MOTION = re.compile(r'^([^,#]*),([^,]*),(ICRS|2000),\s*(\d+),\s*(\d+),\s*([\d.]+),\s*([-+]?)(\d+),\s*(\d+),\s*([\d.]+),'
                    r'\s*([-+0-9.eE]+),\s*([-+0-9.eE]+),\s*([-+0-9.eE]+),\s*([-+0-9.eE]+),\s*([-+0-9.eE]+)')

DESIGNATION = re.compile(r'^(\d+|[a-zA-Z]{1,3}(-?\d)?)[A-Z][A-Za-z]{2}[AB]?$')  # "61CygA", "alCMa", "ga-1And", "qCar"


def unit(ra, dec):
    return (math.cos(dec) * math.cos(ra), math.cos(dec) * math.sin(ra), math.sin(dec))


def radians_of(dec_degrees, ra_hours):
    return math.radians(float(ra_hours) * 15.0), math.radians(float(dec_degrees))


def key(text):
    return text.lower().replace(' ', '')


class Star:
    def __init__(self, ra, dec, magnitude, field, hr):
        self.ra, self.dec, self.magnitude, self.hr = ra, dec, magnitude, hr
        self.pm_ra = self.pm_dec = self.parallax = self.velocity = 0.0
        self.proper = ''
        field = field.ljust(10)
        self.flamsteed, self.bayer, self.index = field[0:3].strip(), field[3:6].strip(), field[6].strip()
        self.constellation = field[7:10].strip()
        self.component = ''  # A or B when two stars share a designation

    def designation(self):
        """ASCII: "Alp1 Cen", "61 Cyg A", "58 Ori", or "" for neither letter nor number."""
        if self.bayer in GREEK:
            text = self.bayer + self.index + ' ' + self.constellation
        elif self.flamsteed:
            text = self.flamsteed + ' ' + self.constellation
        else:
            return ''
        return text + (' ' + self.component if self.component else '')

    def label(self):
        """UTF-8 for the chart: the proper name, else "α¹ Cen", "61 Cyg A", "58 Ori"; else empty."""
        if self.proper:
            return self.proper
        if self.bayer in GREEK:
            text = GREEK[self.bayer] + SUPERSCRIPT.get(self.index, '') + ' ' + self.constellation
            return text + (' ' + self.component if self.component else '')
        return self.designation()

    def name(self):
        """ASCII, the catalogue object's name: the proper name, the designation or "HR 2061"."""
        return self.proper or self.designation() or 'HR %d' % self.hr

    def formatted(self):
        """ASCII: "Aldebaran (Alp Tau)", "Alp1 Cen (HR 5459)", "HR 2061"."""
        designation = self.designation()
        if self.proper:
            return '%s (%s)' % (self.proper, designation) if designation else self.proper
        return '%s (HR %d)' % (designation, self.hr) if designation else 'HR %d' % self.hr

    def title(self):
        """UTF-8 for the status bar: "Arcturus (α Boo)", "η Leo (HR 3975)", "HR 2061"."""
        designation = self.label() if not self.proper else Star.label(self.without_name())
        if self.proper:
            return '%s (%s)' % (self.proper, designation) if designation else self.proper
        return '%s (HR %d)' % (designation, self.hr) if designation else 'HR %d' % self.hr

    def without_name(self):
        other = Star.__new__(Star)
        other.__dict__.update(self.__dict__, proper='')
        return other

    def keys(self, first_of_letter):
        keys = []
        if self.proper:
            keys.append(key(self.proper))
        suffix = self.component.lower()
        if self.bayer in KEY_LETTER:
            letter = KEY_LETTER[self.bayer]
            keys.append(key(letter + self.index + self.constellation) + suffix)
            if self.index and first_of_letter:
                keys.append(key(letter + self.constellation) + suffix)
        if self.flamsteed:
            keys.append(key(self.flamsteed + self.constellation) + suffix)
            if suffix == 'a':
                keys.append(key(self.flamsteed + self.constellation))
        keys.append('hr%d' % self.hr)
        keys += ['%s%d' % (catalogue, number) for catalogue, number in (('hd', self.hd), ('sao', self.sao)) if number]
        return '|'.join(dict.fromkeys(keys))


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
            star = Star(ra, dec, float(match.group(3)), match.group(4), int(match.group(5)))
            star.hd, star.sao = int(match.group(6) or 0), int(match.group(7) or 0)
            stars.append(star)
    return stars


def tell_apart(stars):
    """A and B for two stars of one designation, the brighter A."""
    shared = {}
    for star in stars:
        if star.designation():
            shared.setdefault(star.designation(), []).append(star)
    for group in shared.values():
        if len(group) == 2:
            for star, component in zip(sorted(group, key=lambda s: s.magnitude), 'AB'):
                star.component = component


class Sky:
    """The stars by declination band, to find the nearest of a place quickly."""
    def __init__(self, stars):
        self.stars, self.bands = stars, {}
        for i, star in enumerate(stars):
            self.bands.setdefault(int(math.floor(math.degrees(star.dec))), []).append(i)
        self.vectors = [unit(s.ra, s.dec) for s in stars]

    def nearest(self, ra, dec, radius, accept):
        v, band = unit(ra, dec), int(math.floor(math.degrees(dec)))
        best, best_cos = None, math.cos(radius)
        for b in (band - 1, band, band + 1):
            for i in self.bands.get(b, ()):
                w = self.vectors[i]
                c = v[0] * w[0] + v[1] * w[1] + v[2] * w[2]
                if c > best_cos and accept(self.stars[i]):
                    best, best_cos = i, c
        return best


def name_stars(stars, sky, path):
    """Puts each proper name of the list on the catalogue's star at its place."""
    with open(path, encoding='utf-8') as text:
        named = [m.groups() for m in map(NAMED.match, text.read().splitlines()) if m and m.group(1) not in VARIANTS]
    if len(named) < 50:
        sys.exit('%s: %d named stars: not the list expected' % (path, len(named)))
    matched = 0
    for name, ra_hours, dec_degrees, magnitude in named:
        ra, dec = radians_of(dec_degrees, ra_hours)
        best = sky.nearest(ra, dec, math.radians(0.1), lambda s: abs(s.magnitude - float(magnitude)) < 1.0)
        if best is not None:
            stars[best].proper = SPELLING.get(name, name)
            matched += 1
    if matched < len(named) * 9 // 10:
        sys.exit('%s: only %d of %d names found a star' % (path, matched, len(named)))


def move_stars(stars, sky, path):
    """The Hipparcos place, motion, parallax and radial velocity of each star the file
    has under a designation, and of the Astronomical Almanac's example star (2011,
    p. B73), which is alpha Cen A with its own Hipparcos data where the file's alpha Cen
    is the pair's; the file's other test points are left out."""
    matched = set()
    with open(path, encoding='latin-1') as text:
        found = [m for m in map(MOTION.match, text) if m]
    found.sort(key=lambda m: m.group(2).strip() == 'AA11')  # the example star last, over the pair
    for m in found:
        if not (DESIGNATION.match(m.group(2).strip()) or m.group(2).strip() == 'AA11'):
            continue
        h, mi, se, sign, d, dm, ds, pm_ra, pm_dec, velocity, parallax, magnitude = m.groups()[3:]
        ra = math.radians((int(h) + int(mi) / 60 + float(se) / 3600) * 15)
        dec = math.radians((int(d) + int(dm) / 60 + float(ds) / 3600) * (-1 if sign == '-' else 1))
        best = sky.nearest(ra, dec, math.radians(1 / 60), lambda s: abs(s.magnitude - float(magnitude)) < 0.5)
        if best is None:
            continue
        star = stars[best]
        star.ra, star.dec = ra, dec
        star.pm_ra, star.pm_dec, star.velocity = float(pm_ra), float(pm_dec), float(velocity)
        star.parallax = float(parallax)
        matched.add(best)
    if len(matched) < 900:
        sys.exit('%s: only %d stars with their motions: not the file expected' % (path, len(matched)))
    return len(matched)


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
        centres.append((ra, dec, names[abbreviation], abbreviation))
    return centres


def c_string(text):
    return '"' + ''.join(c if ord(c) < 128 and c not in '"\\' else ''.join('\\%03o' % b for b in c.encode('utf-8'))
                         for c in text) + '"'


def main():
    if len(sys.argv) != 8:
        sys.exit(__doc__)
    stars_file, lines_file, names_file, motions_file, constellations_file, table, catalogue = sys.argv[1:]
    stars = read_stars(stars_file)
    tell_apart(stars)
    sky = Sky(stars)
    name_stars(stars, sky, names_file)
    moving = move_stars(stars, sky, motions_file)
    names = read_constellation_names(constellations_file)
    lines, owners = read_lines(lines_file, names)
    centres = figure_centres(lines, owners, names)
    if len(stars) < 9000 or len(lines) < 700 or len(centres) < 80:
        sys.exit('only %d stars, %d lines and %d figures: not the whole catalogue' % (len(stars), len(lines),
                                                                                  len(centres)))
    stars.sort(key=lambda star: star.magnitude)  # brightest first: labels and the benchmark rely on it
    out = ['// Made at build time by make_star_table.py; not to be edited.',
           '// %d stars, %d with their Hipparcos motions.' % (len(stars), moving),
           '#include "StarTable.h"', '', 'namespace stars {', '',
           'const Star kStars[] = {']
    for star in stars:
        designation = star.designation()
        name = star.name() if not (star.proper and designation) else '%s (%s)' % (star.proper, designation)
        out.append('    {%.7ff, %.7ff, %.2ff, %.2ff, %.2ff, %s, %s, %s},' % (
            star.ra, star.dec, star.magnitude, star.pm_ra, star.pm_dec, c_string(star.label()), c_string(name),
            c_string(star.title())))
    out += ['};', 'const int kStarCount = %d;' % len(stars), '', 'const Segment kConstellationLines[] = {']
    for ra1, dec1, ra2, dec2 in lines:
        out.append('    {%.7ff, %.7ff, %.7ff, %.7ff},' % (ra1, dec1, ra2, dec2))
    figure_of = {abbreviation: i for i, (_, _, _, abbreviation) in enumerate(centres)}
    out += ['};', 'const int kConstellationLineCount = %d;' % len(lines), '',
            '// The figure each line belongs to (its index in kFigures), -1 for none.', 'const short kLineFigure[] = {']
    for at in range(0, len(owners), 24):
        out.append('    ' + ', '.join(str(figure_of.get(owner, -1)) for owner in owners[at:at + 24]) + ',')
    out += ['};', '', 'const Figure kFigures[] = {']
    for ra, dec, name, _ in centres:
        out.append('    {%.7ff, %.7ff, %s},' % (ra, dec, c_string(name)))
    out += ['};', 'const int kFigureCount = %d;' % len(centres), '', '}  // namespace stars', '']
    with open(table, 'w', encoding='ascii') as target:
        target.write('\n'.join(out))
    # The same stars as catalogue objects: name, category, type, formatted name, icon, layer, body,
    # radius, place, motion, size, magnitude, parallax, radial velocity, keys.
    rows = ['// Made at build time by make_star_table.py; not to be edited.']
    for star in stars:
        rows.append('    {%s, "Stars", "Star", %s, 4, 2, Body::kNone, 0, %r, %r, %r, %r, 0, %r, %r, %r, %s},' % (
            c_string(star.name()), c_string(star.formatted()), star.ra, star.dec, star.pm_ra, star.pm_dec,
            star.magnitude, star.parallax, star.velocity, c_string(star.keys(star.index in ('', '1')))))
    with open(catalogue, 'w', encoding='ascii') as target:
        target.write('\n'.join(rows) + '\n')


main()
