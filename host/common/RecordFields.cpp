/*
 * Describes the host's records byte by byte, so that raw memory can be compared and printed as
 * named fields. Constant tables give the name, offset, size and kind of each field, and a
 * RecordLayout ties a table to its record. LayoutForOperation picks the layout for an operation
 * code, ChangedFields walks it over a copy taken before a call and one taken after, and
 * FormatField turns the bytes on either side into text. PluginMayWrite adds who owns a field, by
 * looking its name up in kWritable. The functions keep no state; the buffers they are given must
 * be at least as long as the layout says.
 */
#include "RecordFields.h"

#include <cstdio>
#include <cstring>

#include "CallRecorder.h"
#include "JsonLines.h"

// Offset and size come from the struct, so an entry follows a change in the declaration. The kind
// does not: FormatField reads as many bytes as the kind implies, so it must be kept in step with
// the member's type by hand.
#define FIELD(Record, field, kind) {#field, offsetof(Record, field), sizeof(((Record*)0)->field), FieldKind::kind}
// The count comes from the size of the array, so table must be the array itself and not a pointer
// to its first entry.
#define LAYOUT(Record, table) {#Record, sizeof(Record), table, sizeof(table) / sizeof(table[0])}

// The fields of a PSelection, at its offset inside an enclosing record.
#define SELECTION_FIELDS(prefix, base)                                                          \
  {prefix "fObjectName", base + 0, 256, FieldKind::kStr255},                                    \
  {prefix "fObjectIconID", base + 256, 2, FieldKind::kShort},                                   \
  {prefix "fConstellationName", base + 258, 256, FieldKind::kStr255},                           \
  {prefix "gap", base + 514, 6, FieldKind::kGap},                                               \
  {prefix "fAz", base + 520, 8, FieldKind::kDouble},                                            \
  {prefix "fAlt", base + 528, 8, FieldKind::kDouble},                                           \
  {prefix "fRightAscension", base + 536, 8, FieldKind::kDouble},                                \
  {prefix "fDeclination", base + 544, 8, FieldKind::kDouble},                                   \
  {prefix "fObjectType", base + 552, 256, FieldKind::kStr255},                                  \
  {prefix "fMagnitude", base + 808, 8, FieldKind::kDouble},                                     \
  {prefix "fAngularSize", base + 816, 8, FieldKind::kDouble},                                   \
  {prefix "fUserFormattedName", base + 824, 256, FieldKind::kStr255},                           \
  {prefix "fObjectKey", base + 1080, 4, FieldKind::kULong},                                     \
  {prefix "fObjectLayerID", base + 1084, 4, FieldKind::kLong},                                  \
  {prefix "fPrivate1", base + 1088, 4, FieldKind::kULong},                                      \
  {prefix "fPrivate2", base + 1092, 4, FieldKind::kULong},                                      \
  {prefix "fObjectIsSelectable", base + 1096, 1, FieldKind::kBool},                             \
  {prefix "fIsNewPosition", base + 1097, 1, FieldKind::kBool},                                  \
  {prefix "gap", base + 1098, 6, FieldKind::kGap}

namespace {

// ChangedFields compares only what a table lists, so the gaps have entries of their own: a
// plug-in's write into one would otherwise pass unnoticed. A member added to a record needs a line
// in its table for the same reason.
const FieldDesc kPInitializeFields[] = {
    FIELD(PInitialize, fPluginAPI, kLong),
    FIELD(PInitialize, fSuccess, kBool),
    FIELD(PInitialize, fWantsMenuItem, kBool),
    FIELD(PInitialize, fWantsIdleTime, kBool),
    FIELD(PInitialize, fWantsWindow, kBool),
    FIELD(PInitialize, fWindowVisible, kBool),
    FIELD(PInitialize, fGap9, kGap),
    FIELD(PInitialize, fWindowID, kLong),
    FIELD(PInitialize, fWindowFloats, kBool),
    FIELD(PInitialize, fGap17, kGap),
    FIELD(PInitialize, fWindowBounds, kRect),
    FIELD(PInitialize, fGap26, kGap),
    FIELD(PInitialize, fLayer, kLong),
    FIELD(PInitialize, fIsTelescopeController, kBool),
    FIELD(PInitialize, fWindowMenuItem, kStr255),
    FIELD(PInitialize, fAboutMenuItem, kStr255),
    FIELD(PInitialize, fOptionsMenuItem, kStr255),
    FIELD(PInitialize, fGap801, kGap),
};

// The number in a gap's name is its offset. Here the command takes 4 bytes, the two flags 1 each
// and the text 256, which puts the gap at 262.
const FieldDesc kPMenuStatusFields[] = {
    FIELD(PMenuStatus, fMenuCommand, kLong),
    FIELD(PMenuStatus, fIsEnabled, kBool),
    FIELD(PMenuStatus, fHasCheck, kBool),
    FIELD(PMenuStatus, fMenuText, kStr255),
    FIELD(PMenuStatus, fGap262, kGap),
};

const FieldDesc kPTimeFields[] = {
    FIELD(PTime, fJulianDate, kDouble),
    FIELD(PTime, fPrivate, kULong),
    FIELD(PTime, fGap12, kGap),
};

// No gap entry is needed: 256 bytes of text, three doubles and two 4-byte numbers follow each
// other without a hole.
const FieldDesc kPLocationFields[] = {
    FIELD(PLocation, fPlaceName, kStr255),
    FIELD(PLocation, fEarthLatitude, kDouble),
    FIELD(PLocation, fEarthLongitude, kDouble),
    FIELD(PLocation, fElevation, kDouble),
    FIELD(PLocation, fTimeZoneSeconds, kLong),
    FIELD(PLocation, fPrivate, kULong),
};

// The action is a single byte behind a 4-byte pointer, hence the gap at 5. fOutParams is shown as
// an address only; what it points to depends on the action.
const FieldDesc kPEventFields[] = {
    FIELD(PEvent, fEventRecord, kPointer),
    FIELD(PEvent, fOutOperation, kAction),
    FIELD(PEvent, fGap5, kGap),
    FIELD(PEvent, fOutParams, kPointer),
    FIELD(PEvent, fInWindow, kULong),
};

// Three single bytes and a gap reach offset 8, six doubles reach 56, three colour values of 2
// bytes reach 62 and the text reaches 318. Two bytes of gap then bring fWindowThatIsDrawing to
// 320.
const FieldDesc kPIndicatorFields[] = {
    FIELD(PIndicator, fDrawIndicator, kBool),
    FIELD(PIndicator, fIndicatorStyle, kByte),
    FIELD(PIndicator, fDoneDrawing, kBool),
    FIELD(PIndicator, fGap3, kGap),
    FIELD(PIndicator, fCentreRA, kDouble),
    FIELD(PIndicator, fCentreDec, kDouble),
    FIELD(PIndicator, fVertical, kDouble),
    FIELD(PIndicator, fHorizontal, kDouble),
    FIELD(PIndicator, fRollAngle, kDouble),
    FIELD(PIndicator, fPixelsPerRadian, kDouble),
    FIELD(PIndicator, fRed, kUShort),
    FIELD(PIndicator, fGreen, kUShort),
    FIELD(PIndicator, fBlue, kUShort),
    FIELD(PIndicator, fString, kStr255),
    FIELD(PIndicator, fGap318, kGap),
    FIELD(PIndicator, fWindowThatIsDrawing, kULong),
    FIELD(PIndicator, fGap324, kGap),
};

// The selection fills the first 1104 bytes (its last gap starts at 1098 and is 6 long), so the
// flag behind it is at 1104 and the gap at 1105.
const FieldDesc kPBuildContextFields[] = {
    SELECTION_FIELDS("fObject.", 0),
    FIELD(PBuildContext, fObjectBeingDeselected, kBool),
    FIELD(PBuildContext, fGap1105, kGap),
    FIELD(PBuildContext, fMenuHandle, kHandle),
    FIELD(PBuildContext, fPrivate, kPointer),
    FIELD(PBuildContext, fGap1116, kGap),
};

// The base of 8 is the selection's offset in this record, after the flag and its gap.
// SELECTION_FIELDS works with plain numbers, so unlike FIELD it does not follow a change in the
// struct: base and offsets must be corrected by hand.
const FieldDesc kPDoContextFields[] = {
    FIELD(PDoContext, fMenuHandled, kBool),
    FIELD(PDoContext, fGap1, kGap),
    SELECTION_FIELDS("fObject.", 8),
    FIELD(PDoContext, fObjectBeingDeselected, kBool),
    FIELD(PDoContext, fGap1113, kGap),
    FIELD(PDoContext, fMenuItem, kShort),
    FIELD(PDoContext, fMenuCommand, kLong),
};

// This record does not come with an operation: a plug-in points to it from fOutParams of its idle
// event, which is why LayoutForOperation never returns its layout.
const FieldDesc kPCentreActionFields[] = {
    FIELD(PCentreAction, fRightAscension, kDouble),
    FIELD(PCentreAction, fDeclination, kDouble),
    FIELD(PCentreAction, fUseCustomPan, kBool),
    FIELD(PCentreAction, fPan, kBool),
    FIELD(PCentreAction, fAdjustFOV, kBool),
    FIELD(PCentreAction, fGap19, kGap),
    FIELD(PCentreAction, fNewFOV, kDouble),
};

const FieldDesc kPTelescopeTargetFields[] = {
    FIELD(PTelescopeTarget, fHostData, kHostData),
    FIELD(PTelescopeTarget, fRightAscension, kDouble),
    FIELD(PTelescopeTarget, fDeclination, kDouble),
};

const FieldDesc kPSelectionFields[] = {SELECTION_FIELDS("", 0)};

// Copies instead of casting the pointer, because a record may lie at any address in a byte buffer
// and a cast would break the rules on alignment and aliasing.
template <typename T>
T Read(const unsigned char* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// OperationName uses the code as the index, so a name's place is its code: op_Initialize stands at
// 0 and op_Idle at 8. A name inserted or moved would rename the operations after it.
const char* const kOperationNames[] = {
    "op_Initialize", "op_Terminate", "op_SetupWindow", "op_UpdateWindow", "op_MenuCommand",
    "op_NewScene", "op_Centre", "op_About", "op_Idle", "op_ClickInWindow", "op_DrawLayer",
    "op_Selection", "op_CursorPosition", "op_LocationChanged", "op_BuildContextualPopup",
    "op_DoContextualPopup", "op_DragDropAcceptable", "op_ReceiveDrag", "op_GetDrawTimeFuncPtr",
    "op_FindObjectInDataBase", "op_ReintializeFind", "op_DrawIndicator", "op_MenuStatus",
    "op_TelescopeConfigure", "op_TelescopeTime", "op_TelescopeLocation", "op_TelescopeOpen",
    "op_TelescopeClose", "op_TelescopeTrack", "op_TelescopeSlew", "op_TelescopeSync", "op_PreDraw",
    "op_PostDraw", "op_SelectionDoubleClick", "op_TimeChanged", "op_FactoryDefaults",
    "op_CallBackAddress", "op_HomeLocation", "op_SetupWin32Window", "op_SceneClick",
    "op_FOVIndicatorPosition",
};
// Indexed by the action byte in the same way: out_CentrePoint, the fourth name, belongs to 3.
const char* const kActionNames[] = {"out_DoNothing", "out_SetEarthLocation", "out_ChangeGaze",
                                    "out_CentrePoint", "out_Search", "out_Update"};

// The fields a plug-in may write, by operation; every other record it gets is the
// host's alone.
struct WritableFields {
  unsigned char operation;
  std::vector<std::string> fields;
};
// PluginMayWrite compares these names as text with those in the tables above, so a misspelt one
// still compiles and its field is then marked as the host's. Inputs such as fPixelsPerRadian and
// the colours, which the host fills in, are left out.
const WritableFields kWritable[] = {
    {op_Initialize,
     {"fPluginAPI", "fSuccess", "fWantsMenuItem", "fWantsIdleTime", "fWantsWindow", "fLayer",
      "fIsTelescopeController", "fWindowMenuItem", "fAboutMenuItem", "fOptionsMenuItem"}},
    {op_MenuStatus, {"fIsEnabled", "fHasCheck"}},
    {op_Idle, {"fOutOperation", "fOutParams"}},
    {op_DrawIndicator,
     {"fDrawIndicator", "fIndicatorStyle", "fDoneDrawing", "fCentreRA", "fCentreDec", "fVertical", "fHorizontal",
      "fRollAngle", "fString"}},
};

// Prints the bytes in memory order, two digits each, so a number stored low byte first reads
// backwards: 0x1234 in a short gives 0x3412.
std::string Hex(const unsigned char* bytes, unsigned size) {
  std::string text = "0x";
  char digits[3];
  for (unsigned i = 0; i < size; ++i) {
    std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
    text += digits;
  }
  return text;
}

}  // namespace

// A const object at namespace scope is private to its file by default; the extern declarations in
// the header are what make these layouts visible to other files.
const RecordLayout kPInitializeLayout = LAYOUT(PInitialize, kPInitializeFields);
const RecordLayout kPMenuStatusLayout = LAYOUT(PMenuStatus, kPMenuStatusFields);
const RecordLayout kPTimeLayout = LAYOUT(PTime, kPTimeFields);
const RecordLayout kPLocationLayout = LAYOUT(PLocation, kPLocationFields);
const RecordLayout kPEventLayout = LAYOUT(PEvent, kPEventFields);
const RecordLayout kPIndicatorLayout = LAYOUT(PIndicator, kPIndicatorFields);
const RecordLayout kPBuildContextLayout = LAYOUT(PBuildContext, kPBuildContextFields);
const RecordLayout kPDoContextLayout = LAYOUT(PDoContext, kPDoContextFields);
const RecordLayout kPCentreActionLayout = LAYOUT(PCentreAction, kPCentreActionFields);
const RecordLayout kPTelescopeTargetLayout = LAYOUT(PTelescopeTarget, kPTelescopeTargetFields);
const RecordLayout kPSelectionLayout = LAYOUT(PSelection, kPSelectionFields);

// Slewing and synchronising share one record. Null covers unknown codes as well as operations
// without a record, so it says nothing about whether a code exists.
const RecordLayout* LayoutForOperation(unsigned char operation) {
  switch (operation) {
    case op_Initialize: return &kPInitializeLayout;
    case op_Idle: return &kPEventLayout;
    case op_BuildContextualPopup: return &kPBuildContextLayout;
    case op_DoContextualPopup: return &kPDoContextLayout;
    case op_DrawIndicator: return &kPIndicatorLayout;
    case op_MenuStatus: return &kPMenuStatusLayout;
    case op_TelescopeTime: return &kPTimeLayout;
    case op_TelescopeLocation: return &kPLocationLayout;
    case op_TelescopeSlew:
    case op_TelescopeSync: return &kPTelescopeTargetLayout;
    default: return nullptr;
  }
}

// Each field covers its first byte up to, but not including, the first byte of the next: in
// PMenuStatus, offset 5 is fHasCheck and offset 6 already fMenuText.
const FieldDesc* FieldAt(const RecordLayout& layout, unsigned offset) {
  for (unsigned i = 0; i < layout.count; ++i) {
    const FieldDesc& field = layout.fields[i];
    if (offset >= field.offset && offset < field.offset + field.size) return &field;
  }
  return nullptr;
}

// Takes the start of the whole record, not of the field, and adds the offset itself.
std::string FormatField(const FieldDesc& field, const unsigned char* record) {
  const unsigned char* bytes = record + field.offset;
  char buffer[64];
  switch (field.kind) {
    case FieldKind::kByte:
    // Flags print as numbers, so a plug-in that writes 255 for true is seen to have done so.
    case FieldKind::kBool: return std::to_string(bytes[0]);
    case FieldKind::kAction:
      // The byte may hold anything a plug-in wrote, so it is checked before it serves as an index:
      // 5 gives out_Update, 6 just "6".
      return bytes[0] < sizeof kActionNames / sizeof kActionNames[0] ? kActionNames[bytes[0]]
                                                                    : std::to_string(bytes[0]);
    case FieldKind::kShort: return std::to_string(Read<short>(bytes));
    case FieldKind::kUShort: return std::to_string(Read<unsigned short>(bytes));
    case FieldKind::kLong: return std::to_string(Read<long>(bytes));
    case FieldKind::kULong: return std::to_string(Read<unsigned long>(bytes));
    case FieldKind::kDouble: return FormatDouble(Read<double>(bytes));
    case FieldKind::kStr255: return JsonString(DecodeLengthPrefixed(bytes));  // escaped, as the trace writes texts
    case FieldKind::kPointer:
    case FieldKind::kHandle:
      // Reads 4 bytes, the width of a pointer in these records.
      std::snprintf(buffer, sizeof buffer, "0x%08lX", Read<unsigned long>(bytes));
      return buffer;
    case FieldKind::kRect: {
      const pRect rect = Read<pRect>(bytes);
      std::snprintf(buffer, sizeof buffer, "{top %d, left %d, bottom %d, right %d}", rect.top, rect.left,
                    rect.bottom, rect.right);
      return buffer;
    }
    case FieldKind::kGap:
    case FieldKind::kHostData: return Hex(bytes, field.size);
  }
  // Every kind returns inside the switch, so only a value outside the enumeration gets here.
  return "";
}

// An operation without an entry in kWritable gives false for each of its fields.
bool PluginMayWrite(unsigned char operation, const FieldDesc& field) {
  for (const WritableFields& entry : kWritable) {
    if (entry.operation != operation) continue;
    for (const std::string& name : entry.fields) {
      if (name == field.name) return true;
    }
  }
  return false;
}

std::vector<std::string> ChangedFields(const RecordLayout& layout, const void* before, const void* after,
                                       int operation) {
  const unsigned char* old = static_cast<const unsigned char*>(before);
  const unsigned char* now = static_cast<const unsigned char*>(after);
  std::vector<std::string> changes;
  for (unsigned i = 0; i < layout.count; ++i) {
    const FieldDesc& field = layout.fields[i];
    // Compares bytes and not values, so a double that went from 0.0 to -0.0 counts as changed,
    // while a NaN left alone does not.
    if (std::memcmp(old + field.offset, now + field.offset, field.size) == 0) continue;
    std::string change = std::string(field.name) + ": " + FormatField(field, old) + " -> " + FormatField(field, now);
    // A Str255 whose text is unchanged but whose bytes behind it differ.
    if (field.kind == FieldKind::kStr255 && FormatField(field, old) == FormatField(field, now)) {
      change += " (bytes behind the text changed)";
    }
    // The test for a negative operation must come first: the default of -1, which means no
    // ownership check, would turn into code 255 in the cast.
    if (operation >= 0 && !PluginMayWrite(static_cast<unsigned char>(operation), field)) {
      change += "  [the host's: a plug-in must not write it]";
    }
    changes.push_back(change);
  }
  return changes;
}

std::string OperationName(unsigned operation) {
  // There are 41 names, so 40 is the last code with one and 41 becomes "code 41".
  if (operation < sizeof kOperationNames / sizeof kOperationNames[0]) return kOperationNames[operation];
  return "code " + std::to_string(operation);
}
