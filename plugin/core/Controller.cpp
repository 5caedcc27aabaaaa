// The controller core that both telescope products share: dispatch, the
// initialisation reply, menu states, tracking on idle, the indicator and the context
// menu. What a telescope does on each command is a product's own (the steps Controller.h declares).
//
// Everything runs on the host's thread, one DoOperation call at a time. The state is
// a handful of one-byte globals that live as long as the library is loaded.
#include "Controller.h"

HINSTANCE gDLLInstance = 0;
unsigned char gConnectionOpened = 0;
unsigned char gIsTracking = 0;
// Handed to the host by address; the host reads it after the idle call returns.
PCentreAction gCentreAction = {};

namespace {

const long kLowestAcceptedAPI = 3;
const long kAnsweredAPI = 4;
const long kAnsweredLayer = 40000;

const long kContextSlewCommand = 20000;
const long kContextSynchCommand = 20001;

// ---- Routing -----------------------------------------------------------------

enum PassRule : unsigned char { kAlways = 0, kWhileOpen = 1 };

// Each adapter answers DoOperation's 0 itself, so that the dispatcher ends in a jump.
struct Route {
  short (*handler)(void* ioParams);
  PassRule rule;
};

// Adapters from the untyped record pointer to each handler's own parameters. A null
// record is refused for the handlers that read or write theirs.
template <typename RecordT, void (*Handler)(RecordT*)>
short PassRecord(void* ioParams) {
  if (ioParams) Handler(static_cast<RecordT*>(ioParams));
  return 0;
}

// Time and location are handed their record but read none of it.
template <typename RecordT, void (*Handler)(const RecordT*)>
short PassUnreadRecord(void* ioParams) {
  Handler(static_cast<const RecordT*>(ioParams));
  return 0;
}

template <void (*Handler)()>
short PassNothing(void*) {
  Handler();
  return 0;
}

// The two coordinates at bytes 24 and 32, read at the time of the call.
template <void (*Handler)(double, double)>
short PassTarget(void* ioParams) {
  if (!ioParams) return 0;
  const PTelescopeTarget* target = static_cast<const PTelescopeTarget*>(ioParams);
  Handler(target->fRightAscension, target->fDeclination);
  return 0;
}

const Route kNoRoute = {nullptr, kAlways};

// Indexed by operation code; codes above the last entry are ignored.
const Route kRoutes[] = {
    /* 0  op_Initialize */ {PassRecord<PInitialize, DoInitialize>, kAlways},
    /* 1  op_Terminate */ kNoRoute,
    /* 2  op_SetupWindow */ kNoRoute,
    /* 3  op_UpdateWindow */ kNoRoute,
    /* 4  op_MenuCommand */ kNoRoute,
    /* 5  op_NewScene */ kNoRoute,
    /* 6  op_Centre */ kNoRoute,
    /* 7  op_About */ kNoRoute,
    /* 8  op_Idle */ {PassRecord<PEvent, DoIdle>, kWhileOpen},
    /* 9  op_ClickInWindow */ kNoRoute,
    /* 10 op_DrawLayer */ kNoRoute,
    /* 11 op_Selection */ kNoRoute,
    /* 12 op_CursorPosition */ kNoRoute,
    /* 13 op_LocationChanged */ kNoRoute,
    /* 14 op_BuildContextualPopup */ {PassRecord<const PBuildContext, DoBuildContextualPopup>, kWhileOpen},
    /* 15 op_DoContextualPopup */ {PassRecord<const PDoContext, DoContextualPopup>, kWhileOpen},
    /* 16 op_DragDropAcceptable */ kNoRoute,
    /* 17 op_ReceiveDrag */ kNoRoute,
    /* 18 op_GetDrawTimeFuncPtr */ kNoRoute,
    /* 19 op_FindObjectInDataBase */ kNoRoute,
    /* 20 op_ReintializeFind */ kNoRoute,
    /* 21 op_DrawIndicator */ {PassRecord<PIndicator, DoDrawIndicator>, kWhileOpen},
    /* 22 op_MenuStatus */ {PassRecord<PMenuStatus, DoMenuStatus>, kAlways},
    /* 23 op_TelescopeConfigure */ {PassNothing<DoTelescopeConfigure>, kAlways},
    /* 24 op_TelescopeTime */ {PassUnreadRecord<PTime, DoTelescopeTime>, kWhileOpen},
    /* 25 op_TelescopeLocation */ {PassUnreadRecord<PLocation, DoTelescopeLocation>, kWhileOpen},
    /* 26 op_TelescopeOpen */ {PassNothing<DoTelescopeOpen>, kAlways},
    /* 27 op_TelescopeClose */ {PassNothing<DoTelescopeClose>, kAlways},
    /* 28 op_TelescopeTrack */ {PassNothing<DoTelescopeTrack>, kWhileOpen},
    /* 29 op_TelescopeSlew */ {PassTarget<SlewTelescope>, kWhileOpen},
    /* 30 op_TelescopeSync */ {PassTarget<SynchTelescope>, kWhileOpen},
};
static_assert(sizeof(kRoutes) / sizeof(kRoutes[0]) == op_TelescopeSync + 1, "one route per code up to op_TelescopeSync");

// The menu-status adapter out of line, reached by a jump: inlined, it would make the
// dispatcher save a register on every other code's path too.
__attribute__((noinline)) short AnswerMenuStatus(void* ioParams) {
  return PassRecord<PMenuStatus, DoMenuStatus>(ioParams);
}

}  // namespace

// ---- Entry point ---------------------------------------------------------------

short __cdecl DoOperation(unsigned long inOperation, void* ioParams) {
  // Only the low byte of the argument slot is the code.
  const unsigned char code = static_cast<unsigned char>(inOperation & 0xFF);
  // The host asks each menu command's state many times a second: its own path,
  // ahead of the table.
  if (code == op_MenuStatus) return AnswerMenuStatus(ioParams);
  if (code >= sizeof(kRoutes) / sizeof(kRoutes[0])) return 0;
  const Route& route = kRoutes[code];
  if (!route.handler) return 0;
  // One comparison: kAlways (0) passes whatever the flag, kWhileOpen (1) only on 1.
  if (route.rule > gConnectionOpened) return 0;
  return route.handler(ioParams);
}

// ---- Connection and commands ---------------------------------------------------

void DoInitialize(PInitialize* outInitRecord) {
  if (outInitRecord->fPluginAPI < kLowestAcceptedAPI) {
    outInitRecord->fSuccess = 0;
    return;
  }
  outInitRecord->fPluginAPI = kAnsweredAPI;
  outInitRecord->fSuccess = 1;
  outInitRecord->fWantsMenuItem = 0;
  outInitRecord->fWantsIdleTime = 1;
  outInitRecord->fWantsWindow = 0;
  outInitRecord->fLayer = kAnsweredLayer;
  outInitRecord->fIsTelescopeController = 1;
  outInitRecord->fWindowMenuItem[0] = 0;
  outInitRecord->fAboutMenuItem[0] = 0;
  outInitRecord->fOptionsMenuItem[0] = 0;
}

namespace {

const long kFirstMenuCommand = 8200;
const unsigned long kMenuCommandCount = 8;

// By [connection open * 2 + tracking][command - 8200]. Each command is enabled exactly
// when the dispatcher would pass the telescope operation in the same place of
// OperationT (configure, time, location, open, close, track, slew, synch); only
// track can carry a check mark.
struct MenuEntry {
  unsigned char enabled;
  unsigned char checked;
};
const MenuEntry kMenuEntries[4][kMenuCommandCount] = {
    {{1, 0}, {0, 0}, {0, 0}, {1, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},  // closed
    {{1, 0}, {0, 0}, {0, 0}, {1, 0}, {0, 0}, {0, 1}, {0, 0}, {0, 0}},  // closed, tracking
    {{1, 0}, {1, 0}, {1, 0}, {0, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}},  // open
    {{1, 0}, {1, 0}, {1, 0}, {0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 0}},  // open, tracking
};

}  // namespace

void DoMenuStatus(PMenuStatus* ioMenuRecord) {
  const unsigned long index =
      static_cast<unsigned long>(ioMenuRecord->fMenuCommand) - static_cast<unsigned long>(kFirstMenuCommand);
  // Unsigned, so commands below 8200 wrap round to large indexes.
  if (index >= kMenuCommandCount) {
    ioMenuRecord->fHasCheck = 0;
    return;
  }
  // Both flags only ever hold 0 or 1.
  const MenuEntry& entry = kMenuEntries[gConnectionOpened * 2 + gIsTracking][index];
  ioMenuRecord->fIsEnabled = entry.enabled;
  ioMenuRecord->fHasCheck = entry.checked;
}

void DoTelescopeTrack() { gIsTracking = gIsTracking ? 0 : 1; }

// ---- Tracking on idle ----------------------------------------------------------

void DoIdle(PEvent* ioEvent) {
  static double lastIdle = 0.0;

  PollTelescope();
  if (gIsTracking && ClockSec() - lastIdle > 1.0) {
    lastIdle = ClockSec();
    ioEvent->fOutOperation = out_CentrePoint;
    GetTelescopeRaDec(&gCentreAction.fRightAscension, &gCentreAction.fDeclination);
    gCentreAction.fUseCustomPan = 1;
    gCentreAction.fPan = 0;
    gCentreAction.fAdjustFOV = 0;
    ioEvent->fOutParams = &gCentreAction;
  }
  FinishIdle();
}

// ---- Indicator and context menu ------------------------------------------------

void DoDrawIndicator(PIndicator* outIndicator) {
  outIndicator->fDrawIndicator = 1;
  outIndicator->fIndicatorStyle = 0;
  outIndicator->fDoneDrawing = 1;
  GetTelescopeRaDec(&outIndicator->fCentreRA, &outIndicator->fCentreDec);
  outIndicator->fVertical = GetTelescopeFieldOfView();
  outIndicator->fHorizontal = 0.0;
  outIndicator->fRollAngle = 0.0;
  PStringAssign(outIndicator->fString, TelescopeLabel());
#ifdef CONTROLLER_RETICLE
  FinishIndicator(outIndicator);
#endif
}

namespace {
void CopyText(char* destination, const char* source) {
  while ((*destination++ = *source++) != 0) {
  }
}
}  // namespace

void DoBuildContextualPopup(const PBuildContext* inBuildContext) {
  char itemText[255];
  AppendMenuA(inBuildContext->fMenuHandle, MF_SEPARATOR, 0, "-");
  CopyText(itemText, "Slew Telescope");
  AppendMenuA(inBuildContext->fMenuHandle, MF_STRING, kContextSlewCommand, itemText);
  CopyText(itemText, "Synch Telescope");
  AppendMenuA(inBuildContext->fMenuHandle, MF_STRING, kContextSynchCommand, itemText);
  AppendTelescopeItems(inBuildContext->fMenuHandle);
}

void DoContextualPopup(const PDoContext* inContext) {
  const long command = inContext->fMenuCommand;
  if (command == kContextSlewCommand) {
    SlewTelescope(inContext->fObject.fRightAscension, inContext->fObject.fDeclination);
  } else if (command == kContextSynchCommand) {
    SynchTelescope(inContext->fObject.fRightAscension, inContext->fObject.fDeclination);
  } else {
    DoTelescopeItem(command);
  }
}
