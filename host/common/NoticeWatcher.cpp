#include "NoticeWatcher.h"

#include <algorithm>

#include "WideText.h"

namespace {

const int kMessageTextId = 0xFFFF;  // the static control of a message box's text
const DWORD kPollMilliseconds = 1;
const UINT kReplyMilliseconds = 200;
const char kHandledMark[] = "NoticeWatcher.handled";
// Long enough for any box to go once answered; one still there is not going.
const ULONGLONG kAnswerMilliseconds = 1000;

struct Search {
  DWORD process;
  std::vector<HWND> boxes;
};

BOOL CALLBACK CollectBox(HWND window, LPARAM param) {
  Search* search = reinterpret_cast<Search*>(param);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != search->process || !IsWindowVisible(window)) return TRUE;
  char className[16] = {};
  GetClassNameA(window, className, sizeof className);
  if (lstrcmpA(className, "#32770") == 0) search->boxes.push_back(window);
  return TRUE;
}

struct Controls {
  int buttons = 0;
  bool okButton = false;
  bool icon = false;
  std::vector<std::string> texts;
  int defaultId = 0, firstId = 0;
  std::string defaultText, firstText;
};

std::string WindowText(HWND window);

BOOL CALLBACK InspectControl(HWND control, LPARAM param) {
  Controls* controls = reinterpret_cast<Controls*>(param);
  if (!IsWindowVisible(control)) return TRUE;
  char className[16] = {};
  GetClassNameA(control, className, sizeof className);
  const LONG style = GetWindowLongA(control, GWL_STYLE);
  if (lstrcmpiA(className, "Button") == 0) {
    ++controls->buttons;
    const int id = GetDlgCtrlID(control);
    if (id == IDOK) controls->okButton = true;
    std::string text = WindowText(control);
    text.erase(std::remove(text.begin(), text.end(), '&'), text.end());
    controls->texts.push_back(text);
    if (controls->buttons == 1) {
      controls->firstId = id;
      controls->firstText = text;
    }
    if ((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON && !controls->defaultId) {
      controls->defaultId = id;
      controls->defaultText = text;
    }
  } else if (lstrcmpiA(className, "Static") == 0 && (style & SS_TYPEMASK) == SS_ICON) {
    DWORD_PTR icon = 0;
    if (SendMessageTimeoutA(control, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, kReplyMilliseconds, &icon) && icon) {
      controls->icon = true;
    }
  }
  return TRUE;
}

// The text the window manager holds, read without sending the window a message:
// the thread that owns a box may be held (a box in DllMain holds the loader lock),
// and the watcher must never wait on it.
std::string WindowText(HWND window) {
  WCHAR wide[1024] = {};
  const int length = InternalGetWindowText(window, wide, sizeof wide / sizeof wide[0]);
  return Utf8(wide, length);
}

}  // namespace

bool CanShowWindows() {
  HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  if (probe) DestroyWindow(probe);
  return probe != nullptr;
}

NoticeWatcher::~NoticeWatcher() { Stop(); }

bool NoticeWatcher::Start(Mode mode) {
  if (thread_) return true;
  mode_ = mode;
  stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  thread_ = CreateThread(nullptr, 0, Run, this, 0, nullptr);
  if (!thread_) return false;
  // A new thread takes the loader lock to start; it must be running before the
  // plug-in's DllMain holds that lock behind a box.
  WaitForSingleObject(ready_, INFINITE);
  CloseHandle(ready_);
  ready_ = nullptr;
  return true;
}

void NoticeWatcher::Stop() {
  if (!thread_) return;
  SetEvent(stop_);
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  CloseHandle(stop_);
  thread_ = nullptr;
  stop_ = nullptr;
}

std::vector<Notice> NoticeWatcher::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Notice> taken;
  taken.swap(notices_);
  return taken;
}

size_t NoticeWatcher::Count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return notices_.size();
}

DWORD WINAPI NoticeWatcher::Run(void* self) {
  NoticeWatcher* watcher = static_cast<NoticeWatcher*>(self);
  // One look round first, so whatever the window functions load is loaded now.
  watcher->Poll();
  SetEvent(watcher->ready_);
  while (WaitForSingleObject(watcher->stop_, kPollMilliseconds) == WAIT_TIMEOUT) watcher->Poll();
  return 0;
}

void NoticeWatcher::Poll() {
  Search search{GetCurrentProcessId(), {}};
  EnumWindows(CollectBox, reinterpret_cast<LPARAM>(&search));
  onScreen_ = static_cast<int>(search.boxes.size());
  std::vector<std::pair<HWND, Seen>> seen;
  bool waiting = false;
  const ULONGLONG now = GetTickCount64();
  for (HWND box : search.boxes) {
    const auto known = std::find_if(seen_.begin(), seen_.end(), [&](const std::pair<HWND, Seen>& s) { return s.first == box; });
    if (known == seen_.end()) continue;
    seen.push_back(*known);
    waiting = waiting || (mode_ == kDismiss ? now - known->second.answered < kAnswerMilliseconds : known->second.pressable);
  }
  for (HWND box : search.boxes) {
    // Marked on the window itself: a new box may get the handle of one just closed.
    // A box dismissed a moment ago may still be in the list and be gone by now, its
    // mark with it, so a missing mark counts only for a window that exists after it
    // was asked.
    if (GetPropA(box, kHandledMark) || !IsWindow(box)) continue;
    SetPropA(box, kHandledMark, reinterpret_cast<HANDLE>(1));
    Seen state;
    state.answered = GetTickCount64();
    state.pressable = Handle(box);
    seen.push_back({box, state});
    waiting = waiting || mode_ == kDismiss || state.pressable;
  }
  seen_.swap(seen);
  waiting_ = waiting;
}

bool NoticeWatcher::Handle(HWND box) {
  Notice notice;
  notice.caption = WindowText(box);
  HWND text = GetDlgItem(box, kMessageTextId);
  if (text) notice.text = WindowText(text);
  notice.owner = GetWindow(box, GW_OWNER);
  notice.threadId = GetWindowThreadProcessId(box, nullptr);
  notice.topmost = (GetWindowLongA(box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
  Controls controls;
  EnumChildWindows(box, InspectControl, reinterpret_cast<LPARAM>(&controls));
  notice.buttons = controls.buttons;
  notice.okButton = controls.okButton;
  notice.icon = controls.icon;
  notice.buttonTexts = controls.texts;
  // A question is answered with its default button, as Enter would.
  int reply = IDOK;
  if (!(controls.okButton && controls.buttons == 1) && controls.buttons > 0) {
    reply = controls.defaultId ? controls.defaultId : controls.firstId;
    notice.answer = controls.defaultId ? controls.defaultText : controls.firstText;
  }
  if (mode_ != kDismiss) notice.answer.clear();
  // Readings of a window that went while they were taken are no notice (a closed
  // window has no thread).
  if (!notice.threadId || !IsWindow(box)) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    notices_.push_back(notice);
  }
  if (onNotice) onNotice(notice);
  if (mode_ == kDismiss) PostMessageA(box, WM_COMMAND, MAKEWPARAM(reply, BN_CLICKED), 0);
  return controls.buttons > 0;
}
