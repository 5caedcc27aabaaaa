"""What the sky checks share: the angle between two directions, the host's answers
from sky_places.exe, and the largest difference of each kind."""
import argparse
import json
import math
import subprocess
import sys

ARCSEC = math.pi / 180 / 3600


def separation(ra1, dec1, ra2, dec2):
    """Angle between two directions (radians in), arcseconds."""
    c = math.sin(dec1) * math.sin(dec2) + math.cos(dec1) * math.cos(dec2) * math.cos(ra1 - ra2)
    s = math.hypot(math.cos(dec2) * math.sin(ra1 - ra2),
                   math.cos(dec1) * math.sin(dec2) - math.sin(dec1) * math.cos(dec2) * math.cos(ra1 - ra2))
    return math.atan2(s, c) / ARCSEC


def arguments(*more):
    """--wine-run and --exe, and the further required options named."""
    parser = argparse.ArgumentParser()
    for option in ("--wine-run", "--exe") + more:
        parser.add_argument(option, required=True)
    return parser.parse_args()


class Tally:
    """The largest difference seen, and a failure for each past the tolerance."""

    def __init__(self, tolerance):
        self.tolerance, self.largest, self.failures = tolerance, 0.0, []

    def add(self, difference, failure):
        self.largest = max(self.largest, difference if math.isfinite(difference) else math.inf)
        if not difference <= self.tolerance:
            self.failures.append(failure)


def finish(failures):
    """Exits with the failures, one a line, if there are any."""
    if failures:
        sys.exit("\n".join(failures))


def host(wine_run, exe, requests):
    """sky_places.exe's JSON answers to the requests, one a line."""
    result = subprocess.run(["bash", wine_run, exe], input="".join(line + "\n" for line in requests),
                            capture_output=True, text=True, timeout=100)
    if result.returncode != 0:
        sys.exit(f"sky_places.exe failed ({result.returncode}): {result.stderr}")
    return [json.loads(line) for line in result.stdout.splitlines() if line.startswith("{")]


class Largest:
    def __init__(self):
        self.values = {}

    def add(self, what, value, where):
        if what not in self.values or value > self.values[what][0]:
            self.values[what] = (value, where)
