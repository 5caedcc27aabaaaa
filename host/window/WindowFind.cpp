// Find (Ctrl+F, View > Find): a box at the window's top left, a list of what begins as
// the text does while it is typed, and Enter goes to the chosen object and selects it.
// The catalogue's names, designations and numbers, as om_FindObject takes them.
#include <windows.h>

#include <string>
#include <vector>

#include "Catalogue.h"
#include "WideText.h"
#include "WindowShown.h"

namespace {

// WM_COMMAND carries one of these in its low word, which is how IsFindCommand and FindCommand tell
// the two children apart.
const int kFindEdit = 0x7F01, kFindList = 0x7F02;  // the children's identifiers
const size_t kFindListed = 8;
// In client pixels: the list starts right under the box at 26 + 22 = 48 and is 22 * 6 = 132 high,
// scrolling when its rows need more.
const int kFindLeft = 8, kFindTop = 26, kFindWidth = 240, kFindLine = 22;

// The edit box's own keys: Enter goes, Escape closes, Up and Down move in the list.
LRESULT CALLBACK FindEditProcedure(HWND edit, UINT message, WPARAM wParam, LPARAM lParam) {
  // The box's former window procedure, stored by OpenFind; whatever isn't handled here must still
  // reach it.
  const WNDPROC original = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(edit, GWLP_USERDATA));
  if (message == WM_KEYDOWN && (wParam == VK_RETURN || wParam == VK_ESCAPE || wParam == VK_UP || wParam == VK_DOWN)) {
    // The key's code travels where a notification code would. VK_RETURN, VK_ESCAPE, VK_UP and
    // VK_DOWN equal no edit notification, so FindCommand can test both in one word. Enter or
    // Escape may have destroyed this box when the call returns, so nothing after it touches the
    // window.
    SendMessageW(GetParent(edit), WM_COMMAND, MAKEWPARAM(kFindEdit, static_cast<WORD>(wParam)),
                 reinterpret_cast<LPARAM>(edit));
    return 0;
  }
  if (message == WM_CHAR && (wParam == '\r' || wParam == 27)) return 0;  // no beep for keys taken above
  return CallWindowProcW(original, edit, message, wParam, lParam);
}

}  // namespace

bool WindowView::IsFindCommand(WPARAM wParam) {
  return LOWORD(wParam) == kFindEdit || LOWORD(wParam) == kFindList;
}

void WindowView::OpenFind(Shown& shown) {
  // Asked for again while open, the same children are kept and only the focus and selection below
  // are renewed.
  if (!shown.findEdit) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    shown.findEdit = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, kFindLeft,
                                     kFindTop, kFindWidth, kFindLine, shown.hwnd,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFindEdit)), instance, nullptr);
    // Created hidden, as nothing is typed yet. LBS_NOTIFY makes double clicks arrive as
    // LBN_DBLCLK; without LBS_SORT the rows keep the order of findMatches, so a row's number is
    // also its index there.
    shown.findList = CreateWindowExW(WS_EX_CLIENTEDGE, L"LISTBOX", L"", WS_CHILD | LBS_NOTIFY | WS_VSCROLL, kFindLeft,
                                     kFindTop + kFindLine, kFindWidth, kFindLine * 6, shown.hwnd,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFindList)), instance, nullptr);
    for (HWND child : {shown.findEdit, shown.findList}) {
      SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    }
    // The inner call runs first: it installs FindEditProcedure and returns the procedure it
    // replaces, which the outer call keeps in the user data.
    SetWindowLongPtrW(shown.findEdit, GWLP_USERDATA,
                      SetWindowLongPtrW(shown.findEdit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FindEditProcedure)));
  }
  SetFocus(shown.findEdit);
  // Selects the whole text, so that typing replaces an earlier search.
  SendMessageW(shown.findEdit, EM_SETSEL, 0, -1);
}

void WindowView::CloseFind(Shown& shown) {
  if (!shown.findEdit) return;
  DestroyWindow(shown.findList);
  DestroyWindow(shown.findEdit);
  // Null handles mark the box as closed: OpenFind then creates both children anew, and FindListed
  // returns nothing.
  shown.findEdit = shown.findList = nullptr;
  shown.findMatches.clear();
  SetFocus(shown.hwnd);
}

std::vector<std::string> WindowView::FindListed(unsigned long window) const {
  std::vector<std::string> listed;
  auto found = shown_.find(window);
  if (found == shown_.end() || !found->second->findList) return listed;
  for (const sky::CatalogueObject* object : found->second->findMatches) listed.push_back(object->formattedName);
  return listed;
}

void WindowView::FindCommand(Shown& shown, WPARAM wParam) {
  const int from = LOWORD(wParam), what = HIWORD(wParam);
  if (from == kFindEdit && what == EN_CHANGE) {
    // Holds 255 characters and the terminator; longer text is cut.
    wchar_t text[256] = {};
    const int length = GetWindowTextW(shown.findEdit, text, 256);
    shown.findMatches = sky::MatchCatalogueObjects(Utf8(text, length), kFindListed);
    SendMessageW(shown.findList, LB_RESETCONTENT, 0, 0);
    for (const sky::CatalogueObject* object : shown.findMatches) {
      SendMessageW(shown.findList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(object->formattedName).c_str()));
    }
    // The first match is chosen at once, so Enter works without the arrows. With no rows there is
    // no selection, and LB_GETCURSEL gives -1.
    SendMessageW(shown.findList, LB_SETCURSEL, 0, 0);
    // SW_SHOWNA shows the list without activating it, so typing goes on in the box.
    ShowWindow(shown.findList, shown.findMatches.empty() ? SW_HIDE : SW_SHOWNA);
  } else if (from == kFindEdit && (what == VK_UP || what == VK_DOWN)) {
    const LRESULT at = SendMessageW(shown.findList, LB_GETCURSEL, 0, 0) + (what == VK_UP ? -1 : 1);
    // Moves past either end are dropped, not wrapped: Up from row 0 gives -1 and changes nothing.
    if (at >= 0 && at < static_cast<LRESULT>(shown.findMatches.size())) SendMessageW(shown.findList, LB_SETCURSEL, at, 0);
  } else if (from == kFindEdit && what == VK_ESCAPE) {
    CloseFind(shown);
  } else if ((from == kFindEdit && what == VK_RETURN) || (from == kFindList && what == LBN_DBLCLK)) {
    const LRESULT at = SendMessageW(shown.findList, LB_GETCURSEL, 0, 0);
    // Nothing matches: a beep, and the box stays open for correction.
    if (at < 0 || at >= static_cast<LRESULT>(shown.findMatches.size())) {
      MessageBeep(MB_OK);
      return;
    }
    // Copied out first, because CloseFind empties findMatches.
    const sky::CatalogueObject object = *shown.findMatches[at];
    CloseFind(shown);
    GoTo(shown, object);
  }
}

// The view turns to the object and selects it, as om_FindObject's centre and select do.
void WindowView::GoTo(Shown& shown, const sky::CatalogueObject& object) {
  SkyWindow* window = Model(shown.id);
  if (!window) return;
  const sky::Place seen = sky::Sky(engine_.sky().Now()).Look(object, window->viewer);
  if (seen.underFoot) return;
  engine_.sky().Centre(shown.id, seen.ra, seen.dec, object.name);
  window->selected = object.name;
  Select(shown, Picked{true, object, seen.ra, seen.dec});
}
