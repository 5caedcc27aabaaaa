// The text is read in two steps: into parts (a number with its sign, its mark and
// whether a colon joins it to the one before), then the parts into two angles. Where
// the first angle ends is told by a comma, a sign, a mark of whole units, a part after
// seconds or after a decimal point, or the end of a group of colons; plain numbers with
// none of these split in half. Anything that could be read two ways is refused rather
// than guessed: a slew to a misread place is worse than a second try.
#include "TypedPlace.h"

#include "Angles.h"
#include "Text.h"

namespace {

enum Mark : unsigned char { kNoMark, kHours, kDegrees, kMinutes, kSeconds };

struct Part {
  double fValue;
  signed char fSign;  // 0 when none was typed
  Mark fMark;
  unsigned char fDecimals;  // typed with a point
  unsigned char fJoined;    // a colon before it
  unsigned char fAfterComma;
};

const int kMaxParts = 8;

// The marks people type, UTF-8; the longer ones first where one starts another.
struct MarkText {
  const char* fText;
  Mark fMark;
};
const MarkText kMarks[] = {
    {"h", kHours},        {"H", kHours},       {"d", kDegrees},      {"D", kDegrees},      {"\xC2\xB0", kDegrees},
    {"\xC2\xBA", kDegrees},  // the ordinal mark that stands in for a degree
    {"''", kSeconds},     {"m", kMinutes},     {"M", kMinutes},      {"'", kMinutes},      {"\xE2\x80\xB2", kMinutes},
    {"s", kSeconds},      {"S", kSeconds},     {"\"", kSeconds},     {"\xE2\x80\xB3", kSeconds},
};

bool StartsWith(const char* inText, const char* inStart) {
  while (*inStart && *inText == *inStart) ++inText, ++inStart;
  return !*inStart;
}

struct Reading {
  Part fParts[kMaxParts];
  int fCount;
  int fCommas;
  const char* fProblem;  // a static text, or null
  char fBad[8];          // the character that could not be read, when not empty
};

bool IsDigitOrPoint(char inC) { return (inC >= '0' && inC <= '9') || inC == '.'; }

// One UTF-8 character of inText into outBad, for the message.
void NoteBad(const char* inText, Reading* ioReading) {
  int length = 1;
  while (length < 4 && (static_cast<unsigned char>(inText[length]) & 0xC0) == 0x80) ++length;
  CopyBounded(ioReading->fBad, inText, length + 1);
  ioReading->fProblem = "\" cannot be read";
}

void ReadParts(const char* inText, Reading* outReading) {
  *outReading = Reading{};
  signed char sign = 0;
  bool colon = false, comma = false;
  for (const char* c = inText; *c && !outReading->fProblem;) {
    if (IsTextSpace(*c)) {
      ++c;
    } else if (*c == ',' || *c == ';') {
      ++outReading->fCommas;
      comma = true;
      ++c;
    } else if (*c == ':') {
      if (!outReading->fCount || colon) outReading->fProblem = "a colon stands between two numbers";
      colon = true;
      ++c;
    } else if (*c == '+' || *c == '-' || StartsWith(c, "\xE2\x88\x92")) {  // the minus sign too
      if (sign || colon) outReading->fProblem = "a sign stands before a number";
      sign = *c == '+' ? 1 : -1;
      c += *c == '+' || *c == '-' ? 1 : 3;
    } else if (IsDigitOrPoint(*c)) {
      if (outReading->fCount == kMaxParts) {
        outReading->fProblem = "more than two angles";
        break;
      }
      const char* start = c;
      double value = 0;
      // Left where the number ends, or where it cannot start; a second point ("1.5.2") is bad.
      if (!ReadUnsignedDecimal(&c, &value) || IsDigitOrPoint(*c)) {
        NoteBad(c, outReading);
        break;
      }
      bool decimals = false;
      for (const char* d = start; d < c; ++d) decimals = decimals || *d == '.';
      outReading->fParts[outReading->fCount++] = Part{value, sign, kNoMark, decimals, colon, comma};
      sign = 0;
      colon = comma = false;
    } else {
      const MarkText* mark = nullptr;
      for (const MarkText& m : kMarks) {
        if (!mark && StartsWith(c, m.fText)) mark = &m;
      }
      Part* last = outReading->fCount ? &outReading->fParts[outReading->fCount - 1] : nullptr;
      if (!mark || !last || last->fMark != kNoMark || sign || colon) {
        NoteBad(c, outReading);
        break;
      }
      last->fMark = mark->fMark;
      for (const char* m = mark->fText; *m; ++m) ++c;
    }
  }
  if (!outReading->fProblem && (sign || colon)) outReading->fProblem = "a sign or colon ends the text";
}

// Whether inParts[i] begins the second angle.
bool BeginsAngle(const Part* inParts, int i) {
  const Part& part = inParts[i];
  const Part& before = inParts[i - 1];
  if (part.fAfterComma || part.fSign || part.fMark == kHours || part.fMark == kDegrees) return true;
  if (before.fMark == kSeconds || before.fDecimals) return true;
  // "5:35:17 5:23:28": a colon group ends where a part is not joined to it.
  return !part.fJoined && before.fJoined;
}

struct Angle {
  const char* fName;  // "RA", "Dec", "Alt", "Az"
  bool fHours;        // a plain number is hours
  double fLowest, fHighest;  // degrees; fHighest itself excluded when fOpenTop
  bool fOpenTop;
};

void AppendDegrees(BoundedText* ioText, double inDegrees) {
  TextAppendFixed(ioText, inDegrees, 0);
  TextAppend(ioText, "\xC2\xB0");
}

// The angle of inCount parts, in radians; false with the message in ioProblem.
bool ReadAngle(const Part* inParts, int inCount, const Angle& inAngle, double* outRadians, BoundedText* ioProblem) {
  TextAppend(ioProblem, inAngle.fName);
  if (inCount > 3) return TextAppend(ioProblem, " has more than three parts"), false;
  double value = 0, scale = 1;
  Mark whole = kNoMark;
  for (int i = 0; i < inCount; ++i) {
    const Part& part = inParts[i];
    static const Mark kPlace[3] = {kNoMark, kMinutes, kSeconds};
    const bool placed = i == 0 ? part.fMark != kMinutes && part.fMark != kSeconds : part.fMark == kNoMark || part.fMark == kPlace[i];
    if (!placed) return TextAppend(ioProblem, "'s minutes and seconds are out of order"), false;
    if (i && part.fSign) return TextAppend(ioProblem, " has a sign inside it"), false;
    if (i && part.fValue >= 60) return TextAppend(ioProblem, "'s minutes and seconds must be below 60"), false;
    if (part.fDecimals && i + 1 < inCount) return TextAppend(ioProblem, " has decimals before its last part"), false;
    if (i == 0) whole = part.fMark;
    value += part.fValue / scale;
    scale *= 60;
  }
  if (whole == kHours && !inAngle.fHours) return TextAppend(ioProblem, " is in degrees, not hours"), false;
  const bool hours = inAngle.fHours && whole != kDegrees;
  double degrees = (inParts[0].fSign < 0 ? -value : value) * (hours ? 15.0 : 1.0);
  const bool below = degrees < inAngle.fLowest;
  const bool above = inAngle.fOpenTop ? degrees >= inAngle.fHighest : degrees > inAngle.fHighest;
  if (below || above) {
    if (inAngle.fHours) {
      TextAppend(ioProblem, " must be from 0h to below 24h");
      // Degrees typed without their mark, most likely.
      if (hours && whole == kNoMark && !below && value < 360.0) TextAppend(ioProblem, " (for degrees, add d: 83.82d)");
      return false;
    }
    TextAppend(ioProblem, inAngle.fOpenTop ? " must be from " : " must be between ");
    AppendDegrees(ioProblem, inAngle.fLowest);
    TextAppend(ioProblem, inAngle.fOpenTop ? " to below " : " and +");
    AppendDegrees(ioProblem, inAngle.fHighest);
    return false;
  }
  if (inAngle.fHours && degrees >= 360.0) degrees = 0.0;  // 23h59m59.9999s rounds over
  *outRadians = degrees * kRadiansPerDegree;
  return true;
}

const Angle kAngles[2][2] = {
    {{"RA", true, 0, 360, true}, {"Dec", false, -90, 90, false}},
    {{"Alt", false, -90, 90, false}, {"Az", false, 0, 360, true}},
};

}  // namespace

bool ParseTypedPlace(const char* inText, TypedAxes inAxes, double* outFirst, double* outSecond, char* outProblem,
                     int inProblemSize) {
  const Angle* angles = kAngles[inAxes == kTypedAltAz];
  BoundedText problem;
  TextClear(&problem);
  Reading reading;
  ReadParts(inText, &reading);
  int split = 0;
  if (!reading.fProblem) {
    for (int i = 1; i < reading.fCount; ++i) {
      if (!BeginsAngle(reading.fParts, i)) continue;
      if (split) {
        reading.fProblem = "more than two angles";
        break;
      }
      split = i;
    }
  }
  // Plain numbers, none telling where the first angle ends: half each, when even.
  bool plain = reading.fCount > 1 && !split;
  for (int i = 0; i < reading.fCount; ++i) plain = plain && reading.fParts[i].fMark == kNoMark && !reading.fParts[i].fJoined;
  if (plain && reading.fCount % 2 == 0) split = reading.fCount / 2;
  if (reading.fCommas > 1) reading.fProblem = "more than one comma (a decimal point is a point)";
  if (!reading.fProblem && !reading.fCount) reading.fProblem = "nothing typed";
  if (!reading.fProblem && plain && !split) reading.fProblem = "unclear where the first angle ends: put a comma after it";
  if (!reading.fProblem && !split) reading.fProblem = "only one angle";
  if (reading.fProblem) {
    if (reading.fBad[0]) {
      TextAppend(&problem, "\"");
      TextAppend(&problem, reading.fBad);
    }
    TextAppend(&problem, reading.fProblem);
    TextAppend(&problem, inAxes == kTypedAltAz ? "; type Alt then Az, as 45 180 or 45\xC2\xB0 30', 180\xC2\xB0"
                                               : "; type RA then Dec, as 5h35m17s -5\xC2\xB0" "23' or 5.588 -5.39");
    CopyBounded(outProblem, problem.fText, inProblemSize);
    return false;
  }
  double first = 0, second = 0;
  if (!ReadAngle(reading.fParts, split, angles[0], &first, &problem) ||
      (TextClear(&problem), !ReadAngle(reading.fParts + split, reading.fCount - split, angles[1], &second, &problem))) {
    CopyBounded(outProblem, problem.fText, inProblemSize);
    return false;
  }
  *outFirst = first;
  *outSecond = second;
  if (inProblemSize > 0) outProblem[0] = 0;
  return true;
}
