#!/usr/bin/env python3
"""The second, coarser check of the reference host's sky, against python3-ephem (its own
VSOP87 and ELP-based theories, IAU 1976/1980 precession and nutation, no code shared
with ERFA), for three instants and three sites: places, horizon coordinates,
sidereal time, constellations, magnitudes and sizes. Prints the largest difference
of each kind; fails beyond the tolerances.

usage: check_sky.py --wine-run scripts/wine-run --exe sky_places.exe

Time scales: the host reckons TT from UTC with the leap seconds, ephem from UT with its
own Delta T model (5 s apart in 2026, 40 s in 2050). So that both see the same TT and
the same UT1, the host is given UT1 - UTC = (TT - UTC) - ephem's Delta T, and ephem
the resulting UT1.
"""
import argparse
import math
import sys

import ephem

import skycheck
from skycheck import ARCSEC, Largest, separation

INSTANTS = ["2000-01-01T11:58:55.816", "2026-12-22T00:00:00Z", "2050-06-21T12:00:00Z"]  # the first is 12h TT
SITES = [("Greenwich", 51.4769, 0.0, 46.0), ("33.9 S 18.4 E", -33.9, 18.4, 0.0), ("40 N 105 W", 40.0, -105.0, 0.0)]
BODIES = {"Sun": ephem.Sun, "Moon": ephem.Moon, "Mercury": ephem.Mercury, "Venus": ephem.Venus, "Mars": ephem.Mars,
          "Jupiter": ephem.Jupiter, "Saturn": ephem.Saturn, "Uranus": ephem.Uranus, "Neptune": ephem.Neptune}
# Largest differences allowed, arcseconds; sidereal time in seconds of time. The
# planets 5, a little above ephem's own errors (about 2.4" against DE431); the Moon's
# J2000 place differs by convention (see the README).
TOLERANCE = dict({"stars and the Sun": 2.0, "Moon": 30.0}, **{name: 5.0 for name in BODIES if name not in ("Sun", "Moon")})
SIDEREAL_TOLERANCE = 0.1
MAGNITUDE_TOLERANCE = 0.3   # the published laws differ by this much between editions
SIZE_TOLERANCE = 0.02       # relative: ephem's radii are not all the IAU's


def kind(name):
    if name == "Moon":
        return "Moon"
    if name in BODIES and name != "Sun":
        return name
    return "stars and the Sun"


def host(requests):
    return skycheck.host(ARGS.wine_run, ARGS.exe, requests)


def iau(names):
    """ephem's (abbreviation, name) with the two halves of Serpens as one, as the IAU table has it."""
    abbreviation, name = names
    return ("Ser", "Serpens") if name.startswith("Serpens") else (abbreviation, name)


def ephem_constellation(ra, dec):
    return iau(ephem.constellation((ra, dec), epoch=ephem.J2000))


def main():
    failures = []
    largest = Largest()
    scales = host([f"timescales {when}" for when in INSTANTS])
    requests, settings = [], []
    for when, scale in zip(INSTANTS, scales):
        utc = ephem.Date(when.replace("T", " ").rstrip("Z").replace("-", "/"))
        delta_t = ephem.delta_t(utc)
        delta_t = ephem.delta_t(utc + (scale["tt_minus_utc"] - delta_t) / 86400.0)
        dut1 = scale["tt_minus_utc"] - delta_t
        for site in SITES:
            requests.append(f"place {when} {site[1]!r} {site[2]!r} {site[3]!r} {dut1!r}")
            settings.append((when, site, ephem.Date(utc + dut1 / 86400.0)))
    groups = []
    for answer in host(requests):
        if answer["kind"] == "sidereal":
            groups.append([])
        groups[-1].append(answer)
    if len(groups) != len(settings):
        sys.exit(f"{len(groups)} places answered for {len(settings)} asked")
    checked = 0
    for (when, (site_name, lat, lon, elevation), ut1), group in zip(settings, groups):
        observer = ephem.Observer()
        observer.lat, observer.lon, observer.elevation = math.radians(lat), math.radians(lon), elevation
        observer.pressure = 0  # no refraction: the host's horizon is geometric
        observer.date = ut1
        observer.epoch = ephem.J2000
        where = f"{when} at {site_name}"
        sidereal = group[0]
        difference = abs(math.remainder(sidereal["last"] - float(observer.sidereal_time()), 2 * math.pi))
        largest.add("sidereal time, s", difference / (2 * math.pi) * 86400 / 1.00273790935, where)
        for answer in group[1:]:
            name = answer["name"]
            if answer["status"] != 0:
                failures.append(f"{where}: om_FindObject answered {answer['status']} for {name}")
                continue
            if name in BODIES:
                body = BODIES[name]()
            else:
                body = ephem.FixedBody()
                body._ra, body._dec, body._epoch = answer["catalogue_ra"], answer["catalogue_dec"], ephem.J2000
                body._pmra, body._pmdec = answer["pm_ra"], answer["pm_dec"]
            body.compute(observer)
            what = kind(name)
            at = f"{name}, {where}"
            largest.add(f"{what}: RA/Dec J2000, geocentric", separation(
                answer["geocentric_ra"], answer["geocentric_dec"], float(body.a_ra), float(body.a_dec)), at)
            largest.add(f"{what}: RA/Dec apparent of date, topocentric", separation(
                answer["apparent_ra"], answer["apparent_dec"], float(body.ra), float(body.dec)), at)
            largest.add(f"{what}: azimuth/altitude", separation(
                answer["az"], answer["alt"], float(body.az), float(body.alt)), at)
            if what == "stars and the Sun" and name != "Sun":
                largest.add(f"{what}: RA/Dec J2000, topocentric", separation(
                    answer["ra"], answer["dec"], float(body.a_ra), float(body.a_dec)), at)
            # From the Earth's centre, as ephem finds it for the body; from the site, in
            # ephem's table at the host's own direction.
            for mine, theirs in ((answer["geocentric_constellation"], iau(ephem.constellation(body))[1]),
                                 (answer["constellation"], ephem_constellation(answer["ra"], answer["dec"])[1])):
                checked += 1
                if mine != theirs:
                    failures.append(f"{at}: constellation {mine!r}, ephem {theirs!r}")
            # ephem's Moon follows the illuminated fraction alone, which is magnitudes too
            # bright away from full; the published laws are compared for the rest.
            if name in BODIES and name != "Moon":
                largest.add("magnitude", abs(answer["magnitude"] - body.mag), at)
                size = answer["size"] / ARCSEC
                largest.add("size, relative", abs(size - body.size) / body.size, at)
    print("largest differences from python3-ephem (3 instants x 3 sites):")
    for what in sorted(largest.values):
        value, where = largest.values[what]
        print(f"  {what:52s} {value:9.3f}   ({where})")
        if what.startswith("sidereal"):
            limit = SIDEREAL_TOLERANCE
        elif what == "magnitude":
            limit = MAGNITUDE_TOLERANCE
        elif what.startswith("size"):
            limit = SIZE_TOLERANCE
        else:
            limit = TOLERANCE[what.split(":")[0]]
        if value > limit:
            failures.append(f"{what}: {value:.4f} over {limit} ({where})")

    # Constellations over the whole sky: a grid of J2000 directions in both tables.
    grid = [(ra + 0.37, dec + 0.29) for ra in range(0, 360, 3) for dec in range(-88, 89, 3)]
    found = host([f"constellation {ra!r} {dec!r}" for ra, dec in grid])
    wrong = [(ra, dec, f["abbreviation"], ephem_constellation(math.radians(ra), math.radians(dec))[0])
             for (ra, dec), f in zip(grid, found)]
    wrong = [w for w in wrong if w[2] != w[3]]
    print(f"  constellations: {checked} of objects and {len(grid)} of grid directions, {len(wrong)} differ")
    if len(found) != len(grid) or wrong:
        failures.append(f"constellations differ: {wrong[:5]}")
    for failure in failures:
        print("FAILED:", failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--exe", required=True)
    ARGS = parser.parse_args()
    main()
