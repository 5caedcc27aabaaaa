// Writes the host's ephemeris table (see EphemerisTable.h) from the Swiss Ephemeris data
// files: for each body, segments of a fixed length over the span, each coordinate a
// Chebyshev series fitted at the Chebyshev nodes. A build-time program: it links the
// Swiss Ephemeris (AGPL) natively and nothing of it reaches the host.
//
// usage: make_ephemeris EPHEMERIS_FOLDER OUTPUT.cpp
#include <swephexp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const int kLeadingTerms = 4;  // as in EphemerisTable.h
const double kEarthMoonMassRatio = 81.3005690741906;  // DE430/DE431
// 1899-12-04 to 2101-10-02 (TT): the years 1900 to 2100 with room for light time.
const double kFirstDay = 2414992.5, kSpanDays = 73728.0;

// Segment length and terms per body, the largest that keep the fit within a few
// metres for the Moon and about a kilometre for the rest (the data's own noise),
// a few thousandths of an arcsecond at each body's closest approach to the Earth.
struct Layout {
  const char* name;
  int body;  // the Swiss Ephemeris' number; -1 the Earth-Moon barycentre
  double days;
  int terms;
};
const Layout kLayouts[] = {
    {"Sun", SE_SUN, 128, 12},       {"Mercury", SE_MERCURY, 32, 16}, {"Venus", SE_VENUS, 64, 14},
    {"Earth-Moon barycentre", -1, 64, 14}, {"Moon", SE_MOON, 16, 18}, {"Mars", SE_MARS, 128, 14},
    {"Jupiter", SE_JUPITER, 256, 12}, {"Saturn", SE_SATURN, 512, 12}, {"Uranus", SE_URANUS, 1024, 12},
    {"Neptune", SE_NEPTUNE, 1024, 10},
};

// Geometric positions on the ICRS axes: barycentric, the Moon geocentric.
void Position(int body, double tt, double out[3]) {
  if (body == -1) {
    double earth[3], moon[3];
    Position(SE_EARTH, tt, earth);
    Position(SE_MOON, tt, moon);
    for (int k = 0; k < 3; ++k) out[k] = earth[k] + moon[k] / (1.0 + kEarthMoonMassRatio);
    return;
  }
  int flags = SEFLG_SWIEPH | SEFLG_J2000 | SEFLG_ICRS | SEFLG_XYZ | SEFLG_EQUATORIAL | SEFLG_TRUEPOS |
              SEFLG_NOABERR | SEFLG_NOGDEFL;
  if (body != SE_MOON) flags |= SEFLG_BARYCTR;
  char error[AS_MAXCH] = "";
  double x[6];
  const int got = swe_calc(tt, body, flags, x, error);
  // Anything but the data files (a fallback to the analytical theory) is a failure.
  if (got < 0 || (got & SEFLG_SWIEPH) == 0) {
    std::fprintf(stderr, "make_ephemeris: body %d at JD %.1f: %s\n", body, tt, error[0] ? error : "not from the files");
    std::exit(1);
  }
  for (int k = 0; k < 3; ++k) out[k] = x[k];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_ephemeris EPHEMERIS_FOLDER OUTPUT.cpp\n");
    return 2;
  }
  swe_set_ephe_path(argv[1]);
  const std::string temporary = std::string(argv[2]) + ".part";
  std::FILE* out = std::fopen(temporary.c_str(), "w");
  if (!out) {
    std::perror(temporary.c_str());
    return 1;
  }
  std::fprintf(out, "// Generated at build time by host/sky/make_ephemeris.cpp from the Swiss Ephemeris\n"
                    "// data files in %s; do not edit.\n#include \"EphemerisTable.h\"\n\nnamespace sky {\nnamespace {\n",
               argv[1]);
  unsigned long bytes = 0;
  std::string series;
  for (const Layout& layout : kLayouts) {
    const int n = layout.terms, segments = static_cast<int>(std::ceil(kSpanDays / layout.days));
    std::vector<double> leading, values(3 * n);
    std::vector<float> trailing;
    for (int s = 0; s < segments; ++s) {
      const double start = kFirstDay + s * layout.days;
      for (int k = 0; k < n; ++k) {
        const double x = std::cos(M_PI * (k + 0.5) / n);
        double p[3];
        Position(layout.body, start + (x + 1.0) / 2.0 * layout.days, p);
        for (int c = 0; c < 3; ++c) values[c * n + k] = p[c];
      }
      for (int c = 0; c < 3; ++c) {
        for (int j = 0; j < n; ++j) {
          double sum = 0.0;
          for (int k = 0; k < n; ++k) sum += values[c * n + k] * std::cos(M_PI * j * (k + 0.5) / n);
          const double coefficient = sum * (j == 0 ? 1.0 : 2.0) / n;
          if (j < kLeadingTerms) leading.push_back(coefficient);
          else trailing.push_back(static_cast<float>(coefficient));
        }
      }
    }
    const std::string id = std::to_string(&layout - kLayouts);
    std::fprintf(out, "// %s: %d segments of %g days, %d terms\nconst double kLeading%s[] = {\n", layout.name,
                 segments, layout.days, n, id.c_str());
    for (size_t i = 0; i < leading.size(); ++i) std::fprintf(out, "%a,%s", leading[i], i % 4 == 3 ? "\n" : "");
    std::fprintf(out, "};\nconst float kTrailing%s[] = {\n", id.c_str());
    for (size_t i = 0; i < trailing.size(); ++i)
      std::fprintf(out, "%af,%s", static_cast<double>(trailing[i]), i % 6 == 5 ? "\n" : "");
    std::fprintf(out, "};\n");
    bytes += leading.size() * sizeof(double) + trailing.size() * sizeof(float);
    char line[160];
    std::snprintf(line, sizeof line, "    {%.1f, %.1f, %d, %d, kLeading%s, kTrailing%s},\n", kFirstDay, layout.days,
                  segments, n, id.c_str(), id.c_str());
    series += line;
  }
  std::fprintf(out, "}  // namespace\n\nconst EphemerisSeries kEphemeris[kEphemerisBodies] = {\n%s};\n", series.c_str());
  std::fprintf(out, "const double kEarthMoonMassRatio = %a;\nconst unsigned long kEphemerisBytes = %luul;\n\n}  // namespace sky\n",
               kEarthMoonMassRatio, bytes);
  swe_close();
  if (std::fclose(out) != 0 || std::rename(temporary.c_str(), argv[2]) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  std::printf("ephemeris table: %lu bytes\n", bytes);
  return 0;
}
