// The reference host's answers to the plug-in's callbacks: numbered sky windows over
// the sky of Sky.h at the sky's instant, which advances with real time.
//
// Window 1 is the host's own and is open from the start; om_NewWindow numbers on
// from 2. A new window comes to the front, om_BringDocumentWindowToFront brings one
// there, and closing the front window brings forward the one that was in front
// before it. Centring requests apply to the front window.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Catalogue.h"
#include "Sky.h"
#include "OmbrelHost.h"
#include "TourFrame.h"

// Statuses of every callback; a plug-in sees nothing but these numbers.
enum SkyStatus : long {
  kSkyOk = 0,
  kSkyNoSuchWindow = 1,   // the window reference names no open window (never opened, or closed)
  kSkyUnknownObject = 2,  // no such name in the catalogue (in that category), or not a body to stand on
  kSkyBadArgument = 3,    // a null out-pointer, a flag not 0 or 1, a value out of range, no horizon there
  kSkyNoPicture = 4,      // the screenshot bitmap could not be made
};
const char* SkyStatusText(long status);

// Writes a text into a Str255: the length byte and at most 255 characters.
void AssignStr255(unsigned char* field, const std::string& text);

// The coordinate systems of om_CentreWindowAtCoords.
enum SkyCoordinates : long { kEquatorial = 0, kEcliptic = 1, kHorizon = 2 };

struct SkyWindow {
  unsigned long id = 0;
  bool open = true;
  sky::Viewer viewer;                    // on the Earth at the session's site, unless moved
  double fieldOfView = 60 * sky::kDegree;
  pRect contentRect = {0, 0, 480, 640};
  bool scrollbars = true;
  bool horizon = true;
  long horizonStyle = 0;
  std::set<long> guides;                 // the guide numbers switched on
  bool feet = true;
  double centreRA = 0.0, centreDec = 0.0;
  std::string centredOn = "RA 0h00m00s, Dec 0\xC2\xB0";  // how the last centring was asked
  bool panning = false, lockedView = false;
  std::string selected, lockedOn;
  std::vector<std::string> labels;
  long redraws = 0;
  // The viewer at each redraw made while at a fixed location in space: the tour.
  std::vector<TourFrame> fixedFrames;
};

struct Screenshot {
  HBITMAP bitmap;
  unsigned long window;
  int width, height;
};

class SkyModel : public OmbrelHost {
 public:
  static constexpr unsigned long kHostWindow = 1;

  SkyModel();
  ~SkyModel() override;  // deletes the bitmaps that the plug-in has not freed
  SkyModel(const SkyModel&) = delete;
  SkyModel& operator=(const SkyModel&) = delete;

  std::map<unsigned long, SkyWindow> windows;  // open and closed, by number
  std::vector<Screenshot> screenshots;          // every bitmap handed out
  // Set by a view that shows the windows: a capture of what a window shows, of that
  // size, for om_GrabScreenshot (null: no picture). Unset, the model draws its own.
  std::function<HBITMAP(const SkyWindow&, int width, int height)> capture;

  // The window in front, or 0 when none is open.
  unsigned long FrontWindow() const;
  const SkyWindow* Window(unsigned long id) const;
  // The sky's instant: from the date set, advancing with real time unless frozen.
  void SetDate(const sky::Instant& when);
  sky::Instant Now() const;
  bool advancing = true;
  // The session's site, where the host's own window stands.
  void SetSite(const sky::Site& site);
  const sky::Site& site() const { return site_; }

  // Points the window's view at a place; what says how it was asked.
  void Centre(unsigned long window, double ra, double dec, const std::string& what);
  // The object as seen from a window's viewer now, in the host's record: RA and Dec
  // astrometric on the J2000 axes, horizon coordinates apparent of date. The body
  // under the viewer's feet has no magnitude (NaN).
  sky::Place FillSelection(const sky::CatalogueObject& object, const sky::Viewer& viewer, PSelection* out) const;
  // A window's state on one line, for the transcript.
  std::string Describe(const SkyWindow& window) const;
  static bool Freed(const Screenshot& shot);

#define OM_DECLARE_OVERRIDE(name, params, args) long name params override;
  OM_CALLBACKS(OM_DECLARE_OVERRIDE)
#undef OM_DECLARE_OVERRIDE

 private:
  SkyWindow* OpenWindow(unsigned long id);
  // The open window a call names, with the status to answer when there is none.
  long Find(unsigned long id, SkyWindow** window);
  // Sets one on-off setting of an open window.
  long Switch(unsigned long id, long on, bool SkyWindow::*setting);
  void Draw(const SkyWindow& window, HDC dc, int width, int height) const;

  sky::Instant date_;
  long long dateTicks_ = 0;  // the performance counter when the date was set
  sky::Site site_;
  unsigned long nextWindow_ = kHostWindow + 1;
  std::vector<unsigned long> zOrder_;  // open windows, the front one last
};
