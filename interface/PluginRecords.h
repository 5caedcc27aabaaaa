// Records and enumerations exchanged with the host, byte for byte.
//
// The host reads and writes these by their byte layout, like a wire format: every
// size and offset below is asserted at compile time, gaps are named members, and
// enumerations are held in one-byte fields so the compiler's enum size never
// reaches a record. Little-endian, 32-bit, natural alignment.
//
// A field's bracketed tag says what the plug-in does with it: [read] the host fills
// it, [written] the plug-in may fill it. A field without a tag, and every gap,
// belongs to the host: the plug-in never writes it (docs/writing-a-plugin.md).
#pragma once

#include <stddef.h>
#include <windows.h>

// Fixes the memory layout through which a 32-bit host and its plug-in talk. A call hands
// DoOperationProc an operation number and an untyped pointer; the receiver casts the pointer to
// the record that belongs to the operation, and nothing in the data confirms the pairing. Answers
// go back in fields of the same record. Members and named gaps add up to each record's full size,
// each numbered gap being named after its offset, so a changed field means a changed gap and
// changed assertions. Smaller records sit inside larger ones, where a new size would move whatever
// follows.
static_assert(sizeof(void*) == 4, "the plug-in interface is 32-bit only");
// The pointer check alone would not settle the integer widths: long stays 4 bytes on 64-bit
// Windows but is 8 on many other 64-bit platforms, where every record holding a long would shift.
static_assert(sizeof(long) == 4 && sizeof(short) == 2 && sizeof(double) == 8, "host integer widths");

extern "C" {

// Operation codes of DoOperation.
enum OperationT : unsigned char {
  // The codes run from 0 to 40 without a hole, and each value is written out so that inserting or
  // reordering a line cannot renumber the others. They are part of the binary contract, so an
  // existing number must keep its meaning.
  op_Initialize = 0,
  op_Terminate = 1,
  op_SetupWindow = 2,
  op_UpdateWindow = 3,
  op_MenuCommand = 4,
  op_NewScene = 5,
  op_Centre = 6,
  op_About = 7,
  op_Idle = 8,
  op_ClickInWindow = 9,
  op_DrawLayer = 10,
  op_Selection = 11,
  op_CursorPosition = 12,
  op_LocationChanged = 13,
  op_BuildContextualPopup = 14,
  op_DoContextualPopup = 15,
  op_DragDropAcceptable = 16,
  op_ReceiveDrag = 17,
  op_GetDrawTimeFuncPtr = 18,
  op_FindObjectInDataBase = 19,
  op_ReintializeFind = 20,
  op_DrawIndicator = 21,
  op_MenuStatus = 22,
  op_TelescopeConfigure = 23,
  op_TelescopeTime = 24,
  op_TelescopeLocation = 25,
  op_TelescopeOpen = 26,
  op_TelescopeClose = 27,
  op_TelescopeTrack = 28,
  op_TelescopeSlew = 29,
  op_TelescopeSync = 30,
  op_PreDraw = 31,
  op_PostDraw = 32,
  op_SelectionDoubleClick = 33,
  op_TimeChanged = 34,
  op_FactoryDefaults = 35,
  op_CallBackAddress = 36,
  op_HomeLocation = 37,
  op_SetupWin32Window = 38,
  op_SceneClick = 39,
  op_FOVIndicatorPosition = 40,
};
// DoOperationProc receives the code as a 32-bit number, so its range has to be checked before a
// cast to this type: 256 would wrap to 0 and pass for op_Initialize.
static_assert(sizeof(OperationT) == 1, "OperationT is one byte");

// Follow-up action the plug-in asks of the host after an idle event.
enum ActionT : unsigned char {
  // Zero means no request, so a PEvent cleared before the call asks for nothing unless the plug-in
  // writes an action.
  out_DoNothing = 0,
  out_SetEarthLocation = 1,
  out_ChangeGaze = 2,
  out_CentrePoint = 3,
  out_Search = 4,
  out_Update = 5,
};
// PEvent stores this type directly as fOutOperation. A compiler's usual 4-byte enum would take in
// the three gap bytes after it, and reading it would mix their contents into the action.
static_assert(sizeof(ActionT) == 1, "ActionT is one byte");

// Byte 0 holds the length (0 to 255), the characters follow; no terminator.
typedef unsigned char Str255[256];

// Writes a zero-terminated text into a Str255: length byte, characters, one zero.
// Texts longer than 254 characters are cut to 254 so the zero stays inside the field.
unsigned char* PStringAssign(unsigned char* destination, const char* source);

// The vertical coordinate comes first, so the initialiser {10, 20} means 10 down and 20 across,
// the reverse of a Windows POINT.
struct pPoint {
  short v;
  short h;
};
static_assert(sizeof(pPoint) == 4, "pPoint");
static_assert(offsetof(pPoint, v) == 0 && offsetof(pPoint, h) == 2, "pPoint");

// The order is top, left, bottom, right in 16-bit fields, whereas a Windows RECT has left, top,
// right, bottom in 32-bit ones. Convert field by field, never by a memory copy, and keep
// coordinates within -32768 to 32767.
struct pRect {
  short top;
  short left;
  short bottom;
  short right;
};
static_assert(sizeof(pRect) == 8, "pRect");
static_assert(offsetof(pRect, top) == 0 && offsetof(pRect, left) == 2, "pRect");
static_assert(offsetof(pRect, bottom) == 4 && offsetof(pRect, right) == 6, "pRect");

struct pEventRecord {
  short what;
  // Fills bytes 2 and 3 so that the 4-byte message starts at 4.
  unsigned char fGap2[2];
  unsigned long message;
  unsigned long when;
  pPoint where;
  short modifiers;
  unsigned char fGap18[2];
};
static_assert(sizeof(pEventRecord) == 20, "pEventRecord");
static_assert(offsetof(pEventRecord, what) == 0, "pEventRecord");
static_assert(offsetof(pEventRecord, message) == 4, "pEventRecord");
static_assert(offsetof(pEventRecord, when) == 8, "pEventRecord");
static_assert(offsetof(pEventRecord, where) == 12, "pEventRecord");
static_assert(offsetof(pEventRecord, modifiers) == 16, "pEventRecord");

struct PInitialize {
  long fPluginAPI;                    // [read, then written on acceptance]
  unsigned char fSuccess;             // [written]
  unsigned char fWantsMenuItem;       // [written on acceptance]
  unsigned char fWantsIdleTime;       // [written on acceptance]
  unsigned char fWantsWindow;         // [written on acceptance]
  unsigned char fWindowVisible;
  unsigned char fGap9[3];
  long fWindowID;
  unsigned char fWindowFloats;
  unsigned char fGap17[1];
  pRect fWindowBounds;
  unsigned char fGap26[2];
  long fLayer;                        // [written on acceptance]
  unsigned char fIsTelescopeController; // [written on acceptance]
  Str255 fWindowMenuItem;             // [written on acceptance: a text, or length 0 for none]
  Str255 fAboutMenuItem;              // [written on acceptance: a text, or length 0 for none]
  Str255 fOptionsMenuItem;            // [written on acceptance: a text, or length 0 for none]
  unsigned char fGap801[3];
};
static_assert(sizeof(PInitialize) == 804, "PInitialize");
static_assert(offsetof(PInitialize, fPluginAPI) == 0, "PInitialize");
static_assert(offsetof(PInitialize, fSuccess) == 4, "PInitialize");
static_assert(offsetof(PInitialize, fWantsMenuItem) == 5, "PInitialize");
static_assert(offsetof(PInitialize, fWantsIdleTime) == 6, "PInitialize");
static_assert(offsetof(PInitialize, fWantsWindow) == 7, "PInitialize");
static_assert(offsetof(PInitialize, fWindowVisible) == 8, "PInitialize");
static_assert(offsetof(PInitialize, fWindowID) == 12, "PInitialize");
static_assert(offsetof(PInitialize, fWindowFloats) == 16, "PInitialize");
static_assert(offsetof(PInitialize, fWindowBounds) == 18, "PInitialize");
static_assert(offsetof(PInitialize, fLayer) == 28, "PInitialize");
static_assert(offsetof(PInitialize, fIsTelescopeController) == 32, "PInitialize");
static_assert(offsetof(PInitialize, fWindowMenuItem) == 33, "PInitialize");
static_assert(offsetof(PInitialize, fAboutMenuItem) == 289, "PInitialize");
static_assert(offsetof(PInitialize, fOptionsMenuItem) == 545, "PInitialize");
// The three texts start at the odd offset 33 and take 3 * 256 = 768 bytes, ending at 801; three
// more bytes round the record up to 804, a multiple of 4.
static_assert(offsetof(PInitialize, fGap801) == 801, "PInitialize");

struct PMenuStatus {
  long fMenuCommand;                  // [read]
  // For a command outside that range the caller's own value survives the call, so it has to be set
  // beforehand to the state the item should show by default.
  unsigned char fIsEnabled;           // [written for the commands 8200 to 8207 only]
  unsigned char fHasCheck;            // [written]
  Str255 fMenuText;
  unsigned char fGap262[2];
};
static_assert(sizeof(PMenuStatus) == 264, "PMenuStatus");
static_assert(offsetof(PMenuStatus, fMenuCommand) == 0, "PMenuStatus");
static_assert(offsetof(PMenuStatus, fIsEnabled) == 4, "PMenuStatus");
static_assert(offsetof(PMenuStatus, fHasCheck) == 5, "PMenuStatus");
static_assert(offsetof(PMenuStatus, fMenuText) == 6, "PMenuStatus");
static_assert(offsetof(PMenuStatus, fGap262) == 262, "PMenuStatus");

struct PTime {
  // Days as a double: near 2,450,000 the step between neighbouring values is 2^-31 day, about 40
  // microseconds, which limits how finely two instants can be told apart.
  double fJulianDate;
  unsigned long fPrivate;
  unsigned char fGap12[4];
};
static_assert(sizeof(PTime) == 16, "PTime");
static_assert(offsetof(PTime, fJulianDate) == 0 && offsetof(PTime, fPrivate) == 8, "PTime");

// The place name fills exactly 256 bytes, a multiple of 8, so the doubles follow it without a gap.
struct PLocation {
  Str255 fPlaceName;
  double fEarthLatitude;              // radians
  double fEarthLongitude;             // radians
  double fElevation;
  // Seconds rather than hours, so an offset of five and a half hours is the whole number 19800.
  long fTimeZoneSeconds;
  unsigned long fPrivate;
};
static_assert(sizeof(PLocation) == 288, "PLocation");
static_assert(offsetof(PLocation, fPlaceName) == 0, "PLocation");
static_assert(offsetof(PLocation, fEarthLatitude) == 256, "PLocation");
static_assert(offsetof(PLocation, fEarthLongitude) == 264, "PLocation");
static_assert(offsetof(PLocation, fElevation) == 272, "PLocation");
static_assert(offsetof(PLocation, fTimeZoneSeconds) == 280, "PLocation");
static_assert(offsetof(PLocation, fPrivate) == 284, "PLocation");

// Wraps an event by pointer and leaves room for one request in return. The record owns neither
// thing it points to.
struct PEvent {
  pEventRecord* fEventRecord;
  // Since an event without a request leaves this untouched, a record used again must be reset to
  // out_DoNothing first, or the previous request would be seen a second time.
  ActionT fOutOperation;              // [written only when the plug-in asks for an action]
  unsigned char fGap5[3];
  // Only an address travels here. The host acts after the plug-in has returned, so the data must
  // outlive the call; a local variable of the handler would already be gone.
  void* fOutParams;                   // [written only when the plug-in asks for an action]
  unsigned long fInWindow;            // window reference
};
static_assert(sizeof(PEvent) == 16, "PEvent");
static_assert(offsetof(PEvent, fEventRecord) == 0, "PEvent");
static_assert(offsetof(PEvent, fOutOperation) == 4, "PEvent");
static_assert(offsetof(PEvent, fOutParams) == 8, "PEvent");
static_assert(offsetof(PEvent, fInWindow) == 12, "PEvent");

// Describes one sky object. It is embedded whole in PBuildContext at 0 and in PDoContext at 8, and
// om_FindObject fills one through a pointer, so its 1104 bytes cannot change without breaking all
// three.
struct PSelection {
  Str255 fObjectName;
  short fObjectIconID;
  Str255 fConstellationName;
  // The constellation text ends at 258 + 256 = 514; six bytes bring fAz to 520, the next multiple
  // of 8 that a double needs.
  unsigned char fGap514[6];
  double fAz;                         // radians
  double fAlt;                        // radians
  double fRightAscension;             // radians [read through PDoContext]
  double fDeclination;                // radians [read through PDoContext]
  Str255 fObjectType;
  double fMagnitude;
  double fAngularSize;                // radians
  Str255 fUserFormattedName;
  unsigned long fObjectKey;
  long fObjectLayerID;
  unsigned long fPrivate1;
  unsigned long fPrivate2;
  unsigned char fObjectIsSelectable;
  unsigned char fIsNewPosition;
  // Rounds 1098 up to 1104, a multiple of 8, so that the size is the same whether the record
  // stands alone or inside another.
  unsigned char fGap1098[6];
};
static_assert(sizeof(PSelection) == 1104, "PSelection");
static_assert(offsetof(PSelection, fObjectName) == 0, "PSelection");
static_assert(offsetof(PSelection, fObjectIconID) == 256, "PSelection");
static_assert(offsetof(PSelection, fConstellationName) == 258, "PSelection");
static_assert(offsetof(PSelection, fAz) == 520, "PSelection");
static_assert(offsetof(PSelection, fAlt) == 528, "PSelection");
static_assert(offsetof(PSelection, fRightAscension) == 536, "PSelection");
static_assert(offsetof(PSelection, fDeclination) == 544, "PSelection");
static_assert(offsetof(PSelection, fObjectType) == 552, "PSelection");
static_assert(offsetof(PSelection, fMagnitude) == 808, "PSelection");
static_assert(offsetof(PSelection, fAngularSize) == 816, "PSelection");
static_assert(offsetof(PSelection, fUserFormattedName) == 824, "PSelection");
static_assert(offsetof(PSelection, fObjectKey) == 1080, "PSelection");
static_assert(offsetof(PSelection, fObjectLayerID) == 1084, "PSelection");
static_assert(offsetof(PSelection, fPrivate1) == 1088, "PSelection");
static_assert(offsetof(PSelection, fPrivate2) == 1092, "PSelection");
static_assert(offsetof(PSelection, fObjectIsSelectable) == 1096, "PSelection");
static_assert(offsetof(PSelection, fIsNewPosition) == 1097, "PSelection");
static_assert(offsetof(PSelection, fGap1098) == 1098, "PSelection");

// om_CentreWindowAtCoords takes this record by value, so all 24 bytes lie on the stack between its
// other arguments; a different size would displace every argument after it.
struct PXYZCoordinates {
  double x;
  double y;
  double z;
};
static_assert(sizeof(PXYZCoordinates) == 24, "PXYZCoordinates");
static_assert(offsetof(PXYZCoordinates, x) == 0 && offsetof(PXYZCoordinates, y) == 8, "PXYZCoordinates");
static_assert(offsetof(PXYZCoordinates, z) == 16, "PXYZCoordinates");

// Passed by value to om_SphericalToXYZ, with the result pointer behind it on the stack, so its
// size is part of that call's contract too.
struct PSphericalCoordinates {
  double ra;                          // radians
  double dec;                         // radians
  double radius;
};
static_assert(sizeof(PSphericalCoordinates) == 24, "PSphericalCoordinates");
static_assert(offsetof(PSphericalCoordinates, ra) == 0, "PSphericalCoordinates");
static_assert(offsetof(PSphericalCoordinates, dec) == 8, "PSphericalCoordinates");
static_assert(offsetof(PSphericalCoordinates, radius) == 16, "PSphericalCoordinates");

// Description of an indicator that the plug-in fills in and the host draws. The fields without a
// "written" mark are not set by the plug-in.
struct PIndicator {
  unsigned char fDrawIndicator;       // [written]
  unsigned char fIndicatorStyle;      // [written]
  unsigned char fDoneDrawing;         // [written]
  unsigned char fGap3[5];
  double fCentreRA;                   // radians [written]
  double fCentreDec;                  // radians [written]
  double fVertical;                   // radians [written]
  double fHorizontal;                 // [written]
  double fRollAngle;                  // [written]
  // Scale for turning angles into screen lengths: at 2000 pixels per radian, an fVertical of 0.01
  // spans 20 pixels.
  double fPixelsPerRadian;
  unsigned short fRed;
  unsigned short fGreen;
  unsigned short fBlue;
  // PStringAssign writes at most 1 + 254 + 1 = 256 bytes, which exactly fills this field from 62
  // to 317 and leaves the gap and the window reference behind it alone.
  Str255 fString;                     // [written with PStringAssign]
  unsigned char fGap318[2];
  unsigned long fWindowThatIsDrawing; // window reference
  unsigned char fGap324[4];
};
static_assert(sizeof(PIndicator) == 328, "PIndicator");
static_assert(offsetof(PIndicator, fDrawIndicator) == 0, "PIndicator");
static_assert(offsetof(PIndicator, fIndicatorStyle) == 1, "PIndicator");
static_assert(offsetof(PIndicator, fDoneDrawing) == 2, "PIndicator");
static_assert(offsetof(PIndicator, fCentreRA) == 8, "PIndicator");
static_assert(offsetof(PIndicator, fCentreDec) == 16, "PIndicator");
static_assert(offsetof(PIndicator, fVertical) == 24, "PIndicator");
static_assert(offsetof(PIndicator, fHorizontal) == 32, "PIndicator");
static_assert(offsetof(PIndicator, fRollAngle) == 40, "PIndicator");
static_assert(offsetof(PIndicator, fPixelsPerRadian) == 48, "PIndicator");
static_assert(offsetof(PIndicator, fRed) == 56, "PIndicator");
static_assert(offsetof(PIndicator, fGreen) == 58, "PIndicator");
static_assert(offsetof(PIndicator, fBlue) == 60, "PIndicator");
static_assert(offsetof(PIndicator, fString) == 62, "PIndicator");
static_assert(offsetof(PIndicator, fGap318) == 318, "PIndicator");
static_assert(offsetof(PIndicator, fWindowThatIsDrawing) == 320, "PIndicator");
static_assert(offsetof(PIndicator, fGap324) == 324, "PIndicator");

// Carries the selected object and the menu to be extended. The selection comes first here but 8
// bytes in for PDoContext, so a pointer to one record must not be used as the other.
struct PBuildContext {
  PSelection fObject;
  unsigned char fObjectBeingDeselected;
  unsigned char fGap1105[3];
  // A handle is pointer-sized, 4 bytes in this 32-bit interface; a wider one would push fPrivate
  // off 1112.
  HMENU fMenuHandle;                  // [read]
  void* fPrivate;
  unsigned char fGap1116[4];
};
static_assert(sizeof(PBuildContext) == 1120, "PBuildContext");
static_assert(offsetof(PBuildContext, fObject) == 0, "PBuildContext");
static_assert(offsetof(PBuildContext, fObjectBeingDeselected) == 1104, "PBuildContext");
static_assert(offsetof(PBuildContext, fMenuHandle) == 1108, "PBuildContext");
static_assert(offsetof(PBuildContext, fPrivate) == 1112, "PBuildContext");
static_assert(offsetof(PBuildContext, fGap1116) == 1116, "PBuildContext");

struct PDoContext {
  unsigned char fMenuHandled;         // the host's, whatever the name says
  // PSelection holds doubles and so needs an offset divisible by 8; the one-byte flag before it
  // therefore costs seven bytes of filling.
  unsigned char fGap1[7];
  PSelection fObject;                 // its coordinates read at 544 and 552
  unsigned char fObjectBeingDeselected;
  unsigned char fGap1113[1];
  short fMenuItem;
  long fMenuCommand;                  // [read]
};
static_assert(sizeof(PDoContext) == 1120, "PDoContext");
static_assert(offsetof(PDoContext, fMenuHandled) == 0, "PDoContext");
static_assert(offsetof(PDoContext, fObject) == 8, "PDoContext");
// Checks through the nested record: 8 for the start of fObject plus 536 inside PSelection gives
// 544, and likewise 8 + 544 = 552 for the declination. A shift in either record stops the build
// here.
static_assert(offsetof(PDoContext, fObject.fRightAscension) == 544, "PDoContext");
static_assert(offsetof(PDoContext, fObject.fDeclination) == 552, "PDoContext");
static_assert(offsetof(PDoContext, fObjectBeingDeselected) == 1112, "PDoContext");
static_assert(offsetof(PDoContext, fMenuItem) == 1114, "PDoContext");
static_assert(offsetof(PDoContext, fMenuCommand) == 1116, "PDoContext");

struct PCentreAction {
  double fRightAscension;             // radians [written]
  double fDeclination;                // radians [written]
  unsigned char fUseCustomPan;        // [written]
  unsigned char fPan;                 // [written]
  unsigned char fAdjustFOV;           // [written]
  unsigned char fGap19[5];
  // The zero holds only for a record in static storage, which is cleared at load; one made on the
  // stack or heap needs this field set explicitly.
  double fNewFOV;                     // never written: 0.0 from loading
};
static_assert(sizeof(PCentreAction) == 32, "PCentreAction");
static_assert(offsetof(PCentreAction, fRightAscension) == 0, "PCentreAction");
static_assert(offsetof(PCentreAction, fDeclination) == 8, "PCentreAction");
static_assert(offsetof(PCentreAction, fUseCustomPan) == 16, "PCentreAction");
static_assert(offsetof(PCentreAction, fPan) == 17, "PCentreAction");
static_assert(offsetof(PCentreAction, fAdjustFOV) == 18, "PCentreAction");
static_assert(offsetof(PCentreAction, fNewFOV) == 24, "PCentreAction");

// Comes with op_TelescopeSlew and op_TelescopeSync. Only the two coordinates are
// known; the rest belongs to the host and nothing past byte 39 is relied on.
struct PTelescopeTarget {
  // Opaque filling that puts the coordinates at 24 and 32. Do not interpret or overwrite it.
  unsigned char fHostData[24];
  double fRightAscension;             // radians [read]
  double fDeclination;                // radians [read]
};
// The 40 bytes measure the known beginning, not the host's whole record, so sizeof must not be
// used to step through or duplicate complete host records.
static_assert(sizeof(PTelescopeTarget) == 40, "PTelescopeTarget");
static_assert(offsetof(PTelescopeTarget, fRightAscension) == 24, "PTelescopeTarget");
static_assert(offsetof(PTelescopeTarget, fDeclination) == 32, "PTelescopeTarget");

// The one export of the plug-in, by its plain name: C linkage and cdecl (the host
// removes the arguments). Only the low byte of inOperation is the code; the result
// is 0. Declared here so that a definition with another convention, linkage or
// signature does not compile.
__declspec(dllexport) short __cdecl DoOperation(unsigned long inOperation, void* ioParams);
typedef short (__cdecl* DoOperationProc)(unsigned long inOperation, void* ioParams);

}  // extern "C"
