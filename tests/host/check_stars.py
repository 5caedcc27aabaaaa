#!/usr/bin/env python3
"""Stars that move: what om_FindObject answers for Arcturus, alpha Centauri, 61 Cyg A,
Procyon and Altair in 1900, 2000 and 2100, against ERFA's own reduction (python3-erfa)
of their Hipparcos data, read here from the Swiss Ephemeris' star file: the
astrometric place from the site (proper motion, radial velocity, parallax) and the
azimuth and altitude (light deflection, aberration with the site's motion, the
CIO-based reduction, the Earth from ERFA's eraEpv00) without refraction. Both sides
get the same TT and UT1, the host's. Alpha Cen A is the file's Astronomical Almanac
example star (2011, p. B73).

usage: check_stars.py --wine-run scripts/wine-run --exe sky_places.exe --stars sefstars.txt
"""
import math
import sys
import warnings

import erfa

import skycheck
from skycheck import separation

TOLERANCE = 0.01  # arcseconds
# The host's name for each, and the file's nomenclature.
STARS = [("Arcturus", "alBoo"), ("alf Cen", "AA11"), ("61 Cyg A", "61CygA"), ("Procyon", "alCMi"),
         ("Altair", "alAql")]
INSTANTS = ["1900-03-01T21:00:00Z", "2000-01-01T12:00:00Z", "2100-09-15T04:30:00Z"]
SITES = [(51.4769, 0.0, 46.0), (-33.9, 18.4, 10.0)]


def hipparcos(path):
    """{nomenclature: (ra, dec radians, pm RA dRA/dt and pm Dec radians a year, parallax arcsec, rv km/s)}."""
    stars = {}
    with open(path, encoding="latin-1") as f:
        for line in f:
            fields = [field.strip() for field in line.split(",")]
            if line.startswith("#") or len(fields) < 15 or fields[2] != "ICRS":
                continue
            h, m, s, d, dm, ds = fields[3:9]
            ra = math.radians((int(h) + int(m) / 60 + float(s) / 3600) * 15)
            dec = math.radians((abs(int(d)) + int(dm) / 60 + float(ds) / 3600) * (-1 if d.startswith("-") else 1))
            mas = math.radians(1 / 3600 / 1000)
            stars[fields[1]] = (ra, dec, float(fields[9]) * mas / math.cos(dec), float(fields[10]) * mas,
                                float(fields[12]) / 1000, float(fields[11]))
    return stars


def reduce(star, tt, ut1, site):
    """ERFA: (astrometric ra, dec), (azimuth, altitude) of a star from a site."""
    lat, lon, height = site
    pvh, pvb = erfa.epv00(tt, 0.0)
    x, y = erfa.bpn2xy(erfa.pnm06a(tt, 0.0))
    s = erfa.s06(tt, 0.0, x, y)
    astrom = erfa.apco(tt, 0.0, pvb, pvh["p"], x, y, s, erfa.era00(ut1, 0.0), math.radians(lon), math.radians(lat),
                       height, 0.0, 0.0, erfa.sp00(tt, 0.0), 0.0, 0.0)
    ra, dec, pr, pd, px, rv = star
    astrometric = erfa.c2s(erfa.pmpx(ra, dec, pr, pd, px, rv, astrom["pmt"], astrom["eb"]))
    ri, di = erfa.atciq(ra, dec, pr, pd, px, rv, astrom)
    azimuth, zenith, _, _, _ = erfa.atioq(ri, di, astrom)
    return (astrometric[0] % (2 * math.pi), astrometric[1]), (azimuth, math.pi / 2 - zenith)


def main():
    warnings.filterwarnings("ignore", category=erfa.ErfaWarning)  # eraEpv00 a little past its 2100
    data = hipparcos(ARGS.stars)
    cases = [(name, nomenclature, when, site) for name, nomenclature in STARS for when in INSTANTS for site in SITES]
    answers = skycheck.host(ARGS.wine_run, ARGS.exe,
                            [f"find {when} {site[0]} {site[1]} {site[2]} {name}" for name, _, when, site in cases])
    if len(answers) != len(cases):
        sys.exit(f"{len(answers)} answers for {len(cases)} stars")
    failures, largest = [], {}
    for (name, nomenclature, when, site), answer in zip(cases, answers):
        where = f"{name} {when} from {site[0]}, {site[1]}"
        if answer["status"] != 0:
            failures.append(f"{where}: om_FindObject status {answer['status']}")
            continue
        (ra, dec), (az, alt) = reduce(data[nomenclature], answer["tt"], answer["ut1"], site)
        for kind, difference in (("astrometric", separation(answer["ra"], answer["dec"], ra, dec)),
                                 ("azimuth/altitude", separation(answer["az"], answer["alt"], az, alt))):
            largest[(name, kind)] = max(largest.get((name, kind), 0.0), difference)
            if not difference <= TOLERANCE:
                failures.append(f"{where}, {kind}: {difference:.4f}\" (allowed {TOLERANCE}\")")
    for (name, kind), value in sorted(largest.items()):
        print(f"{name:10} {kind:17} {value:.5f}\"")
    skycheck.finish(failures)


if __name__ == "__main__":
    ARGS = skycheck.arguments("--stars")
    main()
