#!/usr/bin/env python3
"""The reference host's Sun, Moon and planets against the Swiss Ephemeris (libswe with
the swe-basic-data files, which reproduce JPL's DE431 to about 0.001"), called
natively through ctypes: the J2000 place from the Earth's centre, the apparent place
of date from a site, and the altitude and azimuth, at the oppositions and closest
approaches that show an ephemeris' errors most, and at a spread of instants over
1900-2100. Then Delta T: the Moon's apparent place at the same UTC with each side's
own time scales, and the years 1000 and 3000. Prints the largest difference of each
kind; fails beyond the tolerances.

usage: check_sky_swiss.py --wine-run scripts/wine-run --exe sky_places.exe --ephe /usr/share/libswe/ephe

For the places both sides get the same TT and UT1: the host tells its own, the Swiss
Ephemeris takes TT as given and the host's TT - UT1 as its Delta T, and the IAU's
models of precession (2006), nutation (2000A) and sidereal time (2006) that the host
follows (its defaults extend sidereal time differently beyond 2050, by 2").

The Swiss Ephemeris' own topocentric Moon differs from the IAU's reduction by up to
0.17" (its observer's place for the Moon); so the Moon from the site is also checked,
more tightly, against the IAU's reduction (python3-erfa) of its geometric places.
A planet within half a degree of the Sun's centre is in front of its disc or behind
it, where the formulas for the light's deflection part: its apparent place is not
compared.
"""
import argparse
import ctypes
import math
import sys

import erfa
import numpy

import skycheck
from skycheck import Largest, separation

TOLERANCE = 0.2     # arcseconds, every body and kind
MOON_UTC_TOLERANCE = 1.0
MOON_IAU_TOLERANCE = 0.01
BEHIND_THE_SUN = 0.5 * 3600  # arcseconds
SPEED_OF_LIGHT = 173.1446326846693  # AU a day
BODIES = {"Sun": 0, "Moon": 1, "Mercury": 2, "Venus": 3, "Mars": 4, "Jupiter": 5, "Saturn": 6, "Uranus": 7,
          "Neptune": 8}
SEFLG_SWIEPH, SEFLG_TRUEPOS, SEFLG_J2000, SEFLG_SPEED, SEFLG_NOGDEFL, SEFLG_NOABERR = 2, 16, 32, 256, 512, 1024
SEFLG_XYZ, SEFLG_BARYCTR, SE_EARTH = 4 * 1024, 16 * 1024, 14
SEFLG_EQUATORIAL, SEFLG_RADIANS, SEFLG_TOPOCTR, SEFLG_ICRS = 2 * 1024, 8 * 1024, 32 * 1024, 128 * 1024
SE_EQU2HOR, SE_GREG_CAL, SE_DELTAT_AUTOMATIC = 1, 1, -1e-10
SITES = [("Greenwich", 51.4769, 0.0, 46.0), ("33.9 S 18.4 E", -33.9, 18.4, 10.0), ("40 N 105 W", 40.0, -105.0, 1600.0)]
# Where an ephemeris' error shows most: the bodies at their closest to the Earth.
CLOSE = [
    ("Mars opposition", "1956-09-10T12:00:00Z"), ("Mars opposition", "2018-07-27T05:00:00Z"),
    ("Mars opposition", "2003-08-28T18:00:00Z"), ("Saturn opposition", "1910-10-24T00:00:00Z"),
    ("Saturn opposition", "2002-12-17T12:00:00Z"), ("Jupiter opposition", "1951-10-02T20:00:00Z"),
    ("Jupiter opposition", "2022-09-26T19:00:00Z"), ("Uranus opposition", "2052-01-14T00:00:00Z"),
    ("Neptune opposition", "1921-02-15T00:00:00Z"), ("Venus inferior conjunction", "2017-03-25T10:00:00Z"),
    ("Venus inferior conjunction", "1908-02-14T00:00:00Z"), ("Mercury inferior conjunction", "2095-05-21T00:00:00Z"),
    ("Moon at perigee", "1912-01-04T13:00:00Z"), ("Moon at perigee", "2016-11-14T11:22:00Z"),
    ("Moon at perigee", "2052-12-06T12:00:00Z"), ("Sun at perihelion", "2099-01-03T00:00:00Z"),
    ("the table's first day", "1900-01-01T00:00:00Z"), ("the table's last day", "2100-12-31T23:59:00Z"),
]
# 41 instants spread over the two centuries, at hours that walk round the clock.
SPREAD = [(f"spread", f"{1900 + 5 * k:04d}-{1 + (7 * k) % 12:02d}-{1 + (11 * k) % 28:02d}T{(5 * k) % 24:02d}:"
           f"{(13 * k) % 60:02d}:00Z") for k in range(41)]
MOON_UTC = ["1900-01-18T12:00:00Z", "1931-06-15T03:00:00Z"]


class Swiss:
    def __init__(self, ephe):
        self.lib = ctypes.CDLL("libswe.so.2")
        self.lib.swe_set_ephe_path(ephe.encode())
        # Delta T, precession, nutation, frame bias, two modes, sidereal time.
        self.lib.swe_set_astro_models(b"0,8,8,3,0,0,0,2", 0)
        self.lib.swe_calc.argtypes = [ctypes.c_double, ctypes.c_int, ctypes.c_int, ctypes.POINTER(ctypes.c_double),
                                      ctypes.c_char_p]
        self.lib.swe_azalt.argtypes = [ctypes.c_double, ctypes.c_int, ctypes.POINTER(ctypes.c_double), ctypes.c_double,
                                       ctypes.c_double, ctypes.POINTER(ctypes.c_double),
                                       ctypes.POINTER(ctypes.c_double)]
        self.lib.swe_set_topo.argtypes = [ctypes.c_double] * 3
        self.lib.swe_set_delta_t_userdef.argtypes = [ctypes.c_double]
        self.lib.swe_deltat.argtypes = [ctypes.c_double]
        self.lib.swe_deltat.restype = ctypes.c_double
        self.lib.swe_utc_to_jd.argtypes = [ctypes.c_int] * 5 + [ctypes.c_double, ctypes.c_int,
                                                                ctypes.POINTER(ctypes.c_double), ctypes.c_char_p]

    def calc(self, tt, body, flags, values=2):
        x, error = (ctypes.c_double * 6)(), ctypes.create_string_buffer(256)
        got = self.lib.swe_calc(tt, body, flags | SEFLG_SWIEPH | SEFLG_EQUATORIAL | SEFLG_RADIANS, x, error)
        if got < 0 or not got & SEFLG_SWIEPH:
            sys.exit(f"swe_calc: body {body} at JD {tt}: {error.value.decode() or 'not from the data files'}")
        return (x[0], x[1]) if values == 2 else numpy.array(x[:values])

    def geometric(self, tt, body, flags=0, values=3):
        """Barycentric (the Moon geocentric) geometric place, ICRS axes, AU."""
        return self.calc(tt, body, flags | SEFLG_XYZ | SEFLG_J2000 | SEFLG_ICRS | SEFLG_TRUEPOS, values)

    def iau_moon(self, tt, ut1, site):
        """The Moon's apparent place of date from a site by the IAU's reduction, with
        ERFA: light time from the barycentric Moon to the site, aberration in the site's
        barycentric velocity, IAU 2006/2000A."""
        npb = erfa.pnm06a(tt, 0.0)
        gast = erfa.gst06a(ut1, 0.0, tt, 0.0)
        fixed = numpy.array(erfa.gd2gc(1, math.radians(site[2]), math.radians(site[1]), site[3])) / erfa.DAU
        c, s = math.cos(gast), math.sin(gast)
        turn = 2 * math.pi * 1.00273781191135448
        of_date = numpy.array([fixed[0] * c - fixed[1] * s, fixed[0] * s + fixed[1] * c, fixed[2]])
        earth = self.geometric(tt, SE_EARTH, SEFLG_BARYCTR | SEFLG_SPEED, 6)
        place = earth[:3] + npb.T @ of_date
        velocity = earth[3:] + npb.T @ numpy.array([-turn * of_date[1], turn * of_date[0], 0.0])
        delay = 0.0
        for _ in range(4):
            moon = self.geometric(tt - delay, 1) + self.geometric(tt - delay, SE_EARTH, SEFLG_BARYCTR)
            delay = numpy.linalg.norm(moon - place) / SPEED_OF_LIGHT
        direction = (moon - place) / numpy.linalg.norm(moon - place)
        v = velocity / SPEED_OF_LIGHT
        ra, dec = erfa.c2s(npb @ erfa.ab(direction, v, 1.0, math.sqrt(1 - v @ v)))
        return erfa.anp(ra), dec

    def topocentric(self, site):
        self.lib.swe_set_topo(site[2], site[1], site[3])

    def azalt(self, ut1, site, ra, dec):
        """Geometric altitude, real-world azimuth (north through east), radians."""
        geo, xin, xaz = (ctypes.c_double * 3)(site[2], site[1], site[3]), (ctypes.c_double * 2)(
            math.degrees(ra), math.degrees(dec)), (ctypes.c_double * 3)()
        self.lib.swe_azalt(ut1, SE_EQU2HOR, geo, 0.0, 10.0, xin, xaz)
        return math.radians(xaz[0] + 180.0), math.radians(xaz[1])  # its azimuth runs from the south

    def utc(self, when):
        """(JD TT, JD UT1) of a UTC date, with the Swiss Ephemeris' own Delta T."""
        date, time = when.rstrip("Z").split("T")
        y, m, d = map(int, date.split("-"))
        hh, mm, ss = map(int, time.split(":"))
        out, error = (ctypes.c_double * 2)(), ctypes.create_string_buffer(256)
        if self.lib.swe_utc_to_jd(y, m, d, hh, mm, float(ss), SE_GREG_CAL, out, error) < 0:
            sys.exit(f"swe_utc_to_jd {when}: {error.value.decode()}")
        return out[0], out[1]


def host(requests):
    return skycheck.host(ARGS.wine_run, ARGS.exe, requests)


def places(requests):
    """The host's answers to place requests: per request, its bodies by name."""
    groups = []
    for answer in host(requests):
        if answer["kind"] == "sidereal":
            groups.append({})
        elif answer["kind"] == "object" and answer["name"] in BODIES:
            groups[-1][answer["name"]] = answer
    if len(groups) != len(requests):
        sys.exit(f"{len(groups)} places answered for {len(requests)} asked")
    return groups


def julian(when):
    date, time = when.rstrip("Z").split("T")
    y, m, d = map(int, date.split("-"))
    hh, mm, ss = map(int, time.split(":"))
    a = (14 - m) // 12
    yy, mm2 = y + 4800 - a, m + 12 * a - 3
    jdn = d + (153 * mm2 + 2) // 5 + 365 * yy + yy // 4 - yy // 100 + yy // 400 - 32045
    return jdn - 0.5 + (hh + mm / 60 + ss / 3600) / 24


def main():
    swiss = Swiss(ARGS.ephe)
    failures = []
    largest = Largest()
    cases = [(label, when, site) for label, when in CLOSE for site in SITES] + \
            [(label, when, SITES[k % len(SITES)]) for k, (label, when) in enumerate(SPREAD)]
    instants = sorted({when for _, when, _ in cases})
    scales = dict(zip(instants, host([f"timescales {when}" for when in instants])))
    for when, scale in scales.items():
        if not scale["from_ephemeris"]:
            failures.append(f"{when}: the host does not take its positions from the table")
    answers = places([f"place {when} {site[1]!r} {site[2]!r} {site[3]!r}" for _, when, site in cases])
    for (label, when, site), bodies in zip(cases, answers):
        scale = scales[when]
        utc = julian(when)
        tt, ut1 = utc + scale["tt_minus_utc"] / 86400, utc + scale["ut1_minus_utc"] / 86400
        swiss.lib.swe_set_delta_t_userdef((tt - ut1))
        swiss.topocentric(site)
        sun = swiss.calc(tt, BODIES["Sun"], SEFLG_TOPOCTR)
        for name, body in BODIES.items():
            answer = bodies.get(name)
            if answer is None or answer["status"] != 0:
                failures.append(f"{when}: om_FindObject gave no place for {name}")
                continue
            where = f"{when}, {label}, {site[0]}"
            ra, dec = swiss.calc(tt, body, SEFLG_J2000 | SEFLG_ICRS | SEFLG_NOABERR | SEFLG_NOGDEFL)
            largest.add((name, "RA/Dec J2000, geocentric"),
                        separation(answer["geocentric_ra"], answer["geocentric_dec"], ra, dec), where)
            ra, dec = swiss.calc(tt, body, SEFLG_TOPOCTR)
            if name != "Sun" and separation(ra, dec, *sun) < BEHIND_THE_SUN:
                print(f"  {name} at the Sun's disc at {when}: its apparent place not compared")
                continue
            if name == "Moon":
                largest.add(("Moon", "the IAU's reduction from the site"),
                            separation(answer["apparent_ra"], answer["apparent_dec"], *swiss.iau_moon(tt, ut1, site)),
                            where)
            largest.add((name, "RA/Dec apparent of date, from the site"),
                        separation(answer["apparent_ra"], answer["apparent_dec"], ra, dec), where)
            az, alt = swiss.azalt(ut1, site, ra, dec)
            largest.add((name, "altitude/azimuth"), separation(answer["az"], answer["alt"], az, alt), where)
    swiss.lib.swe_set_delta_t_userdef(SE_DELTAT_AUTOMATIC)

    # Delta T: the same UTC, each side with its own time scales.
    site = SITES[0]
    swiss.topocentric(site)
    for when, bodies in zip(MOON_UTC, places([f"place {when} {site[1]!r} {site[2]!r} {site[3]!r}" for when in MOON_UTC])):
        tt, _ = swiss.utc(when)
        ra, dec = swiss.calc(tt, BODIES["Moon"], SEFLG_TOPOCTR)
        difference = separation(bodies["Moon"]["apparent_ra"], bodies["Moon"]["apparent_dec"], ra, dec)
        print(f"  the Moon at {when} from {site[0]}, each side's own Delta T: {difference:.3f}\"")
        if difference > MOON_UTC_TOLERANCE:
            failures.append(f"the Moon at {when}: {difference:.3f}\" over {MOON_UTC_TOLERANCE}\"")
    # The years the table does not hold keep working, with Delta T of the right size.
    for when in ["1000-01-01T00:00:00Z", "1850-06-01T00:00:00Z", "2150-06-01T00:00:00Z", "3000-12-31T00:00:00Z"]:
        scale = host([f"timescales {when}"])[0]
        bodies = places([f"place {when} 51.4769 0 46"])[0]
        finite = all(math.isfinite(bodies[n][k]) for n in BODIES for k in ("ra", "dec", "az", "alt"))
        mine = scale["tt_minus_utc"] - scale["ut1_minus_utc"]
        theirs = swiss.lib.swe_deltat(julian(when)) * 86400
        print(f"  Delta T at {when[:10]}: {mine:8.1f} s (the Swiss Ephemeris' model {theirs:8.1f} s); "
              f"positions from {'the table' if scale['from_ephemeris'] else 'ERFA'}")
        if scale["from_ephemeris"] or not finite or len(bodies) != len(BODIES):
            failures.append(f"{when}: the fallback gave no places from ERFA")

    print(f"largest differences from the Swiss Ephemeris, arcseconds "
          f"({len(CLOSE)} close approaches x {len(SITES)} sites, {len(SPREAD)} instants over 1900-2100):")
    for name in BODIES:
        for kind in ("RA/Dec J2000, geocentric", "RA/Dec apparent of date, from the site", "altitude/azimuth",
                     "the IAU's reduction from the site"):
            if (name, kind) not in largest.values:
                continue
            value, where = largest.values[(name, kind)]
            limit = MOON_IAU_TOLERANCE if kind.startswith("the IAU") else TOLERANCE
            print(f"  {name:8s} {kind:40s} {value:7.4f}   ({where})")
            if value > limit:
                failures.append(f"{name}, {kind}: {value:.4f}\" over {limit}\" ({where})")
    for failure in failures:
        print("FAILED:", failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--ephe", required=True)
    ARGS = parser.parse_args()
    main()
