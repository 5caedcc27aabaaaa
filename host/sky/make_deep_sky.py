#!/usr/bin/env python3
"""Turns the Messier, NGC and IC catalogues that Debian's siril-common installs into the
host's deep-sky objects: DeepSkyCatalogue.inc, rows of sky::CatalogueObject included by
Catalogue.cpp, brightest first.

Usage: make_deep_sky.py MESSIER NGC IC OUTPUT.inc

Each file is text, ';' between fields, a header line first:
Code;RA (hours);N/S;|Dec| (degrees);Diameter (arcmin);magnitude;Name;Alias;
where Alias holds the object's other designations ('/' between: "NGC1976/Sh2-281").
An empty diameter or magnitude is unknown. A few Messier lines carry the common name
after the magnitude in its field ("8.8 Cetus A").

The three catalogues name one object several times (M31 is NGC 224; NGC 6 and NGC 20
are one galaxy): each object is made once, from the first catalogue that has it
(Messier, then NGC, then IC), named by its Messier number, else its NGC or IC number,
and found by every designation and common name of its group ("m31|ngc224|andromedagalaxy").
The data carries no type: the common name's last word gives one where it says
("Galaxy", "Nebula", "Cluster"), else it is a "Deep-sky object".
"""
import math
import re
import sys

FIELDS = 8
MAGNITUDE_AND_NAME = re.compile(r'^([\d.]+)\s+(.+)$')
DESIGNATION = re.compile(r'^(M|NGC|IC|Sh2-)\s*(\d+)([A-Z]?(?:[_-]\d+)?)$')  # "NGC61A", "NGC94_1": parts of one
TYPES = {'galaxy': 'Galaxy', 'nebula': 'Nebula', 'cluster': 'Cluster'}


def key(text):
    """As sky::NormalisedName makes it of ASCII: lower case, letters and digits only."""
    return ''.join(c for c in text.lower() if c.isalnum())


def designation(code):
    """"NGC7000" -> "NGC 7000", "M31" -> "M31", "Sh2-244" as it is; None for a code of none of these."""
    match = DESIGNATION.match(code.replace(' ', ''))
    if not match:
        return None
    catalogue, number, part = match.groups()
    prefix = 'M' if catalogue == 'M' else catalogue + ('' if catalogue == 'Sh2-' else ' ')
    return '%s%d%s' % (prefix, int(number), (part or '').replace('_', '-'))


def title(name):
    """"Andromeda galaxy" -> "Andromeda Galaxy", "De Mairan's nebula" -> "De Mairan's Nebula"."""
    return ' '.join(word[:1].upper() + word[1:] for word in name.split())


class Entry:
    def __init__(self, fields, path, number):
        code, ra, sign, dec, size, magnitude, name, alias = (field.strip() for field in fields[:FIELDS])
        shifted = MAGNITUDE_AND_NAME.match(magnitude)
        if shifted:  # "8.8 Cetus A;NGC1068;": the name in the magnitude's field, the alias in the name's
            magnitude, name, alias = shifted.group(1), shifted.group(2), name
        self.code = designation(code)
        if not self.code or sign not in '+-':
            sys.exit('%s:%d: not an object line' % (path, number))
        self.ra = math.radians(float(ra) * 15.0)
        self.dec = math.radians(float(dec)) * (-1 if sign == '-' else 1)
        self.size = float(size) if size and float(size) > 0 else 0.0  # arcminutes, 0: unknown
        self.magnitude = float(magnitude) if magnitude and float(magnitude) < 90 else None
        self.name = title(name) if name and not designation(name) else ''
        self.aliases = [d for d in (designation(a) for a in alias.split('/') if a.strip()) if d]
        if name and designation(name):
            self.aliases.append(designation(name))


def read(path):
    entries = []
    with open(path, encoding='utf-8', errors='replace') as text:
        for number, line in enumerate(text, 1):
            if line.startswith('Code;') or not line.strip():  # the header, once or again
                continue
            fields = line.rstrip('\n').split(';')
            if len(fields) < FIELDS:
                sys.exit('%s:%d: %d fields, not %d' % (path, number, len(fields), FIELDS))
            entries.append(Entry(fields, path, number))
    return entries


def c_string(text):
    return '"' + ''.join(c if ord(c) < 128 and c not in '"\\' else ''.join('\\%03o' % b for b in c.encode('utf-8'))
                         for c in text) + '"'


def sort_key(code):
    catalogue, number, part = re.match(r'^(M|NGC |IC |Sh2-)(\d+)(.*)$', code).groups()
    return ('M', 'NGC ', 'IC ', 'Sh2-').index(catalogue), int(number), part


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    messier, ngc, ic, output = sys.argv[1:]
    catalogues = [read(messier), read(ngc), read(ic)]
    if len(catalogues[0]) != 110 or len(catalogues[1]) < 7000 or len(catalogues[2]) < 5000:
        sys.exit('%d Messier, %d NGC and %d IC objects: not the catalogues expected' %
                 tuple(len(c) for c in catalogues))
    # One group for each object, joined through the designations its entries share.
    parent = {}

    def root(code):
        while parent.setdefault(code, code) != code:
            code = parent[code]
        return code
    entries = [entry for catalogue in catalogues for entry in catalogue]
    for entry in entries:
        for alias in entry.aliases:
            parent[root(alias)] = root(entry.code)
    groups = {}
    for entry in entries:
        groups.setdefault(root(entry.code), []).append(entry)
    objects = []
    for members in groups.values():
        first = members[0]  # the Messier entry where there is one: the lists come in that order
        codes = sorted({entry.code for entry in members} | {a for entry in members for a in entry.aliases},
                       key=sort_key)
        names = list(dict.fromkeys(entry.name for entry in members if entry.name))
        size = next((entry.size for entry in members if entry.size), 0.0)
        magnitude = next((entry.magnitude for entry in members if entry.magnitude is not None), None)
        objects.append((first, codes, names, size, magnitude))
    objects.sort(key=lambda o: (o[4] if o[4] is not None else 99.0, sort_key(o[1][0])))
    rows = ['// Made at build time by make_deep_sky.py from siril-common\'s catalogues; not to be edited.',
            '// %d objects: name, category, type, formatted name, icon, layer, body, radius, place, motion, size,'
            ' magnitude (NAN: unknown), parallax, radial velocity, keys.' % len(objects)]
    for first, codes, names, size, magnitude in objects:
        name = codes[0]
        others = [c for c in codes[1:] if not c.startswith('Sh2-')]
        words = names[0].lower().split() if names else []
        kind = TYPES.get(words[-1], 'Deep-sky object') if words else 'Deep-sky object'
        if 'globular' in words:
            kind = 'Globular cluster'
        formatted = name + (' (%s)' % ', '.join(names[:1] + others[:1]) if names or others else '')
        category = 'Messier' if name.startswith('M') else name.split()[0]
        keys = '|'.join(dict.fromkeys([key(c) for c in codes] + [key(n) for n in names]))
        rows.append('    {%s, %s, %s, %s, 5, 3, Body::kNone, 0, %r, %r, 0, 0, %r, %s, 0, 0, %s},' % (
            c_string(name), c_string(category), c_string(kind), c_string(formatted), first.ra, first.dec,
            math.radians(size / 60.0), repr(magnitude) if magnitude is not None else 'NAN', c_string(keys)))
    with open(output, 'w', encoding='ascii') as target:
        target.write('\n'.join(rows) + '\n')


main()
