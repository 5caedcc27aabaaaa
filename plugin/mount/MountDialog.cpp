/*
 * Runs the modal settings dialog on one shared state, gState. EditMountSettings loads the stored
 * settings into it, opens the dialog and afterwards copies the mount's saved fields into the
 * settings in force. While the dialog opens, its controls and one child page per client are
 * filled, then read back as a snapshot. OK checks the fields into a copy of the settings, compares
 * the controls with the snapshot and saves by the keys that differ. The clients' page hooks reach
 * the settings and the telescope lister through the PageContext kept in gState.
 */
#include "MountDialog.h"

#include "Angles.h"
#include "Controller.h"
#include "MountClients.h"
#include "MountResources.h"
#include "MountStore.h"
#include "NightColours.h"
#include "Text.h"

namespace {

// Counts bytes in the UTF-8 buffers and UTF-16 units in the wide ones.
const int kFieldSize = 256;

// The mount's own text fields and boxes, each with its key.
const PageField kMountFields[] = {
    {.fControl = IDC_INDI_FIELD, .fKey = kKeyFieldOfView},
    {.fControl = IDC_MOUNT_HORIZON, .fKey = kKeyHorizonLimit},
    {.fControl = IDC_PROTOCOL, .fKey = kKeyProtocol},
    {.fControl = IDC_MOUNT_CIRCLE1, .fKey = kKeyReticle},
    {.fControl = IDC_MOUNT_CIRCLE2, .fKey = kKeyReticle},
    {.fControl = IDC_MOUNT_CIRCLE3, .fKey = kKeyReticle},
    {.fControl = IDC_MOUNT_CIRCLE1_LABEL, .fKey = kKeyReticle},
    {.fControl = IDC_MOUNT_CIRCLE2_LABEL, .fKey = kKeyReticle},
    {.fControl = IDC_MOUNT_CIRCLE3_LABEL, .fKey = kKeyReticle},
};
// Each field circle's diameter and label, in the order of the settings.
const int kCircleControls[kFieldCircles] = {IDC_MOUNT_CIRCLE1, IDC_MOUNT_CIRCLE2, IDC_MOUNT_CIRCLE3};
const int kCircleLabelControls[kFieldCircles] = {IDC_MOUNT_CIRCLE1_LABEL, IDC_MOUNT_CIRCLE2_LABEL,
                                                 IDC_MOUNT_CIRCLE3_LABEL};
const int kMountFieldCount = sizeof kMountFields / sizeof kMountFields[0];
// Apart from the fields because a box is compared by its check state, not by its text.
const PageField kMountBoxes[] = {
    {.fControl = IDC_MOUNT_SHOW_PANEL, .fKey = kKeyShowPanel},
    {.fControl = IDC_MOUNT_SEND_CLOCK, .fKey = kKeySendClockAndSite},
    {.fControl = IDC_MOUNT_CROSS_HAIR, .fKey = kKeyReticle},
    {.fControl = IDC_MOUNT_REVERSE_NS, .fKey = kKeyReverseNorthSouth},
    {.fControl = IDC_MOUNT_REVERSE_EW, .fKey = kKeyReverseEastWest},
};
const int kMountBoxCount = sizeof kMountBoxes / sizeof kMountBoxes[0];
// A page may list at most this many fields: fPageShown has one row for each, and NoteFilledIn and
// ChangedKeys index the rows up to the page's fFieldCount.
const int kMaxPageFields = 8;

// What the dialog opened with, what its controls showed and what OK saved. After Cancel, fSettings
// still holds the loaded values and fSaved and fChanged are still zero.
struct DialogState {
  PageContext fContext;
  HWND fPages[kMaxClients];
  // In radians; shown only while the field of view in fSettings is zero or less.
  double fFieldOfView;
  const char* fFieldOfViewSource;
  MountSettings fSettings;
  bool fSaved;
  unsigned fChanged;  // the mount's keys saved
  // What each field showed before the user typed: the mount's, then each page's.
  char fShown[kMountFieldCount][kFieldSize];
  char fPageShown[kMaxClients][kMaxPageFields][kFieldSize];
  UINT fChecked[kMountBoxCount];  // and each box
};
DialogState gState;  // one modal dialog at a time, on the host's thread

// Stops at the first difference or at the end of inA, so the texts are equal only when both end
// there: for "ab" and "abc" it compares 0 with 'c' and says no.
bool SameBytes(const char* inA, const char* inB) {
  while (*inA && *inA == *inB) ++inA, ++inB;
  return *inA == *inB;
}

// Stands behind PageContext::fFilledIn. The caller gives no client, so the control is looked up in
// the fields of all pages, and its present text becomes the snapshot that ChangedKeys compares
// with. Only a row that is still empty is taken anew: where the field first showed a text, a
// different one goes on counting as the user's change.
void NoteFilledIn(HWND inPage, int inControl) {
  for (int c = 0; c < ClientCount(); ++c) {
    const MountPage& page = *ClientAt(c).fPage;
    for (int i = 0; i < page.fFieldCount; ++i) {
      if (page.fFields[i].fControl == inControl && !gState.fPageShown[c][i][0])
        DialogGetText(inPage, inControl, gState.fPageShown[c][i], kFieldSize);
    }
  }
}

// A page's own messages: its controls' commands go to its client.
INT_PTR CALLBACK PageProc(HWND inPage, UINT inMessage, WPARAM inWParam, LPARAM inLParam) {
  LRESULT brush = 0;
  // A dialog procedure returns the brush for a WM_CTLCOLOR message directly, not through
  // DWLP_MSGRESULT.
  if (NightColour(inMessage, inWParam, &brush)) return brush;
  if (inMessage == WM_INITDIALOG) {
    // The client's index, handed over by MakePages; WM_COMMAND reads it back to find whose page
    // this is.
    SetWindowLongPtrW(inPage, DWLP_USER, inLParam);
    return FALSE;  // the focus stays with the dialog
  }
  if (inMessage != WM_COMMAND) return FALSE;
  const int c = static_cast<int>(GetWindowLongPtrW(inPage, DWLP_USER));
  return ClientAt(c).fPage->fCommand(inPage, LOWORD(inWParam), HIWORD(inWParam), gState.fContext);
}

// The chosen protocol's page shows, the others hide (their fields are kept all the
// same) and are disabled, so that neither Tab nor a mnemonic reaches into them.
void ShowChosenPage(HWND inDialog, const DialogState& inState) {
  const LRESULT chosen = SendDlgItemMessageW(inDialog, IDC_PROTOCOL, CB_GETCURSEL, 0, 0);
  // A position in the list need not be the client's index, so the index comes from the item data
  // that FillDialog stored. With nothing selected, the first client's page shows.
  const LRESULT index = chosen == CB_ERR ? 0 : SendDlgItemMessageW(inDialog, IDC_PROTOCOL, CB_GETITEMDATA, chosen, 0);
  for (int c = 0; c < ClientCount(); ++c) {
    EnableWindow(inState.fPages[c], c == index);
    ShowWindow(inState.fPages[c], c == index ? SW_SHOW : SW_HIDE);
  }
}

// Each client's page, made in the pages' place.
void MakePages(HWND inDialog, DialogState* ioState) {
  RECT place;
  GetWindowRect(GetDlgItem(inDialog, IDC_MOUNT_PAGES), &place);
  // From screen coordinates to the dialog's own, in which a child window is placed; the 2 converts
  // the rectangle's two corners as two points.
  MapWindowPoints(nullptr, inDialog, reinterpret_cast<POINT*>(&place), 2);
  for (int c = 0; c < ClientCount(); ++c) {
    HWND page = CreateDialogParamW(gDLLInstance, MAKEINTRESOURCEW(ClientAt(c).fPage->fTemplate), inDialog, PageProc, c);
    // Goes right behind the placeholder in the Z order, which is also the order in which Tab
    // visits the controls.
    SetWindowPos(page, GetDlgItem(inDialog, IDC_MOUNT_PAGES), place.left, place.top, place.right - place.left,
                 place.bottom - place.top, SWP_NOACTIVATE);
    ioState->fPages[c] = page;
  }
}

// The order counts: the pages must exist before fFill is handed their windows, and the snapshot is
// taken last, when every control has its text.
void FillDialog(HWND inDialog, DialogState* ioState) {
  MakePages(inDialog, ioState);
  const MountSettings& settings = ioState->fSettings;
  // An automatic field of view shows the mount's, rounded and said so, and stays
  // automatic unless typed over.
  BoundedText field;
  FieldOfViewText(settings.fFieldOfView, &field);
  // Zero or less means automatic: 0.0262 radians from the caller then shows as 1.50 degrees. The
  // snapshot below holds that same text, so leaving it alone does not set kKeyFieldOfView.
  if (settings.fFieldOfView <= 0) {
    TextClear(&field);
    TextAppendFixed(&field, ioState->fFieldOfView / kRadiansPerDegree, 2);
    DialogSetText(inDialog, IDC_MOUNT_FIELD_SOURCE, ioState->fFieldOfViewSource);
  }
  DialogSetText(inDialog, IDC_INDI_FIELD, field.fText);
  BoundedText horizon;
  TextClear(&horizon);
  TextAppendFixed(&horizon, settings.fHorizonLimit / kRadiansPerDegree, 1);
  DialogSetText(inDialog, IDC_MOUNT_HORIZON, horizon.fText);
  CheckDlgButton(inDialog, IDC_MOUNT_SHOW_PANEL, settings.fShowPanel ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(inDialog, IDC_MOUNT_SEND_CLOCK, settings.fSendClockAndSite ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(inDialog, IDC_MOUNT_CROSS_HAIR, settings.fCrossHair ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(inDialog, IDC_MOUNT_REVERSE_NS, settings.fReverse[kAxisNorthSouth] ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(inDialog, IDC_MOUNT_REVERSE_EW, settings.fReverse[kAxisEastWest] ? BST_CHECKED : BST_UNCHECKED);
  for (int i = 0; i < kFieldCircles; ++i) {
    BoundedText circle;
    FieldCircleText(settings.fCircleDiameters[i], &circle);
    DialogSetText(inDialog, kCircleControls[i], circle.fText);
    DialogSetText(inDialog, kCircleLabelControls[i], settings.fCircleLabels[i]);
  }
  HWND protocols = GetDlgItem(inDialog, IDC_PROTOCOL);
  for (int c = 0; c < ClientCount(); ++c) {
    const MountClient& client = ClientAt(c);
    wchar_t name[64];
    WideFromUtf8(client.fDisplayName, name, 64);
    const LRESULT item = SendMessageW(protocols, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    // Ties the entry to its client, whatever position CB_ADDSTRING gave it.
    SendMessageW(protocols, CB_SETITEMDATA, item, c);
    if (&client == settings.fClient) SendMessageW(protocols, CB_SETCURSEL, item, 0);
    client.fPage->fFill(ioState->fPages[c], ClientSettingsOf(settings, client), ioState->fContext);
  }
  // Called here because CB_SETCURSEL sends no CBN_SELCHANGE.
  ShowChosenPage(inDialog, *ioState);
  NightControls(inDialog);
  // Read back from the controls instead of kept from the strings above, so that both sides of the
  // later comparison have gone through the same conversions. For the protocol's box this text is
  // the chosen display name, so another choice shows as a changed text.
  for (int i = 0; i < kMountFieldCount; ++i) DialogGetText(inDialog, kMountFields[i].fControl, ioState->fShown[i], kFieldSize);
  for (int c = 0; c < ClientCount(); ++c) {
    const MountPage& page = *ClientAt(c).fPage;
    for (int i = 0; i < page.fFieldCount && i < kMaxPageFields; ++i)
      DialogGetText(ioState->fPages[c], page.fFields[i].fControl, ioState->fPageShown[c][i], kFieldSize);
  }
  for (int i = 0; i < kMountBoxCount; ++i) ioState->fChecked[i] = IsDlgButtonChecked(inDialog, kMountBoxes[i].fControl);
}

// The fields of inFields whose text is not what they showed, as keys.
unsigned ChangedKeys(HWND inDialog, const PageField* inFields, int inCount, const char (*inShown)[kFieldSize]) {
  unsigned changed = 0;
  for (int i = 0; i < inCount; ++i) {
    char text[kFieldSize];
    DialogGetText(inDialog, inFields[i].fControl, text, kFieldSize);
    // A text typed over and then restored counts as unchanged. Controls may share a key, as the
    // circles do, hence the or.
    if (!SameBytes(text, inShown[i])) changed |= inFields[i].fKey;
  }
  return changed;
}

// OK: every field checked, a bad one keeping the dialog open with its message; then
// only the fields the user changed are saved, so that the others keep following the
// installer's defaults or the mount.
void AcceptDialog(HWND inDialog, DialogState* ioState) {
  // Working on a copy leaves the loaded settings as they were when a check or the save fails, and
  // the user can correct the field and press OK again.
  MountSettings checked = ioState->fSettings;  // the site and what the dialog does not show
  const char* problem = nullptr;
  // Hidden pages are checked too, since their changes are saved as well. The first problem skips
  // the checks after it, so its message is the one shown.
  for (int c = 0; c < ClientCount() && !problem; ++c) {
    const MountClient& client = ClientAt(c);
    problem = client.fPage->fCheck(ioState->fPages[c], ClientSettingsOf(&checked, client));
  }
  char field[kFieldSize], horizon[kFieldSize];
  DialogGetText(inDialog, IDC_INDI_FIELD, field, kFieldSize);
  DialogGetText(inDialog, IDC_MOUNT_HORIZON, horizon, kFieldSize);
  if (!problem) problem = CheckFieldOfView(field, &checked.fFieldOfView);
  if (!problem) problem = CheckHorizonLimit(horizon, &checked.fHorizonLimit);
  for (int i = 0; i < kFieldCircles && !problem; ++i) {
    char circle[kFieldSize];
    DialogGetText(inDialog, kCircleControls[i], circle, kFieldSize);
    problem = CheckFieldCircle(circle, &checked.fCircleDiameters[i]);
    DialogGetText(inDialog, kCircleLabelControls[i], checked.fCircleLabels[i], sizeof checked.fCircleLabels[i]);
  }
  if (problem) {
    DialogSetMessage(inDialog, problem);
    return;
  }
  checked.fShowPanel = IsDlgButtonChecked(inDialog, IDC_MOUNT_SHOW_PANEL) == BST_CHECKED;
  checked.fSendClockAndSite = IsDlgButtonChecked(inDialog, IDC_MOUNT_SEND_CLOCK) == BST_CHECKED;
  checked.fCrossHair = IsDlgButtonChecked(inDialog, IDC_MOUNT_CROSS_HAIR) == BST_CHECKED;
  checked.fReverse[kAxisNorthSouth] = IsDlgButtonChecked(inDialog, IDC_MOUNT_REVERSE_NS) == BST_CHECKED;
  checked.fReverse[kAxisEastWest] = IsDlgButtonChecked(inDialog, IDC_MOUNT_REVERSE_EW) == BST_CHECKED;
  const LRESULT chosen = SendDlgItemMessageW(inDialog, IDC_PROTOCOL, CB_GETCURSEL, 0, 0);
  // Without a selection the loaded client stays; the range test below also turns away CB_ERR,
  // which is -1.
  if (chosen != CB_ERR) {
    const LRESULT index = SendDlgItemMessageW(inDialog, IDC_PROTOCOL, CB_GETITEMDATA, chosen, 0);
    if (index >= 0 && index < ClientCount()) checked.fClient = &ClientAt(static_cast<int>(index));
  }
  MountKeys changed = {};
  changed.fMount = ChangedKeys(inDialog, kMountFields, kMountFieldCount, ioState->fShown);
  for (int i = 0; i < kMountBoxCount; ++i) {
    if (IsDlgButtonChecked(inDialog, kMountBoxes[i].fControl) != ioState->fChecked[i]) changed.fMount |= kMountBoxes[i].fKey;
  }
  bool any = changed.fMount != 0;
  for (int c = 0; c < ClientCount(); ++c) {
    const MountPage& page = *ClientAt(c).fPage;
    // Key bits are each client's own, so the same bit may mean different things on two pages; they
    // are kept apart by client index.
    changed.fClient[c] = ChangedKeys(ioState->fPages[c], page.fFields, page.fFieldCount, ioState->fPageShown[c]);
    any = any || changed.fClient[c];
  }
  // With nothing changed nothing is written, and the dialog closes with fSaved false. A failed
  // write leaves it open with the user's entries in place.
  if (any && !SaveMountSettings(&checked, changed)) {
    // Static because it takes about 64 KB, too much to put on the stack lightly. The extra 64
    // characters hold the 34 before the path, the full stop and the terminating zero.
    static wchar_t message[kPathCapacity + 64];
    lstrcpyW(message, L"The settings cannot be written to ");
    lstrcatW(message, MountSettingsFile()[0] ? MountSettingsFile() : L"the user's application data folder");
    lstrcatW(message, L".");
    // Set directly, since the buffer in DialogSetText has only 512 characters and a path may be
    // longer.
    SetDlgItemTextW(inDialog, IDC_INDI_ERROR, message);
    return;
  }
  ioState->fSettings = checked;
  ioState->fSaved = any;
  // Only the mount's bits: EditMountSettings uses them to update the open connection, while fSaved
  // also covers the clients' changes.
  ioState->fChanged = changed.fMount;
  EndDialog(inDialog, IDOK);
}

INT_PTR CALLBACK SettingsProc(HWND inDialog, UINT inMessage, WPARAM inWParam, LPARAM inLParam) {
  // Null until WM_INITDIALOG has stored it, which is why that case takes inLParam instead.
  DialogState* state = reinterpret_cast<DialogState*>(GetWindowLongPtrW(inDialog, DWLP_USER));
  LRESULT brush = 0;
  if (NightColour(inMessage, inWParam, &brush)) return brush;
  switch (inMessage) {
    case WM_INITDIALOG:
      // Must come before FillDialog: setting an edit control's text sends EN_CHANGE here at once,
      // and the WM_COMMAND case needs the state.
      SetWindowLongPtrW(inDialog, DWLP_USER, inLParam);
      FillDialog(inDialog, reinterpret_cast<DialogState*>(inLParam));
      return TRUE;
    case WM_COMMAND: {
      const int control = LOWORD(inWParam);
      if (control == IDOK) {
        AcceptDialog(inDialog, state);
        return TRUE;
      }
      if (control == IDCANCEL) {
        EndDialog(inDialog, IDCANCEL);
        return TRUE;
      }
      if (control == IDC_PROTOCOL && HIWORD(inWParam) == CBN_SELCHANGE) {
        ShowChosenPage(inDialog, *state);
        return TRUE;
      }
      // A page's command sent to the dialog itself reaches the page's client too.
      for (int c = 0; c < ClientCount(); ++c) {
        // Offered to the clients in list order, chosen or not, until one accepts it.
        if (ClientAt(c).fPage->fCommand(state->fPages[c], control, HIWORD(inWParam), state->fContext)) return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

void DialogSetText(HWND inDialog, int inControl, const char* inText) {
  wchar_t text[kFieldSize * 2];
  WideFromUtf8(inText, text, kFieldSize * 2);
  SetDlgItemTextW(inDialog, inControl, text);
}

void DialogSetNumber(HWND inDialog, int inControl, long inNumber) {
  BoundedText number;
  TextClear(&number);
  TextAppendLong(&number, inNumber);
  DialogSetText(inDialog, inControl, number.fText);
}

void DialogGetText(HWND inDialog, int inControl, char* outText, int inSize) {
  wchar_t text[kFieldSize];
  // An empty field and a failed call both give 0 and read as empty text; a longer text is cut to
  // 255 characters.
  if (!GetDlgItemTextW(inDialog, inControl, text, kFieldSize)) text[0] = 0;
  Utf8FromWide(text, outText, inSize);
}

// Appends to the entries already there, so a caller that refills the list has to empty it first.
void DialogAddNames(HWND inDialog, int inControl, const char* const* inNames, int inCount) {
  HWND list = GetDlgItem(inDialog, inControl);
  HDC dc = GetDC(list);
  // A fresh device context has the system font, so the list's own is selected for the measuring,
  // and the former one is put back before the release.
  HGDIOBJ font = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0)));
  LONG widest = 0;
  for (int i = 0; i < inCount; ++i) {
    wchar_t name[kFieldSize];
    WideFromUtf8(inNames[i], name, kFieldSize);
    SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    SIZE extent = {};
    GetTextExtentPoint32W(dc, name, lstrlenW(name), &extent);
    if (extent.cx > widest) widest = extent.cx;
  }
  SelectObject(dc, font);
  ReleaseDC(list, dc);
  // A dropped list wide enough for its widest name, beside its scroll bar.
  const LONG width = widest + GetSystemMetrics(SM_CXVSCROLL) + 4 * GetSystemMetrics(SM_CXEDGE);
  // Only ever widens the list. A widest name of 180 pixels, a scroll bar of 17 and an edge of 2
  // give 180 + 17 + 8 = 205.
  if (width > SendMessageW(list, CB_GETDROPPEDWIDTH, 0, 0)) SendMessageW(list, CB_SETDROPPEDWIDTH, width, 0);
}

// Lets a page ask about a server that is not saved yet: takes the settings the dialog opened with,
// lays the page's own bytes over inClient's slot and calls the lister as if that client were
// chosen. outNames needs room for kDialogListCapacity names.
int PageListTelescopes(const PageContext& inContext, const MountClient& inClient, const void* inOwn, int inOwnBytes,
                       bool inMayAsk, const char** outNames, char* outReason, int inReasonSize) {
  static MountSettings server;  // too large for the stack of a dialog procedure
  server = *inContext.fSettings;
  server.fClient = &inClient;
  unsigned char* own = static_cast<unsigned char*>(ClientSettingsOf(&server, inClient));
  // Stops at the slot's size; bytes beyond inOwnBytes keep their loaded values.
  for (int i = 0; i < inOwnBytes && i < kClientSettingsBytes; ++i) own[i] = static_cast<const unsigned char*>(inOwn)[i];
  return inContext.fLister(server, inMayAsk, outNames, kDialogListCapacity, outReason, inReasonSize);
}

void DialogSetMessage(HWND inWindow, const char* inText) {
  // Climbs to the top window, so that a page can pass its own window and still reach the dialog's
  // message line.
  DialogSetText(GetAncestor(inWindow, GA_ROOT), IDC_INDI_ERROR, inText);
}

bool EditMountSettings(TelescopeLister inLister, double inFieldOfView, const char* inFieldOfViewSource,
                       MountSettings* ioInForce) {
  // Clears what an earlier run left; otherwise Cancel could report its fSaved and apply its
  // fChanged again.
  gState = DialogState{};
  gState.fContext = PageContext{&gState.fSettings, inLister, NoteFilledIn};
  gState.fFieldOfView = inFieldOfView;
  gState.fFieldOfViewSource = inFieldOfViewSource;
  LoadMountSettings(&gState.fSettings);
  // Before the dialog is made, because its procedures ask NightColour from their first messages
  // on.
  SetNightColours(gState.fSettings.fNightMode);
  DialogBoxParamW(gDLLInstance, MAKEINTRESOURCEW(IDD_INDI_SETTINGS), GetFocus(), SettingsProc,
                  reinterpret_cast<LPARAM>(&gState));
  // An unchanged field of view shows the mount's, but is not the user's: only what was saved.
  const MountSettings& saved = gState.fSettings;
  if (gState.fChanged & kKeyFieldOfView) ioInForce->fFieldOfView = saved.fFieldOfView;
  if (gState.fChanged & kKeyHorizonLimit) ioInForce->fHorizonLimit = saved.fHorizonLimit;
  if (gState.fChanged & kKeyShowPanel) ioInForce->fShowPanel = saved.fShowPanel;
  if (gState.fChanged & kKeySendClockAndSite) ioInForce->fSendClockAndSite = saved.fSendClockAndSite;
  if (gState.fChanged & kKeyReverseNorthSouth) ioInForce->fReverse[kAxisNorthSouth] = saved.fReverse[kAxisNorthSouth];
  if (gState.fChanged & kKeyReverseEastWest) ioInForce->fReverse[kAxisEastWest] = saved.fReverse[kAxisEastWest];
  // One key stands for the whole reticle, so a change to a single label copies the cross hair and
  // every circle with it.
  if (gState.fChanged & kKeyReticle) {
    ioInForce->fCrossHair = saved.fCrossHair;
    for (int i = 0; i < kFieldCircles; ++i) {
      ioInForce->fCircleDiameters[i] = saved.fCircleDiameters[i];
      CopyBounded(ioInForce->fCircleLabels[i], saved.fCircleLabels[i], sizeof saved.fCircleLabels[i]);
    }
  }
  // Also true when only the protocol or a client's page changed, although ioInForce is then left
  // as it was.
  return gState.fSaved;
}
