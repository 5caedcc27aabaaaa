// Benchmark of the sky's om_FindObject: one call for a planet and for the Moon with the
// positions from the ephemeris table (a date within 1900-2100) beside the same call on
// ERFA's theories (a date outside, where the host falls back to them: the path the
// table replaced), interleaved; each row is the median repetition by ratio.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "PerformanceClock.h"
#include "SkyModel.h"

namespace {

const int kRepetitions = 31;
static_assert(kRepetitions % 2 == 1, "a median repetition");
const long kCalls = 2000;

struct Model {
  SkyModel model;
  explicit Model(const char* date) {
    sky::Instant when;
    std::string error;
    sky::ParseInstant(date, &when, &error);
    model.SetDate(when);
    model.advancing = false;
  }
  // Nanoseconds a call.
  double Time(const std::string& name) {
    const std::string text = std::string(1, static_cast<char>(name.size())) + name, none(1, '\0');
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const auto* category = reinterpret_cast<const unsigned char*>(none.data());
    PSelection selection;
    const long long start = Now();
    for (long i = 0; i < kCalls; ++i) model.om_FindObject(SkyModel::kHostWindow, bytes, category, &selection, 0, 0, 0, 0);
    return Seconds(Now() - start) / kCalls * 1e9;
  }
};

}  // namespace

int main() {
  Model table("2026-12-22T00:00:00Z"), theories("2150-12-22T00:00:00Z");
  std::printf("| om_FindObject, one call                | table, ns | ERFA, ns | ratio | target         |\n");
  std::printf("|---|---|---|---|---|\n");
  for (const char* name : {"Saturn", "Moon"}) {
    table.Time(name), theories.Time(name);  // warm
    std::vector<double> tables, erfas, ratios;
    for (int r = 0; r < kRepetitions; ++r) {
      tables.push_back(table.Time(name));
      erfas.push_back(theories.Time(name));
      ratios.push_back(tables.back() / erfas.back());
    }
    std::vector<int> order(kRepetitions);
    for (int i = 0; i < kRepetitions; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](int a, int b) { return ratios[a] < ratios[b]; });
    const int median = order[kRepetitions / 2];
    std::printf("| %-38s | %9.0f | %8.0f | %5.2f | <= 1.0: %-6s |\n", (std::string(name) + ", from a site").c_str(),
                tables[median], erfas[median], ratios[median], ratios[median] <= 1.0 ? "met" : "MISSED");
  }
  return 0;
}
