// The window view of the host engine: each open sky window of the engine's model is
// a real top-level window with a File and a Telescope menu and a status bar, drawn by
// the sky renderer. The message loop gives the plug-in its idle beat and plays a
// session's commands; the engine does everything that reaches the plug-in.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DibCanvas.h"
#include "CommandPlayer.h"
#include "HostEngine.h"
#include "Sky.h"
#include "SkyRenderer.h"

class WindowView : public EngineObserver {
 public:
  struct Settings {
    double idleHz = 20.0;
    std::string screenshotDir;  // empty: none
    bool exitAtEnd = false;     // close when the session's commands have run
    // The view's own settings (night mode), kept across runs; empty: kept nowhere.
    std::string stateFile;
  };
  // Where a person's window keeps its settings: %APPDATA%\ombrel\window.ini (UTF-8).
  static std::string DefaultStateFile();
  // File menu commands; the Telescope menu carries the host's command numbers.
  enum : UINT { kLoadCommand = 100, kReloadCommand = 101, kExitCommand = 102 };
  // The host's own Telescope items, carried out by the plug-in's items of the context
  // menu (the interface has no operation for either).
  enum : UINT { kStopCommand = 105, kPanelCommand = 106 };
  // View menu commands.
  enum : UINT {
    kFindCommand = 110, kGridCommand = 111, kLinesCommand = 112, kLabelsCommand = 113, kGroundCommand = 114,
    kDeepSkyCommand = 115, kHorizonUpCommand = 116, kNightCommand = 117,
  };
  // The host's items of the context menu.
  enum : long { kCentreItem = HostEngine::kCentreItem, kSelectItem = 2 };
  static const int kStatusHeight = 20;
  // Posted to a window once it is activated: the windows it owns are put above it.
  static const UINT kKeepOwnedAboveMessage = WM_APP + 1;

  // player: plays the session's commands and keeps the transcript the window notes its steps in.
  WindowView(HostEngine& engine, CommandPlayer& player, const Settings& settings);
  ~WindowView() override;
  WindowView(const WindowView&) = delete;
  WindowView& operator=(const WindowView&) = delete;

  // Shows the engine's open windows. False when the window class cannot be made.
  bool Open();
  // The message loop: plays the commands, beats, and returns when the host's window
  // is closed (or, with exitAtEnd, when the commands have run). An ExitCode.
  int Run(const std::vector<SessionCommand>& commands);
  // Plays one command through the session's player and brings the windows in step
  // with the engine's model.
  int Play(const SessionCommand& command);
  // Handles messages and the beat until done() or the time is up; done()'s last answer.
  bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs);

  // A PNG of one open window's content.
  bool WriteScreenshot(unsigned long window, const std::string& path, std::string* error);
  // A PNG of every open window's content into a folder, named window-N.png.
  bool WriteScreenshots(const std::string& folder, std::string* error);

  // The model's callbacks change windows while the plug-in runs: followed at once.
  void Callback(const CallRecord& call) override;

  HWND Handle(unsigned long window) const;
  long Repaints(unsigned long window) const;
  // The status bar's text, read back from its window as UTF-8; "" while it shows the hint.
  std::string StatusText(unsigned long window) const;
  // The Find box's list of a window, as it shows it (formatted names); empty when closed.
  std::vector<std::string> FindListed(unsigned long window) const;
  // The labels of the stars and bodies as the window's last repaint placed them.
  std::vector<PlacedLabel> Labels(unsigned long window) const;
  // The view that a window's picture is drawn with.
  ViewState ViewOf(const SkyWindow& window) const;
  // Draws a window's content as it is now (also what a screenshot captures).
  void Render(const SkyWindow& window, DibCanvas& canvas);

 private:
  struct Shown;
  // What is under a pixel: a catalogue object of the engine's model or a star.
  struct Picked {
    bool found = false;
    sky::CatalogueObject object = {};  // a star of the star table made into one
    double ra = 0.0, dec = 0.0;        // as seen, J2000
  };

  // The windows, their messages and the loop (WindowView.cpp).
  static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Dispatch(Shown& shown, UINT message, WPARAM wParam, LPARAM lParam);
  void Reconcile();
  // Reconcile's three ways of bringing a real window in step with a sky window.
  Shown& Reuse(std::unique_ptr<Shown> spare, unsigned long id);
  void Create(unsigned long id, const SkyWindow& window);
  void FollowSize(Shown& shown, const SkyWindow& window);
  void InvalidateAll();
  static void KeepOwnedAbove(HWND owner);
  void InitMenu(HMENU menu);
  void Command(Shown& shown, UINT command);
  // Night mode's colours on the menus (drawn by the view) and the status bar, and kept.
  void NightChanged();
  void NightMenus(HMENU menu, bool bar);
  void MeasureMenuItem(HWND hwnd, MEASUREITEMSTRUCT* item);
  void DrawMenuItem(const DRAWITEMSTRUCT* item);
  // The View menu's switch that a command from kGridCommand to kNightCommand turns;
  // null for any other command.
  bool* ViewSwitch(UINT command);
  // The commands picked (or sent) while a call into the plug-in was under way, run
  // once it has returned: never one nested inside the call.
  void RunWaitingCommands();
  void ContextMenu(Shown& shown, int x, int y);
  // After the Telescope menu's Open: the sky's instant and the window's site to the plug-in.
  void SendTimeAndSite();
  // Stop or Telescope Panel: the plug-in's item of the context menu for the selected
  // object (or the middle of the view) whose text says so, picked as a person would.
  void PluginItem(Shown& shown, UINT command);
  // A goto is under way from a slew until the telescope's reticle has stood still for
  // a while (or Stop, or Close); Esc stops it then.
  void GotoStarted();
  void FollowGoto(const PIndicator& indicator, ULONGLONG now);
  // Shows a status in the window's status bar (the selection's, or the hint when empty).
  void SetStatus(Shown& shown, const std::string& status);
  void Resized(Shown& shown);
  void BeatIfDue();
  SkyWindow* Model(unsigned long id);

  // What a window draws (WindowPicture.cpp).
  void Paint(Shown& shown);
  std::string OverlayOf(const SkyWindow& window, const sky::Sky& now) const;
  HBITMAP Capture(const SkyWindow& window, int width, int height);
  // Both from one computation of the sky at its instant.
  ViewState ViewOf(const SkyWindow& window, const sky::Sky& now) const;
  SkyScene SceneOf(const SkyWindow& window, const sky::Sky& now, const ViewState& view);
  // What the indicator is drawn at: the pixels a radian spans at the window's centre.
  static double PixelsPerRadianOf(const SkyWindow& window);

  // The user's hand on the view (WindowNavigation.cpp).
  Picked PickAt(const SkyWindow& window, int x, int y);
  void Select(Shown& shown, const Picked& picked);
  std::string StatusOf(const Shown& shown);
  std::string PassageText(const Shown& shown, const sky::CatalogueObject& object, const SkyWindow& window);
  void Pan(Shown& shown, int x, int y);
  // Turns the view so that its centre moves by (dx, dy) pixels of the screen's
  // directions, over a pole rather than around it.
  void Turn(Shown& shown, double dx, double dy);
  // Zooms by factor, keeping the sky under the pixel (x, y) where it is.
  void Zoom(Shown& shown, double factor, int x, int y);
  void Key(Shown& shown, WPARAM key);

  // Find (WindowFind.cpp).
  static bool IsFindCommand(WPARAM wParam);
  void OpenFind(Shown& shown);
  void CloseFind(Shown& shown);
  void FindCommand(Shown& shown, WPARAM wParam);
  void GoTo(Shown& shown, const sky::CatalogueObject& object);

  HostEngine& engine_;
  CommandPlayer& player_;
  Settings settings_;
  std::map<unsigned long, std::unique_ptr<Shown>> shown_;
  static constexpr size_t kShownWindows = 32;
  bool capNoted_ = false;  // the transcript has said that not every window is shown
  unsigned long raisedFront_ = 0;  // the model's front window last put on top
  std::map<unsigned long, std::vector<PIndicator>> indicators_;  // the last described, for repaints inside a call
  ULONGLONG nextBeat_ = 0;
  ULONGLONG nextStatus_ = 0;  // when the selections' altitude and azimuth are brought up to date
  bool groundStars_ = true;   // the stars below the horizon: dimmed, or (false) hidden
  bool grid_ = true, lines_ = true, labels_ = true, deepSky_ = true;  // the View menu's
  bool horizonUp_ = false;  // the zenith up rather than the pole, where there is a horizon
  bool night_ = false;
  struct NightItem {
    std::wstring text;  // empty for a separator
    bool bar;           // an item of the menu bar
  };
  std::vector<NightItem> nightItems_;  // the menus' items drawn by the view at night
  HBRUSH nightBrush_ = nullptr;
  struct GotoWatch {
    bool underWay = false;
    ULONGLONG moved = 0;  // when it began, or when the reticle last moved
    bool placed = false;  // the reticle's centre when it last counted as moving
    double ra = 0.0, dec = 0.0;
  } goto_;
  bool quit_ = false;
  bool reconciling_ = false;
  bool destroying_ = false;  // the view itself destroys its windows
  struct WaitingCommand {
    unsigned long window;
    UINT number;
  };
  std::vector<WaitingCommand> waiting_;
};
