#!/usr/bin/env python3
"""When the reference host says an object next rises, crosses the meridian and sets,
against python3-ephem's own search (its rising and setting of the upper limb of the
Sun and the Moon, the standard 34' of refraction at the horizon and no other): the
Sun, the Moon, Jupiter, Arcturus and Sirius from Greenwich and from 33.9 S 18.4 E,
and a star that never sets or never rises there.

usage: check_passages.py --wine-run scripts/wine-run --exe sky_places.exe
"""
import sys

import ephem

import skycheck

TOLERANCE = 10.0  # seconds: ephem's own theories and Delta T (3 s at most in one run)
WHEN = "2026-12-22T00:00:00Z"
SITES = [(51.4769, 0.0, 46.0), (-33.9, 18.4, 10.0)]
BODIES = {"Sun": ephem.Sun, "Moon": ephem.Moon, "Jupiter": ephem.Jupiter}
STARS = ["Arcturus", "Sirius", "Polaris", "Acrux"]  # Polaris never sets at Greenwich, never rises at the Cape


def ephem_passage(name, site):
    observer = ephem.Observer()
    observer.lat, observer.lon, observer.elevation = str(site[0]), str(site[1]), site[2]
    observer.date = ephem.Date(WHEN.replace("T", " ").rstrip("Z"))
    observer.pressure = 0
    observer.horizon = "-0:34"
    body = BODIES[name]() if name in BODIES else ephem.star(name)
    times = {"transit": observer.next_transit(body)}
    try:
        times["rise"], times["set"] = observer.next_rising(body), observer.next_setting(body)
    except ephem.AlwaysUpError:
        times["always_up"] = True
    except ephem.NeverUpError:
        times["never_up"] = True
    return {k: (float(v) + 2415020.0 if not isinstance(v, bool) else v) for k, v in times.items()}


def main():
    cases = [(name, site) for name in list(BODIES) + STARS for site in SITES]
    answers = skycheck.host(ARGS.wine_run, ARGS.exe,
                            [f"passage {WHEN} {site[0]} {site[1]} {site[2]} {name}" for name, site in cases])
    if len(answers) != len(cases):
        sys.exit(f"{len(answers)} answers for {len(cases)} cases")
    failures, tally = [], skycheck.Tally(TOLERANCE)
    for (name, site), answer in zip(cases, answers):
        want = ephem_passage(name, site)
        where = f"{name} from {site[0]}, {site[1]}"
        for flag in ("always_up", "never_up"):
            if answer[flag] != want.get(flag, False):
                failures.append(f"{where}: {flag} {answer[flag]}, ephem {want.get(flag, False)}")
        for event in ("rise", "transit", "set"):
            if event not in want or (event != "transit" and (answer["always_up"] or answer["never_up"])):
                continue
            difference = abs(answer[event] - want[event]) * 86400.0
            print(f"{where:28} {event:8} {difference:6.1f} s")
            tally.add(difference, f"{where}, {event}: {difference:.1f} s from ephem's (allowed {TOLERANCE:.0f} s)")
    print(f"largest difference {tally.largest:.1f} s")
    skycheck.finish(failures + tally.failures)


if __name__ == "__main__":
    ARGS = skycheck.arguments()
    main()
