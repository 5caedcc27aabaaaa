// Finds the plug-in's notice boxes, records them and, unless told to leave them for
// a person, dismisses them.
//
// Notice boxes are modal and come on any thread, DllMain's among them, so the
// watcher is a thread of its own, started before the plug-in is loaded. It must go
// on running until the plug-in has been unloaded: the detach notice would otherwise
// wait for ever. It learns of new windows from window events, not by looking round
// on a timer.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct Notice {
  std::string text;
  std::string caption;
  HWND owner = nullptr;
  DWORD threadId = 0;     // the thread that shows the box
  bool topmost = false;   // system-modal boxes stay on top
  int buttons = 0;        // visible push buttons
  bool okButton = false;  // one of them is OK
  bool icon = false;      // an icon is shown
  // The buttons' texts, '&' marks removed, in the box's order; and for a box that
  // asks (anything but a single OK) the one the watcher pressed: the default.
  std::vector<std::string> buttonTexts;
  std::string answer;
};

// Whether this process can make a window at all: without a display (no X server
// under Wine) a box is never made and a notice would vanish without a trace.
bool CanShowWindows();

class NoticeWatcher {
 public:
  enum Mode { kDismiss, kLeaveOnScreen };

  NoticeWatcher() = default;
  ~NoticeWatcher();
  NoticeWatcher(const NoticeWatcher&) = delete;
  NoticeWatcher& operator=(const NoticeWatcher&) = delete;

  bool Start(Mode mode = kDismiss);
  void Stop();

  // Every notice seen since the last Take, in the order they appeared.
  std::vector<Notice> Take();
  size_t Count();
  // Whether a box on screen now stops a call's clock: one being made, one waiting
  // for a person (left on screen, with a button to press), or one the watcher has
  // answered within the last second and that has not yet gone. A box that stays
  // after its answer, or that has nothing to press, does not stop the clock.
  bool Waiting();
  // What to call on the watcher's thread as each notice is found, before it is
  // dismissed. Returns once no call of the one replaced is still running, so that what
  // that one reaches may go; meanwhile this thread takes the messages other threads
  // send it (the call may be sending to its windows).
  void SetOnNotice(std::function<void(const Notice&)> inCallback);

 private:
  static DWORD WINAPI Run(void* self);
  static void CALLBACK OnWindowEvent(HWINEVENTHOOK hook, DWORD event, HWND window, LONG object, LONG child,
                                     DWORD thread, DWORD time);
  // Looks round if a box's window event came, then at the boxes on their way; returns
  // when to look again (ms), INFINITE if no box is on its way.
  DWORD Look();
  void LookRound();      // every window of the desktop
  void Answer(HWND box);  // a box on screen, unless already answered
  // Records a box and answers it; whether it has a button to press.
  bool Handle(HWND box);
  void Meet(HWND box);  // a box for Waiting to look at

  struct Coming {  // a box made but not yet shown, and when it was first seen
    HWND box;
    DWORD made;
  };

  Mode mode_ = kDismiss;
  HANDLE thread_ = nullptr;
  HANDLE stop_ = nullptr;
  HANDLE ready_ = nullptr;
  HANDLE called_ = nullptr;  // set while no call of onNotice_ is running
  std::mutex callbackMutex_;
  std::function<void(const Notice&)> onNotice_;
  bool calling_ = false;
  std::mutex mutex_;
  std::vector<Notice> notices_;
  std::vector<HWND> boxes_;  // made or answered, not yet seen gone
  bool hooked_ = false;    // written before ready_ is set
  // The watcher's thread alone: set by the window-event callback for a box's event;
  // whether the system tells of a box's showing (Windows does, Wine 8 does not), not
  // known until a box has been shown or its showing told.
  bool lookRound_ = false;
  enum Telling { kNotKnown, kTold, kUntold } showing_ = kNotKnown;
  std::vector<Coming> coming_;
};
