// Module MountDialog: the settings dialog, the mount's own fields and one page per
// client of the list, a child dialog of the client's own template shown while its
// protocol is chosen, each filled, checked and answered by its client's hooks, which
// are handed the page's window.
#pragma once

#include <windows.h>

#include "MountSettings.h"

// The telescopes of a server for a page's list (MountClient::fListTelescopes, for the
// client that inSettings.fClient names).
typedef int (*TelescopeLister)(const MountSettings& inSettings, bool inMayAsk, const char** outNames, int inCapacity,
                               char* outReason, int inReasonSize);

// What a page's hooks are given: the settings the dialog opened with and the lister.
struct PageContext {
  const MountSettings* fSettings;
  TelescopeLister fLister;
  // The page filled inControl in itself (a first telescope for a field that showed
  // empty): what it shows now is not the user's change.
  void (*fFilledIn)(HWND inDialog, int inControl);
};

// A control of a page whose text is saved, and its key (the client's own bit).
struct PageField {
  int fControl;
  unsigned fKey;
};

struct MountPage {
  int fTemplate;  // the page's dialog resource: DS_CONTROL | WS_CHILD
  const PageField* fFields;
  int fFieldCount;
  // Shows inOwn (the client's part of the settings) in the page's controls.
  void (*fFill)(HWND inDialog, const void* inOwn, const PageContext& inContext);
  // Reads the page's controls into ioOwn; on a bad value the message, ioOwn not to be used.
  const char* (*fCheck)(HWND inDialog, void* ioOwn);
  // A command of one of the page's controls; false when it is none of them.
  bool (*fCommand)(HWND inDialog, int inControl, int inNotification, const PageContext& inContext);
};

// The modal dialog over the window with the focus. inFieldOfView is the one shown,
// rounded, while the saved one is unset, and inFieldOfViewSource (UTF-8) where it comes
// from ("from the mount"). True when saved; the mount's own fields
// saved (field of view, horizon limit, Open's choices) are also set in ioInForce, for
// the open connection; the protocol and its server wait for the next Open.
bool EditMountSettings(TelescopeLister inLister, double inFieldOfView, const char* inFieldOfViewSource,
                       MountSettings* ioInForce);

// ---- For the pages: the dialog's texts are UTF-16 to the system and UTF-8 here.
const int kDialogListCapacity = 16;
void DialogSetText(HWND inDialog, int inControl, const char* inText);
void DialogSetNumber(HWND inDialog, int inControl, long inNumber);
void DialogGetText(HWND inDialog, int inControl, char* outText, int inSize);
// Adds the names to a list or combo box.
void DialogAddNames(HWND inDialog, int inControl, const char* const* inNames, int inCount);
// The telescopes that the dialog's lister knows (with inMayAsk: finds) at the server
// of inOwn, inClient's own settings of inOwnBytes; zero with the reason when none.
int PageListTelescopes(const PageContext& inContext, const MountClient& inClient, const void* inOwn, int inOwnBytes,
                       bool inMayAsk, const char** outNames, char* outReason, int inReasonSize);
// The dialog's message line, from a page or the dialog.
void DialogSetMessage(HWND inDialog, const char* inText);
