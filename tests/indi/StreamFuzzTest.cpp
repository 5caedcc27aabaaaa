// The stream adapter over a session recorded from the real simulator: whole, in
// random slices, and through many seeded random mutations, with memory checked.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "IndiModel.h"
#include "IndiTestHost.h"

namespace {

const char kDevice[] = "Telescope Simulator";

// Both tests share one string: the static's initialiser calls Control("record") and reads the file
// only on the first call. A file that can't be opened yields an empty string, which the size check
// at the start of each test turns into a failure.
std::string Recording() {
  static const std::string recording = [] {
    const std::string path = Control("record");
    std::ifstream file(path.c_str(), std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
  }();
  return recording;
}

IndiModel gModel;

// Feeds the bytes in the slices given (0: all at once); true without a fault.
bool Feed(const std::string& bytes, std::mt19937* slicer, std::string* fault = nullptr) {
  // The model is global and stays filled after return so that the caller can inspect it; resetting
  // it here keeps one run's properties out of the next.
  ModelReset(&gModel, kDevice);
  IndiStream stream;
  EXPECT_TRUE(StreamStart(&stream, &gModel));
  bool ok = true;
  for (size_t at = 0; ok && at < bytes.size();) {
    // Slices are 1 to 700 bytes and the last is cut to what remains: 1000 bytes with slices of 700
    // and 600 go in as 700 and 300. Empty input skips the loop and counts as accepted.
    const size_t slice = slicer ? 1 + (*slicer)() % 700 : bytes.size();
    const size_t count = slice < bytes.size() - at ? slice : bytes.size() - at;
    ok = StreamFeed(&stream, bytes.data() + at, static_cast<long>(count));
    at += count;
  }
  if (fault) *fault = stream.fFault;
  EXPECT_LE(ParserMemoryInUse(), kParserMemoryBudget);
  StreamStop(&stream);
  EXPECT_EQ(ParserMemoryInUse(), 0);
  return ok;
}

TEST(StreamFuzzTest, TheRecordedSessionReadsTheSameWholeAndInAnySlices) {
  const std::string recording = Recording();
  ASSERT_GT(recording.size(), 10000u);
  std::string fault;
  ASSERT_TRUE(Feed(recording, nullptr, &fault)) << fault;
  ASSERT_EQ(SwitchState(&gModel, "CONNECTION", "CONNECT"), 1);
  const IndiElement* ra = FindElement(FindProperty(&gModel, "EQUATORIAL_EOD_COORD"), "RA");
  ASSERT_NE(ra, nullptr);
  // Copied as a number because each later Feed resets the model that was searched.
  const double wholeRa = ra->fNumber;
  ASSERT_GT(gModel.fDeviceCount, 0);
  EXPECT_EQ(gModel.fDevices[0].fInterfaces & 1, 1);
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 slicer(seed);
    ASSERT_TRUE(Feed(recording, &slicer));
    EXPECT_EQ(FindElement(FindProperty(&gModel, "EQUATORIAL_EOD_COORD"), "RA")->fNumber, wholeRa);
  }
}

TEST(StreamFuzzTest, RandomMutationsNeverOverrunTheModelOrTheMemoryBudget) {
  const std::string recording = Recording();
  ASSERT_FALSE(recording.empty());
  // The literal is split after \xff because a hex escape takes in all hex digits that follow, here
  // "abc123". The embedded zero is a piece like the others, so the length comes from sizeof less
  // the final terminator, 21 pieces in all.
  const char kPieces[] = "<>/=\"'&;: \n\x00\xff" "abc123.-";
  std::mt19937 random(20261222);
  int faults = 0;
  const int kMutants = 2000;
  for (int i = 0; i < kMutants; ++i) {
    std::string mutant = recording;
    const int edits = 1 + static_cast<int>(random() % 8);
    // An erase or a truncation at 0 can empty the mutant, and the modulo by its size would then
    // divide by zero.
    for (int e = 0; e < edits && !mutant.empty(); ++e) {
      const size_t at = random() % mutant.size();
      switch (random() % 5) {
        case 0: mutant[at] = static_cast<char>(random()); break;                        // flip a byte
        case 1: mutant[at] = kPieces[random() % (sizeof kPieces - 1)]; break;           // a markup byte
        case 2: mutant.erase(at, 1 + random() % 64); break;                             // drop a run
        case 3: mutant.insert(at, mutant.substr(random() % mutant.size(), 1 + random() % 200)); break;  // repeat a run
        case 4: mutant.resize(at); break;                                               // truncate
      }
    }
    std::mt19937 slicer(static_cast<unsigned>(i));
    if (!Feed(mutant, &slicer)) ++faults;
    // The limits are checked after a fault too, when the model holds whatever was read before it.
    for (int p = 0; p < gModel.fPropertyCount; ++p) {
      const IndiProperty& property = gModel.fProperties[p];
      if (!property.fInUse) continue;
      ASSERT_LE(property.fElementCount, kIndiMaxElements);
      ASSERT_EQ(std::string(property.fDevice), kDevice);
    }
    ASSERT_LE(gModel.fDeviceCount, kIndiMaxDevices);
  }
  // Most mutations break the XML; some must not (a changed digit, a cut at the end).
  EXPECT_GT(faults, kMutants / 4);
  EXPECT_LT(faults, kMutants);
}

}  // namespace
