#include "NoticeWatcher.h"

#include <algorithm>

#include "WideText.h"

namespace {

const int kMessageTextId = 0xFFFF;  // the static control of a message box's text
const UINT kReplyMilliseconds = 200;
const char kHandledMark[] = "NoticeWatcher.handled";
const char kMadeMark[] = "NoticeWatcher.made";          // when a box was first seen hidden
const char kAnsweredMark[] = "NoticeWatcher.answered";  // when it was answered
const char kPressableMark[] = "NoticeWatcher.pressable";  // it has a button for a person

// The next look at a box made but not yet shown: at once (a box comes up within
// milliseconds, and every one that a call waits for counts), and after a while (a loaded
// machine, or a dialog kept hidden) less often.
const DWORD kShowingMilliseconds = 1;
const DWORD kStillHiddenMilliseconds = 100;
const DWORD kUnreadMilliseconds = 4;  // the longest the queue waits meanwhile
const DWORD kShownWithinMilliseconds = 2000;
// Long enough for any box to go once answered; one still there is not going.
const DWORD kAnswerMilliseconds = 1000;
const DWORD kStopMilliseconds = 5000;  // the longest Stop waits for the thread

// A time kept on a window as a property (never null).
HANDLE Tick(DWORD now) { return reinterpret_cast<HANDLE>(static_cast<DWORD_PTR>(now | 1)); }
DWORD TickOf(HANDLE mark) { return static_cast<DWORD>(reinterpret_cast<DWORD_PTR>(mark)); }

struct Search {
  DWORD process;
  std::vector<HWND> boxes;    // on screen
  std::vector<HWND> hidden;   // made, not (yet) shown
};

BOOL CALLBACK CollectBox(HWND window, LPARAM param) {
  Search* search = reinterpret_cast<Search*>(param);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != search->process) return TRUE;
  char className[16] = {};
  GetClassNameA(window, className, sizeof className);
  if (lstrcmpA(className, "#32770") != 0) return TRUE;
  (IsWindowVisible(window) ? search->boxes : search->hidden).push_back(window);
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
// A text that does not fit the first read (or reads as none, which a text too long
// for the buffer may) is read again whole, up to kLongest characters, and kept up to
// kKept with its length said.
std::string WindowText(HWND window) {
  const int kFirst = 1024, kLongest = 1 << 20, kKept = 4096;
  WCHAR wide[kFirst] = {};
  int length = InternalGetWindowText(window, wide, kFirst);
  if (length > 0 && length < kFirst - 1) return Utf8(wide, length);
  static thread_local std::vector<WCHAR> whole;
  whole.resize(kLongest);
  length = InternalGetWindowText(window, whole.data(), kLongest);
  if (length <= kKept) return Utf8(whole.data(), length);
  return Utf8(whole.data(), kKept) + "... (" + std::to_string(length) + (length >= kLongest - 1 ? " or more" : "") +
         " characters)";
}


// The watcher whose thread this is (a window-event callback carries no context).
thread_local NoticeWatcher* tWatcher = nullptr;

}  // namespace

bool CanShowWindows() {
  HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  if (probe) DestroyWindow(probe);
  return probe != nullptr;
}

NoticeWatcher::~NoticeWatcher() {
  Stop();
  if (called_) CloseHandle(called_);
}

void NoticeWatcher::SetOnNotice(std::function<void(const Notice&)> inCallback) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(callbackMutex_);
      if (!called_) called_ = CreateEventA(nullptr, TRUE, TRUE, nullptr);
      if (!calling_) {
        onNotice_ = std::move(inCallback);
        return;
      }
    }
    if (MsgWaitForMultipleObjects(1, &called_, FALSE, INFINITE, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
      MSG message;
      PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
  }
}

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
  // Under Wine a thread learns of new hooks only when it next takes a message from
  // its queue; until then its windows' events go nowhere. This thread, the one that
  // loads the plug-in, takes one now (threads made later know from the start).
  MSG message;
  PostThreadMessageA(GetCurrentThreadId(), WM_NULL, 0, 0);
  PeekMessageA(&message, nullptr, WM_NULL, WM_NULL, PM_REMOVE);
  if (!hooked_) Stop();
  return hooked_;
}

void NoticeWatcher::Stop() {
  if (!thread_) return;
  SetEvent(stop_);
  // A watcher held inside the system must not hold its owner's end: after a few
  // seconds it is left running, its handles kept, for the process's end to take.
  if (WaitForSingleObject(thread_, kStopMilliseconds) != WAIT_OBJECT_0) return;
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

// The system hands the window events of this process to the watcher's thread (out
// of context), through its queue: the callback runs on that thread while it takes its
// messages, and asks for a look round; between events the thread waits in the system
// and costs nothing. Only the events of a box not yet answered count (a box brings a
// dozen of its controls' with it, and its focus as it goes, and a look round reads
// every window of the desktop).
void CALLBACK NoticeWatcher::OnWindowEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG, LONG, DWORD, DWORD) {
  char className[8] = {};
  if (!tWatcher || !window || !GetClassNameA(window, className, sizeof className) ||
      lstrcmpA(className, "#32770") != 0) {
    return;
  }
  if (event == EVENT_OBJECT_SHOW) tWatcher->showing_ = kTold;
  if (!GetPropA(window, kHandledMark)) tWatcher->lookRound_ = true;
}

DWORD WINAPI NoticeWatcher::Run(void* self) {
  NoticeWatcher* watcher = static_cast<NoticeWatcher*>(self);
  tWatcher = watcher;
  MSG message;
  PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue, before the hook
  // Made, shown, hidden, destroyed, focused: Wine tells of the first and the last.
  HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_CREATE, EVENT_OBJECT_FOCUS, nullptr, OnWindowEvent,
                                       GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
  // One look round first, so whatever the window functions load is loaded now.
  watcher->lookRound_ = true;
  DWORD again = watcher->Look();
  watcher->hooked_ = hook != nullptr;
  SetEvent(watcher->ready_);
  if (!hook) return 0;
  DWORD unread = 0;  // how long the queue has waited while the thread slept
  for (;;) {
    // While a box is on its way and the system tells of no showing, the next look is
    // a millisecond away and no event could bring it sooner. Until then the thread
    // sleeps, which under Wine costs its server nothing, where a wait and a look at
    // the queue are requests to it and wake it from its own wait. The queue (window
    // events, the stop) is read every few milliseconds meanwhile: a new box takes
    // longer than that to come up.
    const bool untold = again <= kShowingMilliseconds && watcher->showing_ == kUntold;
    if (untold && unread < kUnreadMilliseconds) {
      Sleep(again);
      unread += kShowingMilliseconds;
      again = watcher->Look();
      continue;
    }
    unread = 0;
    const DWORD woken = MsgWaitForMultipleObjects(1, &watcher->stop_, FALSE, untold ? 0 : again, QS_ALLINPUT);
    if (woken == WAIT_OBJECT_0 || woken == WAIT_FAILED) break;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    again = watcher->Look();
  }
  UnhookWinEvent(hook);
  return 0;
}

bool NoticeWatcher::Waiting() {
  // Only the boxes the watcher has met: a plug-in's thousand windows are not read.
  std::lock_guard<std::mutex> lock(mutex_);
  const DWORD now = GetTickCount();
  bool waiting = false;
  for (size_t i = boxes_.size(); i-- > 0;) {
    const HWND box = boxes_[i];
    if (!IsWindow(box)) {
      boxes_.erase(boxes_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    if (!IsWindowVisible(box)) continue;
    if (!GetPropA(box, kHandledMark)) {
      // Being made: the watcher answers it in a moment (unless it is not going to).
      const HANDLE made = GetPropA(box, kMadeMark);
      waiting = waiting || (made && now - TickOf(made) < kAnswerMilliseconds);
    } else {
      waiting = waiting || (mode_ == kDismiss ? now - TickOf(GetPropA(box, kAnsweredMark)) < kAnswerMilliseconds
                                              : GetPropA(box, kPressableMark) != nullptr);
    }
  }
  return waiting;
}

void NoticeWatcher::Meet(HWND box) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::find(boxes_.begin(), boxes_.end(), box) == boxes_.end()) boxes_.push_back(box);
}

DWORD NoticeWatcher::Look() {
  if (lookRound_) {
    lookRound_ = false;
    LookRound();
  }
  // A box is made hidden and shown a moment later, and Wine tells of no showing: one
  // that is on its way is looked at again shortly, by itself (a look round reads every
  // window of the desktop, other processes' too).
  const DWORD now = GetTickCount();
  DWORD next = INFINITE;
  for (size_t i = coming_.size(); i-- > 0;) {
    const HWND box = coming_[i].box;
    const bool shown = IsWindowVisible(box) != FALSE;
    if (shown || !IsWindow(box)) {
      coming_.erase(coming_.begin() + static_cast<std::ptrdiff_t>(i));
      if (shown && showing_ == kNotKnown) showing_ = kUntold;
      if (shown) Answer(box);
      continue;
    }
    const bool young = now - coming_[i].made < kShownWithinMilliseconds;
    next = std::min(next, young ? kShowingMilliseconds : kStillHiddenMilliseconds);
  }
  // An event that came while a box was answered brings its look round at once.
  return lookRound_ ? 0 : next;
}

void NoticeWatcher::LookRound() {
  Search search{GetCurrentProcessId(), {}, {}};
  EnumWindows(CollectBox, reinterpret_cast<LPARAM>(&search));
  for (HWND box : search.boxes) Answer(box);
  const DWORD now = GetTickCount();
  for (HWND box : search.hidden) {
    if (GetPropA(box, kHandledMark)) continue;
    HANDLE made = GetPropA(box, kMadeMark);
    if (!made) {
      made = Tick(now);
      SetPropA(box, kMadeMark, made);
      Meet(box);
    }
    // The mark's time, not the list's: the handle may be that of a box just closed.
    auto known = std::find_if(coming_.begin(), coming_.end(), [box](const Coming& c) { return c.box == box; });
    if (known == coming_.end()) known = coming_.insert(coming_.end(), Coming{box, 0});
    known->made = TickOf(made);
  }
}

void NoticeWatcher::Answer(HWND box) {
  // Marked on the window itself: a new box may get the handle of one just closed.
  // A box dismissed a moment ago may still be in the list and be gone by now, its
  // mark with it, so a missing mark counts only for a window that exists after it
  // was asked.
  if (GetPropA(box, kHandledMark) || !IsWindow(box)) return;
  SetPropA(box, kHandledMark, reinterpret_cast<HANDLE>(1));
  SetPropA(box, kAnsweredMark, Tick(GetTickCount()));
  Meet(box);
  if (Handle(box)) SetPropA(box, kPressableMark, reinterpret_cast<HANDLE>(1));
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
  // A copy, called outside the lock: the call may wait on the thread that replaces it.
  std::function<void(const Notice&)> callback;
  {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    callback = onNotice_;
    if (callback) {
      calling_ = true;
      ResetEvent(called_);
    }
  }
  if (callback) {
    callback(notice);
    std::lock_guard<std::mutex> lock(callbackMutex_);
    calling_ = false;
    SetEvent(called_);
  }
  if (mode_ == kDismiss) PostMessageA(box, WM_COMMAND, MAKEWPARAM(reply, BN_CLICKED), 0);
  return controls.buttons > 0;
}
