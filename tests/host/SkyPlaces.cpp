// The sky as the reference host answers it, for the independent check
// (check_sky.py, check_sky_swiss.py): reads requests on standard input, one a line,
// and answers each with JSON lines.
//
//   timescales WHEN            TT - UTC and UT1 - UTC in seconds, and where the
//                              positions come from
//   place WHEN LAT LON ELEVATION [DUT1]
//                              every catalogue object through om_FindObject, from the
//                              site (window 1) and from the Earth's centre (window 2),
//                              the apparent places of date, and the local sidereal time
//   constellation RA DEC       the constellation of a J2000 direction (degrees)
//   passage WHEN LAT LON ELEVATION NAME...
//                              the object's next rising, transit and setting (UTC
//                              Julian dates) at the site
//   find WHEN LAT LON ELEVATION NAME...
//                              one object through om_FindObject from the site: its
//                              name, place and horizon place, and TT and UT1
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "SkyModel.h"

namespace {

using sky::kDegree;

std::string Str(const unsigned char* field) { return std::string(reinterpret_cast<const char*>(field + 1), field[0]); }

std::string Text(const std::string& text) { return std::string(1, static_cast<char>(text.size())) + text; }
const unsigned char* Bytes(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

void Place(const sky::Instant& when, const sky::Site& site) {
  SkyModel model;
  model.SetDate(when);
  model.advancing = false;
  model.SetSite(site);
  const sky::Sky now(when);
  unsigned long centre = 0;
  model.om_NewWindow(&centre);
  model.om_GotoFixedLocation(centre);
  double longitude = 0, latitude = 0, distance = 0;
  sky::CartesianToSpherical(now.Heliocentric(*sky::FindCatalogueObject("Earth")), &longitude, &latitude, &distance);
  model.om_SetViewerLocation(centre, latitude, longitude, distance, 0);
  const sky::Viewer viewer = model.Window(SkyModel::kHostWindow)->viewer;
  std::printf("{\"kind\": \"sidereal\", \"last\": %.12f}\n", now.LocalSidereal(viewer));
  for (int i = 0; i < sky::kCatalogueCount; ++i) {
    const sky::CatalogueObject& object = sky::kCatalogue[i];
    if (object.body == sky::Body::kEarth) continue;
    PSelection there = {}, geocentric = {};
    const std::string name = Text(object.name), none = Text("");
    const long status = model.om_FindObject(SkyModel::kHostWindow, Bytes(name), Bytes(none), &there, 0, 0, 0, 0) |
                        model.om_FindObject(centre, Bytes(name), Bytes(none), &geocentric, 0, 0, 0, 0);
    const sky::Place place = now.Look(object, viewer);
    std::printf(
        "{\"kind\": \"object\", \"name\": \"%s\", \"status\": %ld, \"solar_system\": %s, "
        "\"ra\": %.12f, \"dec\": %.12f, \"az\": %.12f, \"alt\": %.12f, \"constellation\": \"%s\", "
        "\"geocentric_ra\": %.12f, \"geocentric_dec\": %.12f, \"geocentric_constellation\": \"%s\", "
        "\"apparent_ra\": %.12f, \"apparent_dec\": %.12f, \"magnitude\": %.6f, \"size\": %.12f, "
        "\"catalogue_ra\": %.12f, \"catalogue_dec\": %.12f, \"pm_ra\": %.6f, \"pm_dec\": %.6f}\n",
        object.name, status, object.solarSystem() ? "true" : "false", there.fRightAscension, there.fDeclination,
        there.fAz, there.fAlt, Str(there.fConstellationName).c_str(), geocentric.fRightAscension,
        geocentric.fDeclination, Str(geocentric.fConstellationName).c_str(), place.apparentRA, place.apparentDec,
        there.fMagnitude, there.fAngularSize, object.ra, object.dec, object.pmRA, object.pmDec);
  }
}

void Find(const sky::Instant& when, const sky::Site& site, const std::string& name) {
  SkyModel model;
  model.SetDate(when);
  model.advancing = false;
  model.SetSite(site);
  const sky::Sky now(when);
  PSelection found = {};
  const std::string text = Text(name), none = Text("");
  const long status = model.om_FindObject(SkyModel::kHostWindow, Bytes(text), Bytes(none), &found, 0, 0, 0, 0);
  std::printf("{\"kind\": \"found\", \"status\": %ld, \"name\": \"%s\", \"ra\": %.12f, \"dec\": %.12f, "
              "\"az\": %.12f, \"alt\": %.12f, \"tt\": %.12f, \"ut1\": %.12f}\n",
              status, Str(found.fObjectName).c_str(), found.fRightAscension, found.fDeclination, found.fAz, found.fAlt,
              now.TerrestrialTime(), now.UniversalTime());
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string request, date, error;
    words >> request;
    if (request == "constellation") {
      double ra = 0, dec = 0;
      words >> ra >> dec;
      std::printf("{\"kind\": \"constellation\", \"abbreviation\": \"%s\"}\n",
                  sky::ConstellationAt(ra * kDegree, dec * kDegree).abbreviation);
      continue;
    }
    words >> date;
    sky::Instant when;
    if (!sky::ParseInstant(date, &when, &error)) {
      std::printf("{\"kind\": \"error\", \"error\": \"%s\"}\n", date.c_str());
      continue;
    }
    if (request == "timescales") {
      const sky::Sky now(when);
      std::printf("{\"kind\": \"timescales\", \"tt_minus_utc\": %.9f, \"ut1_minus_utc\": %.9f, "
                  "\"from_ephemeris\": %s}\n",
                  ((now.TerrestrialTime() - when.utc1) - when.utc2) * 86400.0,
                  now.Ut1MinusUtc(),
                  sky::FromEphemeris(when) ? "true" : "false");
    } else if (request == "passage") {
      sky::Site site;
      words >> site.latitude >> site.longitude >> site.elevation;
      std::string name, word;
      while (words >> word) name += (name.empty() ? "" : " ") + word;
      const sky::CatalogueObject* object = sky::FindCatalogueObject(name);
      const sky::Passage passage = object ? sky::NextPassage(when, *object, sky::ViewerAt(site)) : sky::Passage();
      std::printf("{\"kind\": \"passage\", \"found\": %s, \"always_up\": %s, \"never_up\": %s, "
                  "\"rise\": %.9f, \"transit\": %.9f, \"set\": %.9f}\n",
                  passage.found ? "true" : "false", passage.alwaysUp ? "true" : "false",
                  passage.neverUp ? "true" : "false", sky::UtcJulianDate(passage.rise),
                  sky::UtcJulianDate(passage.transit), sky::UtcJulianDate(passage.set));
    } else if (request == "find") {
      sky::Site site;
      words >> site.latitude >> site.longitude >> site.elevation;
      std::string name, word;
      while (words >> word) name += (name.empty() ? "" : " ") + word;
      Find(when, site, name);
    } else if (request == "place") {
      sky::Site site;
      words >> site.latitude >> site.longitude >> site.elevation;
      double dut1 = 0.0;
      if (words >> dut1) when.dut1 = dut1;
      Place(when, site);
    }
  }
  std::fflush(stdout);
  return 0;
}
