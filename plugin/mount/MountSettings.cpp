/*
 * Turns the saved text of the mount's settings into checked values in a MountSettings, and turns
 * changed values back into text for the user's file. Angles are degrees or arcminutes as text and
 * radians in memory, so every conversion between them happens here. LoadMountSettings fills the
 * [Server] values, each client's own block and the [Mount] section, and collects rejected text for
 * one notice. The Check functions return null for a good value, else a message, and then leave
 * their output untouched. Saving picks keys by bit and hands them to WriteKeys.
 */
#include "MountSettings.h"

#include "Angles.h"
#include "MountClients.h"
#include "MountStore.h"
#include "Text.h"

namespace {

const char kServerSection[] = "Server";
const char kMountSection[] = "Mount";
const int kFieldDecimals = 6;
// Both limits are also spelt out in CheckHorizonLimit's message, so a change here needs one there.
const double kLowestHorizonLimit = -30.0;  // degrees
const double kHighestHorizonLimit = 89.0;
// The eighth decimal of a degree of latitude is about a millimetre on the ground.
const int kSiteDecimals = 8;
const double kWidestFieldCircle = 600.0;  // arcminutes: a finder's field, not past it
// Entry i names the key of fCircleDiameters[i], and the label key below at the same i belongs to
// the same circle.
const char* const kCircleKeys[kFieldCircles] = {"FieldCircle1Arcminutes", "FieldCircle2Arcminutes",
                                                "FieldCircle3Arcminutes"};
const char* const kCircleLabelKeys[kFieldCircles] = {"FieldCircle1Label", "FieldCircle2Label", "FieldCircle3Label"};

// A number of the [Mount] section, or inDefault when missing or bad.
double MountNumber(const SettingsFiles& inFiles, const char* inKey, double inDefault) {
  char text[64];
  ReadKey(inFiles, kMountSection, inKey, "", text, sizeof text);
  double value = 0;
  // A bad number here gives its default without an entry in the notice. Ranges are not checked, so
  // a caller that needs one tests the result itself.
  return text[0] && ParseDecimal(text, &value) ? value : inDefault;
}

// False when the horizon limit saved (outLimitText) cannot be used and 0 is taken.
bool LoadMountSection(const SettingsFiles& inFiles, MountSettings* ioSettings, char* outLimitText, int inLimitSize) {
  double limit = 0;
  ReadKey(inFiles, kMountSection, "HorizonLimitDegrees", "", outLimitText, inLimitSize);
  // A missing key reads as empty text, which counts as a good limit of 0. Only text that is
  // present and unusable makes this false, and outLimitText then still holds it for the notice.
  const bool limitGood = CheckHorizonLimit(outLimitText, &limit) == nullptr;
  ioSettings->fHorizonLimit = limitGood ? limit : 0.0;
  ioSettings->fShowPanel = MountNumber(inFiles, "ShowPanelOnOpen", 1) != 0;
  ioSettings->fSendClockAndSite = MountNumber(inFiles, "SendClockAndSiteOnOpen", 1) != 0;
  ioSettings->fNightMode = MountNumber(inFiles, "NightMode", 0) != 0;
  ioSettings->fReverse[kAxisNorthSouth] = MountNumber(inFiles, "ReverseNorthSouth", 0) != 0;
  ioSettings->fReverse[kAxisEastWest] = MountNumber(inFiles, "ReverseEastWest", 0) != 0;
  // 1000 lies outside both ranges below, so one missing or bad coordinate is enough for no site:
  // latitude 48.1 without a longitude gives 1000 > 360, and fHasSite is 0.
  const double latitude = MountNumber(inFiles, "SiteLatitudeDegrees", 1000);
  const double longitude = MountNumber(inFiles, "SiteLongitudeDegrees", 1000);
  ioSettings->fHasSite = latitude >= -90 && latitude <= 90 && longitude >= -360 && longitude <= 360;
  ioSettings->fSiteLatitude = ioSettings->fHasSite ? latitude * kRadiansPerDegree : 0.0;
  ioSettings->fSiteLongitude = ioSettings->fHasSite ? longitude * kRadiansPerDegree : 0.0;
  ioSettings->fSiteElevationMetres = ioSettings->fHasSite ? MountNumber(inFiles, "SiteElevationMetres", 0) : 0.0;
  ioSettings->fCrossHair = MountNumber(inFiles, "CrossHair", 0) != 0;
  for (int i = 0; i < kFieldCircles; ++i) {
    char text[64];
    ReadKey(inFiles, kMountSection, kCircleKeys[i], "", text, sizeof text);
    // A rejected diameter is not written by the check, so it is set to 0, no circle, here; empty
    // text reaches 0 through the check itself.
    if (CheckFieldCircle(text, &ioSettings->fCircleDiameters[i])) ioSettings->fCircleDiameters[i] = 0.0;
    ReadKey(inFiles, kMountSection, kCircleLabelKeys[i], "", ioSettings->fCircleLabels[i],
            sizeof ioSettings->fCircleLabels[i]);
  }
  return limitGood;
}

}  // namespace

void LoadMountSettings(MountSettings* outSettings) {
  *outSettings = MountSettings{};
  const SettingsFiles& files = ReadSettingsFiles();
  BoundedText replaced;
  TextClear(&replaced);
  char protocol[32];
  ReadKey(files, kServerSection, "Protocol", "", protocol, sizeof protocol);
  // Set before the key is looked at, so that fClient points to a client even when the protocol is
  // missing or unknown.
  outSettings->fClient = &ClientAt(0);
  if (protocol[0]) {
    // A misspelt protocol is not quietly taken for another one.
    if (const MountClient* named = ClientWithId(protocol)) {
      outSettings->fClient = named;
    } else {
      NoteReplaced(&replaced, "Protocol", protocol);
    }
  }
  // Every client is loaded, not just the chosen one, since the dialog can switch protocol and
  // shows each client's page. Defaults go in first, so a field that fLoadSettings leaves alone
  // holds its default and not the zero bytes of the cleared struct.
  for (int c = 0; c < ClientCount(); ++c) {
    const MountClient& client = ClientAt(c);
    void* own = ClientSettingsOf(outSettings, client);
    client.fDefaultSettings(own);
    client.fLoadSettings(own, &replaced);
  }
  char field[64];
  ReadKey(files, kServerSection, "FieldOfViewDegrees", "", field, sizeof field);
  if (CheckFieldOfView(field, &outSettings->fFieldOfView)) {
    outSettings->fFieldOfView = 0.0;
    NoteReplaced(&replaced, "FieldOfViewDegrees", field);
  }
  char limit[64];
  // A limit that guards the mount is not dropped without a word.
  if (!LoadMountSection(files, outSettings, limit, sizeof limit)) NoteReplaced(&replaced, "HorizonLimitDegrees", limit);
  CopyBounded(outSettings->fReplaced, replaced.fText, sizeof outSettings->fReplaced);
}

// Groups are written in turn: the mount's keys, the reticle, then each client. A failure returns
// at once, and groups written before it are not taken back. The site has no bit here; only
// SaveMountSite writes it.
bool SaveMountSettings(const MountSettings* inSettings, const MountKeys& inKeys) {
  BoundedText field, horizon;
  FieldOfViewText(inSettings->fFieldOfView, &field);
  TextClear(&horizon);
  // One decimal is kept: a limit of 12.34 degrees is read back as 12.3 at the next load.
  TextAppendFixed(&horizon, inSettings->fHorizonLimit / kRadiansPerDegree, 1);
  const KeyOfSet keys[] = {
      {kKeyProtocol, {kServerSection, "Protocol", inSettings->fClient->fId}},
      {kKeyFieldOfView, {kServerSection, "FieldOfViewDegrees", field.fText}},
      {kKeyHorizonLimit, {kMountSection, "HorizonLimitDegrees", horizon.fText}},
      {kKeyShowPanel, {kMountSection, "ShowPanelOnOpen", inSettings->fShowPanel ? "1" : "0"}},
      {kKeySendClockAndSite, {kMountSection, "SendClockAndSiteOnOpen", inSettings->fSendClockAndSite ? "1" : "0"}},
      {kKeyNightMode, {kMountSection, "NightMode", inSettings->fNightMode ? "1" : "0"}},
      {kKeyReverseNorthSouth, {kMountSection, "ReverseNorthSouth", inSettings->fReverse[kAxisNorthSouth] ? "1" : "0"}},
      {kKeyReverseEastWest, {kMountSection, "ReverseEastWest", inSettings->fReverse[kAxisEastWest] ? "1" : "0"}},
  };
  if (inKeys.fMount && !WriteKeysOfSet(keys, sizeof keys / sizeof keys[0], inKeys.fMount)) return false;
  // One bit stands for seven keys, so the reticle has no row in the table above and is built here.
  if (inKeys.fMount & kKeyReticle) {
    BoundedText circles[kFieldCircles];
    KeyValue reticle[1 + 2 * kFieldCircles] = {{kMountSection, "CrossHair", inSettings->fCrossHair ? "1" : "0"}};
    for (int i = 0; i < kFieldCircles; ++i) {
      FieldCircleText(inSettings->fCircleDiameters[i], &circles[i]);
      // Slot 0 is the cross-hair, then each circle takes two: the last, i = 2, fills slots 5 and 6
      // of the seven.
      reticle[1 + 2 * i] = {kMountSection, kCircleKeys[i], circles[i].fText};
      reticle[2 + 2 * i] = {kMountSection, kCircleLabelKeys[i], inSettings->fCircleLabels[i]};
    }
    if (!WriteKeys(reticle, 1 + 2 * kFieldCircles)) return false;
  }
  for (int c = 0; c < ClientCount(); ++c) {
    const MountClient& client = ClientAt(c);
    if (inKeys.fClient[c] && !client.fSaveSettings(ClientSettingsOf(*inSettings, client), inKeys.fClient[c]))
      return false;
  }
  return true;
}

bool SaveMountSite(double inLatitude, double inLongitude, double inElevationMetres) {
  BoundedText latitude, longitude, elevation;
  TextClear(&latitude);
  TextAppendFixed(&latitude, inLatitude / kRadiansPerDegree, kSiteDecimals);
  TextClear(&longitude);
  TextAppendFixed(&longitude, inLongitude / kRadiansPerDegree, kSiteDecimals);
  TextClear(&elevation);
  TextAppendFixed(&elevation, inElevationMetres, 1);
  const KeyValue keys[] = {{kMountSection, "SiteLatitudeDegrees", latitude.fText},
                           {kMountSection, "SiteLongitudeDegrees", longitude.fText},
                           {kMountSection, "SiteElevationMetres", elevation.fText}};
  return WriteKeys(keys, 3);
}

const char* CheckFieldCircle(const char* inArcminutes, double* outDiameter) {
  double arcminutes = 0;
  // A typed 0 is refused; only empty text means no circle. "30" becomes 0.5 degrees, about 0.00873
  // radians.
  if (inArcminutes[0] &&
      (!ParseDecimal(inArcminutes, &arcminutes) || arcminutes <= 0 || arcminutes > kWidestFieldCircle)) {
    return "A field circle is its diameter in arcminutes, above 0 and up to 600 (or empty for none).";
  }
  *outDiameter = arcminutes / 60 * kRadiansPerDegree;
  return nullptr;
}

void FieldCircleText(double inDiameter, BoundedText* outText) {
  TextClear(outText);
  // No circle gives empty text, which CheckFieldCircle reads back as 0; a "0.0" would be refused.
  if (inDiameter > 0) TextAppendFixed(outText, inDiameter / kRadiansPerDegree * 60, 1);
}

const char* CheckHorizonLimit(const char* inDegrees, double* outLimit) {
  double degrees = 0;
  if (inDegrees[0] && (!ParseDecimal(inDegrees, &degrees) || degrees < kLowestHorizonLimit || degrees > kHighestHorizonLimit))
    return "The horizon limit must be a number of degrees from -30 to 89.";
  *outLimit = degrees * kRadiansPerDegree;
  return nullptr;
}

const char* CheckFieldOfView(const char* inDegrees, double* outFieldOfView) {
  double degrees = 0;
  const bool given = inDegrees[0] != 0;
  // The comparisons are negated so that a NaN, for which both are false, is refused too.
  if (given && (!ParseDecimal(inDegrees, &degrees) || !(degrees > 0) || !(degrees < 180)))
    return "The field of view must be more than 0 and less than 180 degrees.";
  *outFieldOfView = given ? degrees * kRadiansPerDegree : 0.0;
  return nullptr;
}

void FieldOfViewText(double inFieldOfView, BoundedText* outText) {
  TextClear(outText);
  if (inFieldOfView > 0) TextAppendFixed(outText, inFieldOfView / kRadiansPerDegree, kFieldDecimals);
}

// *outHost points into inHost, so it lasts no longer than the caller's text.
const char* CheckServerHost(const char* inHost, const char** outHost) {
  const char* host = inHost;
  while (*host == ' ') ++host;
  if (!*host) return "The server host is empty.";
  for (const char* c = host; *c; ++c) {
    // Only leading spaces are forgiven; a trailing one is refused here. A colon passes, so "::1"
    // is accepted and "[::1]" is not.
    if (*c <= ' ' || *c == '<' || *c == '>' || *c == '"' || *c == '&' || *c == '\'' || *c == '/' || *c == '\\' ||
        *c == '[' || *c == ']' || *c == '#' || *c == '?' || *c == '%')
      return "The server host holds a character that no host name has.";
  }
  *outHost = host;
  return nullptr;
}

bool ParseWholeNumber(const char* inText, long inLowest, long inHighest, long* outValue) {
  while (*inText == ' ') ++inText;
  long value = 0;
  bool any = false;
  for (; *inText >= '0' && *inText <= '9'; ++inText, any = true) {
    value = value * 10 + (*inText - '0');
    // Tested after each digit, so the value cannot grow far past inHighest: with 65535, "70000"
    // stops at its fifth digit. The multiplication stays within a 32-bit long for an inHighest up
    // to 214748363.
    if (value > inHighest) return false;
  }
  while (*inText == ' ') ++inText;
  // Refuses text without digits, a sign, anything after the number ("80a", "8 0") and a value
  // below inLowest; *outValue is then unchanged.
  if (!any || *inText || value < inLowest) return false;
  *outValue = value;
  return true;
}

bool WriteKeysOfSet(const KeyOfSet* inKeys, int inCount, unsigned inSet) {
  const int kMostKeys = 16;
  KeyValue chosen[kMostKeys];
  int count = 0;
  // The count test keeps chosen within its 16 slots, and selected rows past the sixteenth are not
  // written. A table that can select more needs a larger kMostKeys.
  for (int i = 0; i < inCount && count < kMostKeys; ++i) {
    if (inSet & inKeys[i].fKey) chosen[count++] = inKeys[i].fValue;
  }
  return WriteKeys(chosen, count);
}

void NoteReplaced(BoundedText* ioReplaced, const char* inKey, const char* inValue) {
  // A non-zero length means an earlier entry, so the text must be cleared before the first call.
  // Two calls give: Protocol="x", HorizonLimitDegrees="95".
  if (ioReplaced->fLength) TextAppend(ioReplaced, ", ");
  TextAppend(ioReplaced, inKey);
  TextAppend(ioReplaced, "=\"");
  TextAppend(ioReplaced, inValue);
  TextAppend(ioReplaced, "\"");
}
