/*
 * Subclasses buttons, combo boxes and edits, and draws them red on black while one shared flag is
 * on. SubclassOne saves a control's procedure, then installs NightControlProc, which stays in
 * place and passes messages straight on while the flag is off. With it on, buttons and combo boxes
 * are painted here in place of the system's WM_PAINT, and again after the messages on which the
 * system draws directly; an edit keeps its own drawing and gets only its border. Controls must
 * exist before NightControls is called, and a change of the flag shows only once the windows are
 * repainted.
 */
#include "NightColours.h"

namespace {

// Red only: no green or blue at all, which is what the dark-adapted eye loses to.
const COLORREF kNightText = RGB(176, 0, 0);
const COLORREF kNightDim = RGB(96, 0, 0);    // frames, greyed text
const COLORREF kNightFace = RGB(48, 0, 0);   // a button held down, a list with the focus
const COLORREF kNightBlack = RGB(0, 0, 0);
const wchar_t kNextProc[] = L"TelescopeMountNightNext";

// The subclassed controls' next procedures, kept here as well as in their property:
// each message to a control needs its own, and under Wine a property read is a request
// to the Wine server (the panel's refresh and its key handling send several a call).
struct Subclassed {
  HWND fControl;
  WNDPROC fNext;
};
const int kKeptSubclasses = 128;
Subclassed gSubclassed[kKeptSubclasses];

// Falls back on the property when the control found no free place among the 128, so the table is
// only a shortcut and a full one costs time, not correctness.
WNDPROC NextProc(HWND inControl) {
  for (const Subclassed& kept : gSubclassed) {
    if (kept.fControl == inControl) return kept.fNext;
  }
  return reinterpret_cast<WNDPROC>(GetPropW(inControl, kNextProc));
}

void Keep(HWND inControl, WNDPROC inNext) {
  for (Subclassed& kept : gSubclassed) {
    if (!kept.fControl) {
      kept = Subclassed{inControl, inNext};
      return;
    }
  }
}

// Windows gives the handle of a destroyed window out again, so an entry left here would hand a
// later control another's procedure. Clearing it also frees the place for Keep.
void Forget(HWND inControl) {
  for (Subclassed& kept : gSubclassed) {
    if (kept.fControl == inControl) kept = Subclassed{};
  }
}

unsigned char gNight = 0;

// What the system's own drawing of a control follows at once, outside WM_PAINT (a
// button's press and focus, a list's choice): drawn over again in night colours.
const UINT kRedrawnAfter[] = {WM_SETFOCUS,      WM_KILLFOCUS, BM_SETSTATE, BM_SETCHECK,  BM_SETSTYLE, WM_ENABLE,
                              WM_SETTEXT,       WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_KEYDOWN, WM_KEYUP,
                              WM_CAPTURECHANGED, WM_UPDATEUISTATE, CB_SETCURSEL, CB_SHOWDROPDOWN, WM_CHAR, WM_MOUSELEAVE};

enum ControlKind : unsigned char { kNotOurs, kButton, kCombo, kEdit };

ControlKind KindOf(HWND inControl) {
  wchar_t name[16];
  if (!GetClassNameW(inControl, name, 16)) return kNotOurs;
  if (lstrcmpiW(name, L"Button") == 0) return kButton;
  if (lstrcmpiW(name, L"ComboBox") == 0) return kCombo;
  // An edit inside a combo box has no border of its own to draw.
  if (lstrcmpiW(name, L"Edit") == 0) {
    wchar_t parent[16];
    return GetClassNameW(GetParent(inControl), parent, 16) && lstrcmpiW(parent, L"ComboBox") == 0 ? kNotOurs : kEdit;
  }
  return kNotOurs;
}

void Frame(HDC inDC, const RECT& inRect, COLORREF inColour) {
  SetDCBrushColor(inDC, inColour);
  FrameRect(inDC, &inRect, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

void Fill(HDC inDC, const RECT& inRect, COLORREF inColour) {
  SetDCBrushColor(inDC, inColour);
  FillRect(inDC, &inRect, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

void Text(HDC inDC, HWND inControl, const wchar_t* inText, RECT inRect, UINT inFormat, COLORREF inColour) {
  HGDIOBJ font = SelectObject(inDC, reinterpret_cast<HFONT>(SendMessageW(inControl, WM_GETFONT, 0, 0)));
  SetBkMode(inDC, TRANSPARENT);
  SetTextColor(inDC, inColour);
  DrawTextW(inDC, inText, -1, &inRect, inFormat);
  SelectObject(inDC, font);
}

void PaintButton(HWND inButton, HDC inDC, const RECT& inArea, COLORREF inColour) {
  wchar_t text[128];
  if (!GetWindowTextW(inButton, text, 128)) text[0] = 0;
  const LONG type = GetWindowLongW(inButton, GWL_STYLE) & BS_TYPEMASK;
  const LRESULT state = SendMessageW(inButton, BM_GETSTATE, 0, 0);
  const bool focused = GetFocus() == inButton;
  RECT area = inArea;
  if (type == BS_GROUPBOX) {
    // The frame from the caption's middle down, broken where the caption stands.
    RECT caption = {inArea.left + 6, inArea.top, inArea.right - 6, inArea.bottom};
    // Measured in the control's own font; DT_CALCRECT draws nothing and only fits caption to the
    // text. A caption 14 pixels high moves the frame's top down by 7, and the fill below then
    // wipes the frame behind the words.
    HGDIOBJ font = SelectObject(inDC, reinterpret_cast<HFONT>(SendMessageW(inButton, WM_GETFONT, 0, 0)));
    DrawTextW(inDC, text, -1, &caption, DT_LEFT | DT_SINGLELINE | DT_CALCRECT);
    SelectObject(inDC, font);
    area.top += (caption.bottom - caption.top) / 2;
    Frame(inDC, area, kNightDim);
    InflateRect(&caption, 2, 0);
    Fill(inDC, caption, kNightBlack);
    Text(inDC, inButton, text, caption, DT_CENTER | DT_SINGLELINE, inColour);
    return;
  }
  if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE) {
    const int side = GetSystemMetrics(SM_CXMENUCHECK) - 2;
    // With side 13 in a control 20 high, the box runs from (20 - 13) / 2 = 3 to (20 + 13) / 2 =
    // 16, centred and still 13 high.
    RECT box = {area.left, (area.top + area.bottom - side) / 2, area.left + side, (area.top + area.bottom + side) / 2};
    Frame(inDC, box, inColour);
    if (state & BST_CHECKED) {
      InflateRect(&box, -3, -3);
      Fill(inDC, box, inColour);
    }
    RECT label = {area.left + side + 4, area.top, area.right, area.bottom};
    Text(inDC, inButton, text, label, DT_LEFT | DT_VCENTER | DT_SINGLELINE, inColour);
    if (focused) Frame(inDC, RECT{label.left - 2, area.top, area.right, area.bottom}, kNightDim);
    return;
  }
  // Before the frame and the text, which the fill would otherwise cover.
  if (state & BST_PUSHED) Fill(inDC, area, kNightFace);
  Frame(inDC, area, inColour);
  if (focused || type == BS_DEFPUSHBUTTON) {
    InflateRect(&area, -1, -1);
    Frame(inDC, area, focused ? inColour : kNightDim);
  }
  Text(inDC, inButton, text, inArea, DT_CENTER | DT_VCENTER | DT_SINGLELINE, inColour);
}

void PaintCombo(HWND inCombo, HDC inDC, const RECT& inArea, COLORREF inColour) {
  RECT area = inArea;
  // CBS_DROPDOWNLIST is 3, the bits of CBS_SIMPLE and CBS_DROPDOWN together, so both bits are
  // compared; testing for one bit would take the other styles for it.
  const bool list = (GetWindowLongW(inCombo, GWL_STYLE) & 3) == CBS_DROPDOWNLIST;
  const bool focused = GetFocus() == inCombo;
  Fill(inDC, area, list && focused ? kNightFace : kNightBlack);
  Frame(inDC, area, inColour);
  // The arrow, a triangle in the right-hand square.
  const int side = area.bottom - area.top;
  SetDCBrushColor(inDC, inColour);
  SetDCPenColor(inDC, inColour);
  HGDIOBJ brush = SelectObject(inDC, GetStockObject(DC_BRUSH));
  HGDIOBJ pen = SelectObject(inDC, GetStockObject(DC_PEN));
  // In a combo 100 wide and 20 high, side is 20, middle 90 and top 8: the triangle has its corners
  // at (86, 8), (94, 8) and (90, 12).
  const int middle = area.right - side / 2, top = area.top + side * 2 / 5;
  const POINT arrow[3] = {{middle - side / 5, top}, {middle + side / 5, top}, {middle, top + side / 5}};
  Polygon(inDC, arrow, 3);
  SelectObject(inDC, brush);
  SelectObject(inDC, pen);
  if (!list) return;  // the combo's own edit shows its text
  const LRESULT chosen = SendMessageW(inCombo, CB_GETCURSEL, 0, 0);
  wchar_t text[128] = {};
  // CB_GETLBTEXT takes no buffer size, so the length is asked first; 127 characters and the end
  // null just fit. A longer text is left blank.
  if (chosen != CB_ERR && SendMessageW(inCombo, CB_GETLBTEXTLEN, chosen, 0) < 128) {
    SendMessageW(inCombo, CB_GETLBTEXT, chosen, reinterpret_cast<LPARAM>(text));
  }
  RECT field = {area.left + 3, area.top, area.right - side, area.bottom};
  Text(inDC, inCombo, text, field, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX, inColour);
}

void PaintControl(HWND inControl, HDC inDC) {
  RECT area;
  GetClientRect(inControl, &area);
  const COLORREF colour = IsWindowEnabled(inControl) ? kNightText : kNightDim;
  switch (KindOf(inControl)) {
    case kButton: {
      const LONG type = GetWindowLongW(inControl, GWL_STYLE) & BS_TYPEMASK;
      // A group box lies around other controls, and filling its whole area would paint over them.
      if (type != BS_GROUPBOX) Fill(inDC, area, kNightBlack);
      PaintButton(inControl, inDC, area, colour);
      break;
    }
    case kCombo:
      // Not over the combo's own edit, which paints itself.
      if (HWND edit = FindWindowExW(inControl, nullptr, L"Edit", nullptr)) {
        RECT inner;
        GetWindowRect(edit, &inner);
        MapWindowPoints(nullptr, inControl, reinterpret_cast<POINT*>(&inner), 2);
        ExcludeClipRect(inDC, inner.left, inner.top, inner.right, inner.bottom);
      }
      PaintCombo(inControl, inDC, area, colour);
      break;
    case kEdit:
    case kNotOurs:
      break;
  }
}

// An edit's border, in the window's own coordinates.
void PaintEditBorder(HWND inEdit) {
  HDC dc = GetWindowDC(inEdit);
  RECT window;
  GetWindowRect(inEdit, &window);
  OffsetRect(&window, -window.left, -window.top);
  RECT client;
  GetClientRect(inEdit, &client);
  MapWindowPoints(inEdit, nullptr, reinterpret_cast<POINT*>(&client), 2);
  RECT whole;
  GetWindowRect(inEdit, &whole);
  OffsetRect(&client, -whole.left, -whole.top);
  // Both rectangles are now measured from the window's corner, where a window DC has its origin.
  // Excluding the client area keeps the fill off the edit's text.
  ExcludeClipRect(dc, client.left, client.top, client.right, client.bottom);
  Fill(dc, window, kNightBlack);
  Frame(dc, window, IsWindowEnabled(inEdit) ? kNightDim : kNightFace);
  ReleaseDC(inEdit, dc);
}

LRESULT CALLBACK NightControlProc(HWND inControl, UINT inMessage, WPARAM inWParam, LPARAM inLParam) {
  const WNDPROC next = NextProc(inControl);
  // The next procedure is looked up before this, as Forget and RemovePropW leave nothing to find
  // it by. The clearing comes ahead of the night mode test, so it happens in both modes.
  if (inMessage == WM_NCDESTROY) {
    Forget(inControl);
    RemovePropW(inControl, kNextProc);
    return CallWindowProcW(next, inControl, inMessage, inWParam, inLParam);
  }
  if (!gNight) return CallWindowProcW(next, inControl, inMessage, inWParam, inLParam);
  const ControlKind kind = KindOf(inControl);
  if (kind == kEdit) {
    const LRESULT result = CallWindowProcW(next, inControl, inMessage, inWParam, inLParam);
    if (inMessage == WM_NCPAINT || inMessage == WM_ENABLE || inMessage == WM_SETFOCUS || inMessage == WM_KILLFOCUS)
      PaintEditBorder(inControl);
    return result;
  }
  if (inMessage == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(inControl, &paint);
    PaintControl(inControl, dc);
    EndPaint(inControl, &paint);
    return 0;
  }
  if (inMessage == WM_ERASEBKGND) return 1;
  const LRESULT result = CallWindowProcW(next, inControl, inMessage, inWParam, inLParam);
  // PaintControl sends the control BM_GETSTATE, WM_GETFONT, CB_GETCURSEL and the like, which come
  // back through this procedure. A message that painting sends must stay out of kRedrawnAfter, or
  // the redraw would call itself without end.
  for (UINT message : kRedrawnAfter) {
    if (message != inMessage || !IsWindowVisible(inControl)) continue;
    HDC dc = GetDC(inControl);
    PaintControl(inControl, dc);
    ReleaseDC(inControl, dc);
  }
  return result;
}

BOOL CALLBACK SubclassOne(HWND inControl, LPARAM) {
  if (KindOf(inControl) == kNotOurs || GetPropW(inControl, kNextProc)) return TRUE;
  // A Unicode procedure, as the panel's own subclass is: the texts pass unconverted.
  const LONG_PTR next = GetWindowLongPtrW(inControl, GWLP_WNDPROC);
  // Both records come before the new procedure, which needs them from its first message on. The
  // property also marks the control as done, so that a second NightControls call does not save
  // NightControlProc as its own next procedure.
  SetPropW(inControl, kNextProc, reinterpret_cast<HANDLE>(next));
  Keep(inControl, reinterpret_cast<WNDPROC>(next));
  SetWindowLongPtrW(inControl, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(NightControlProc));
  return TRUE;
}

}  // namespace

bool NightColoursOn() { return gNight != 0; }

void SetNightColours(bool inOn) { gNight = inOn; }

bool NightColour(UINT inMessage, WPARAM inWParam, LRESULT* outBrush) {
  // The WM_CTLCOLOR* messages are numbered in one run from MSGBOX to STATIC, so a range test
  // covers them. On false outBrush is left alone; on true it is a stock brush, which nobody has to
  // delete.
  if (!gNight || inMessage < WM_CTLCOLORMSGBOX || inMessage > WM_CTLCOLORSTATIC) return false;
  HDC dc = reinterpret_cast<HDC>(inWParam);
  SetTextColor(dc, kNightText);
  SetBkColor(dc, kNightBlack);
  *outBrush = reinterpret_cast<LRESULT>(GetStockObject(BLACK_BRUSH));
  return true;
}

void NightControls(HWND inWindow) { EnumChildWindows(inWindow, SubclassOne, 0); }

// RDW_FRAME brings the WM_NCPAINT on which an edit's border is drawn; without it the border would
// keep its former colours.
void RepaintNight(HWND inWindow) {
  RedrawWindow(inWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
}
