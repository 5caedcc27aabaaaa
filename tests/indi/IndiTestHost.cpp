// winsock2.h before windows.h, which the test host's headers include.
#include <winsock2.h>

#include "IndiTestHost.h"

#include <shlobj.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "MountResources.h"
#include "WideText.h"

namespace {

// The one connection to the harness, made by the first Control call and kept for later ones.
// INVALID_SOCKET means there is none yet, or that the last attempt to connect failed.
SOCKET gControl = INVALID_SOCKET;

// An unset variable and one with no leading number both give 0, so callers cannot tell them apart.
long EnvironmentNumber(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::atol(value) : 0;
}

// ---- Windows' path limit over the plug-in's file calls ----

std::vector<std::wstring> gPlainLongPaths;
// What RoamingKnownFolderPath answers; empty passes the question on to Windows. There is one for
// the whole process, set anew by each HoldToWindowsPathLimit.
std::wstring gRoaming;

// inLimit counts the terminating null, as MAX_PATH does: with 260, a path of 259 characters passes
// and one of 260 is refused. A null path is not refused, and is left to the real call.
bool RefusedAsWindowsWould(const wchar_t* inPath, size_t inLimit) {
  if (!inPath || std::wcslen(inPath) < inLimit || std::wcsncmp(inPath, L"\\\\?\\", 4) == 0) return false;
  if (std::find(gPlainLongPaths.begin(), gPlainLongPaths.end(), inPath) == gPlainLongPaths.end()) {
    gPlainLongPaths.push_back(inPath);
  }
  // Set after the list has grown, since an allocation may change the thread's last error, which is
  // what the plug-in would look at next.
  SetLastError(ERROR_PATH_NOT_FOUND);
  return true;
}

HANDLE WINAPI LimitedCreateFileW(LPCWSTR inPath, DWORD inAccess, DWORD inShare, LPSECURITY_ATTRIBUTES inSecurity,
                                 DWORD inDisposition, DWORD inFlags, HANDLE inTemplate) {
  if (RefusedAsWindowsWould(inPath, MAX_PATH)) return INVALID_HANDLE_VALUE;
  return CreateFileW(inPath, inAccess, inShare, inSecurity, inDisposition, inFlags, inTemplate);
}

// A folder's limit leaves room for an 8.3 name inside it.
BOOL WINAPI LimitedCreateDirectoryW(LPCWSTR inPath, LPSECURITY_ATTRIBUTES inSecurity) {
  // 260 - 12 = 248, so a folder path of 247 characters passes and one of 248 is refused. A refusal
  // ends the expression before CreateDirectoryW, so the error code set for it stays.
  return !RefusedAsWindowsWould(inPath, MAX_PATH - 12) && CreateDirectoryW(inPath, inSecurity);
}

BOOL WINAPI LimitedMoveFileExW(LPCWSTR inFrom, LPCWSTR inTo, DWORD inFlags) {
  // inTo may be null for some flags of MoveFileExW, which the check lets through. When inFrom is
  // refused, inTo is not looked at and so not recorded either.
  return !RefusedAsWindowsWould(inFrom, MAX_PATH) && !RefusedAsWindowsWould(inTo, MAX_PATH) &&
         MoveFileExW(inFrom, inTo, inFlags);
}

BOOL WINAPI LimitedDeleteFileW(LPCWSTR inPath) { return !RefusedAsWindowsWould(inPath, MAX_PATH) && DeleteFileW(inPath); }

HRESULT WINAPI RoamingKnownFolderPath(REFKNOWNFOLDERID inFolder, DWORD inFlags, HANDLE inToken, PWSTR* outPath) {
  // Once gRoaming is set it is the answer for whichever folder is asked for; inFolder is then not
  // looked at.
  if (gRoaming.empty()) return SHGetKnownFolderPath(inFolder, inFlags, inToken, outPath);
  // The size takes in the terminating null. The memory comes from CoTaskMemAlloc because callers
  // of SHGetKnownFolderPath release its answer with CoTaskMemFree.
  const size_t bytes = (gRoaming.size() + 1) * sizeof(wchar_t);
  *outPath = static_cast<PWSTR>(CoTaskMemAlloc(bytes));
  if (!*outPath) return E_OUTOFMEMORY;
  std::memcpy(*outPath, gRoaming.c_str(), bytes);
  return S_OK;
}

// An imported function's exact name, case included, and what takes its place. The plug-in calls
// straight through the replaced address, so the replacement must have the same parameters and
// calling convention.
struct ImportReplacement {
  const char* name;
  void* with;
};

const ImportReplacement kPathLimited[] = {
    {.name = "CreateFileW", .with = reinterpret_cast<void*>(&LimitedCreateFileW)},
    {.name = "CreateDirectoryW", .with = reinterpret_cast<void*>(&LimitedCreateDirectoryW)},
    {.name = "MoveFileExW", .with = reinterpret_cast<void*>(&LimitedMoveFileExW)},
    {.name = "DeleteFileW", .with = reinterpret_cast<void*>(&LimitedDeleteFileW)},
    {.name = "SHGetKnownFolderPath", .with = reinterpret_cast<void*>(&RoamingKnownFolderPath)},
};

}  // namespace

// Walks the import table of the module as it lies in memory and overwrites the addresses it calls
// through. Only this module is affected: the test host's own CreateFileW calls, as in ReadText,
// still go straight to Windows. File calls made while the module was loading, or through an
// address from GetProcAddress, are not caught.
void HoldToWindowsPathLimit(HMODULE inPlugin, const std::string& inRoaming) {
  gRoaming = Wide(inRoaming);  // plain, as Windows gives it
  BYTE* base = reinterpret_cast<BYTE*>(inPlugin);
  // A module's handle is its base address, and the offsets in its headers count from there.
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  // Counts slots, not names: the check at the end wants five, so a function missing from the
  // imports fails it, and so does one imported through two slots.
  int replaced = 0;
  // The list of libraries has no count; an entry whose Name is zero ends it.
  for (auto* library = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); library->Name;
       ++library) {
    // Two tables run side by side. The loader has overwritten the entries of FirstThunk with
    // addresses, so the names are read from OriginalFirstThunk and the slot at the same index is
    // the one to change.
    auto* name = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
    auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
    for (; name->u1.AddressOfData; ++name, ++slot) {
      // An import by ordinal has no name, and its value must not be followed as an offset.
      if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)) continue;
      const char* imported = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + name->u1.AddressOfData)->Name;
      for (const ImportReplacement& replacement : kPathLimited) {
        if (std::strcmp(imported, replacement.name) != 0) continue;
        DWORD was = 0;
        // The address table is usually read-only once the module is loaded, and writing to it
        // would then fault. The old protection is put back after the write.
        VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &was);
        slot->u1.Function = reinterpret_cast<DWORD_PTR>(replacement.with);
        VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, was, &was);
        ++replaced;
      }
    }
  }
  // A plug-in that stops importing one of them would slip past the limit unseen.
  EXPECT_EQ(replaced, static_cast<int>(sizeof kPathLimited / sizeof kPathLimited[0]));
}

// Taking the list empties it. TearDown expects it empty, so a case that provokes a refusal on
// purpose has to take the list itself before it ends.
std::vector<std::string> PlainLongPaths() {
  std::vector<std::string> paths;
  for (const std::wstring& path : gPlainLongPaths) paths.push_back(Utf8(path));
  gPlainLongPaths.clear();
  return paths;
}

const char kSouthPoleSite[] = "SiteLatitudeDegrees=-90\nSiteLongitudeDegrees=0\nSendClockAndSiteOnOpen=0\n";

// The hour angle is sidereal time plus longitude minus right ascension. Three hours east is -45
// degrees, which gives longitude = right ascension - 45 - sidereal time. The answer holds for the
// moment of the call.
double LongitudeFacing(double inRightAscension) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // FILETIME counts steps of 100 ns from 1601: 1e7 make a second, and 11644473600 seconds lie
  // between 1601 and 1970.
  const double unixDays =
      ((static_cast<ULONGLONG>(now.dwHighDateTime) << 32 | now.dwLowDateTime) / 1e7 - 11644473600.0) / 86400.0;
  // Greenwich mean sidereal time, degrees (good to a second of time for decades).
  const double sidereal = 280.46061837 + 360.98564736629 * (unixDays + 2440587.5 - 2451545.0);
  const double kDegreesPerRadian = 180.0 / 3.141592653589793;
  // Brings the angle into -180 up to 180. The inner fmod may be negative, and adding 540 makes it
  // positive: -270 becomes 270, stays 270 after the outer fmod, and the 180 taken off below leaves
  // 90.
  const double longitude = std::fmod(std::fmod(inRightAscension * kDegreesPerRadian - 45.0 - sidereal, 360.0) + 540.0, 360.0);
  return (longitude - 180.0) / kDegreesPerRadian;
}

std::string SouthPoleSiteFacing(double inRightAscension) {
  const double degrees = LongitudeFacing(inRightAscension) * 180.0 / 3.141592653589793;
  return "SiteLatitudeDegrees=-90\nSiteLongitudeDegrees=" + std::to_string(degrees) + "\nSendClockAndSiteOnOpen=1\n";
}

long ServerPort() { return EnvironmentNumber("INDI_TEST_PORT"); }

std::string Property(const std::string& name) { return Control("getprop Telescope Simulator." + name); }

// The assertion leaves only this function; the caller carries on with whatever the two numbers
// then hold. Text after the second number is ignored.
void ReadPair(const std::string& inReply, double* outA, double* outB) {
  std::istringstream in(inReply);
  in >> *outA >> *outB;
  ASSERT_FALSE(in.fail()) << inReply;
}

std::vector<std::string> ListedItems(HWND inDialog, int inList) {
  std::vector<std::string> listed;
  HWND list = DialogItem(inDialog, inList);
  const LRESULT count = SendMessageA(list, CB_GETCOUNT, 0, 0);
  // CB_GETCOUNT answers CB_ERR, which is -1, when it fails; the loop then does not run and the
  // list comes back empty.
  for (LRESULT i = 0; i < count; ++i) {
    char name[160] = {};
    SendMessageA(list, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(name));
    listed.push_back(name);
  }
  return listed;
}

// Blocks until the harness has sent a whole line or the connection ends. Requests and replies are
// matched by order alone, so each request must get exactly one line back.
std::string Control(const std::string& request) {
  if (gControl == INVALID_SOCKET) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    gControl = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(EnvironmentNumber("INDI_TEST_CONTROL")));
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    if (connect(gControl, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      // Back to INVALID_SOCKET, so that the next request tries to connect again instead of using a
      // dead socket.
      closesocket(gControl);
      gControl = INVALID_SOCKET;
      return "error: no harness";
    }
  }
  const std::string line = request + "\n";
  send(gControl, line.data(), static_cast<int>(line.size()), 0);
  // Read a byte at a time so that nothing after the line's end is taken from the socket, as there
  // is no buffer to keep it in for the next call.
  std::string reply;
  char c = 0;
  while (recv(gControl, &c, 1, 0) == 1 && c != '\n') reply += c;
  return reply;
}

std::string ReadText(const std::string& path) {
  // Shared with a writer that has the file open (the ASCOM test driver's log).
  HANDLE file = CreateFileW(FilePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  // The same answer as for an empty file, so callers that care must check for the file themselves.
  if (file == INVALID_HANDLE_VALUE) return "";
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(file);
  // A file in UTF-16 (a user's may be) as UTF-8.
  if (text.size() >= 2 && text[0] == '\xFF' && text[1] == '\xFE') {
    // The two bytes of the mark are skipped and the rest counted in characters of two bytes: a
    // file of 10 bytes holds 4.
    return Utf8(reinterpret_cast<const wchar_t*>(text.data() + 2), static_cast<int>(text.size() - 2) / 2);
  }
  return text;
}

// Replaces a file that exists. It is opened without sharing, so this fails while another handle
// has it open for reading or writing. After a short write the answer is false and the partial file
// stays.
bool WriteText(const std::string& path, const std::string& text) {
  HANDLE file = CreateFileW(FilePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool whole = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                     written == text.size();
  CloseHandle(file);
  return whole;
}

void IndiTest::SetUp() {
  static int serial = 0;
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  // The process ID keeps test processes running side by side apart, the serial number the cases
  // within one process.
  const std::string unique = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial);
  folder_ = std::string(temp) + "indi-case-" + unique;
  name_ = "TelescopeMount-" + unique;
  CreateDirectoryA(folder_.c_str(), nullptr);
  // The first entry stays the case's root folder: MoveInto builds its paths from it.
  folders_ = {folder_};
  // Drops notices left from before, so that the counts of NoticeTexts are this case's alone.
  TheNoticeWatcher().Take();
}

void IndiTest::TearDown() {
  // Closed and unloaded before any file is deleted, since Windows does not delete a module's file
  // while it is loaded.
  if (plugin_.loaded()) {
    Op(op_TelescopeClose);
    plugin_.Unload();
  }
  TheNoticeWatcher().Take();
  DeleteFileW(FilePath(UserIniPath()).c_str());
  // RemoveDirectoryW takes only an empty folder, so one holding other files stays. Without
  // roaming_ the folder is the computer's own and is left alone.
  if (!roaming_.empty()) RemoveDirectoryW(FilePath(roaming_ + "\\Telescope Controller").c_str());
  EXPECT_EQ(PlainLongPaths(), std::vector<std::string>{});
  // Backwards, so that inner folders go before the ones that hold them. Any of them may hold a
  // copy, as MoveInto changes where copies go; deleting a file that is not there does nothing.
  for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) {
    for (const std::string& file : {*folder + "\\" + name_ + ".ini", *folder + "\\" + name_ + ".plug"}) {
      DeleteFileW(FilePath(file).c_str());
    }
    RemoveDirectoryW(FilePath(*folder).c_str());
  }
}

std::string IndiTest::UserIniPath() const {
  const char* appData = std::getenv("APPDATA");
  return (!roaming_.empty() ? roaming_ : std::string(appData ? appData : "")) + "\\Telescope Controller\\" + name_ + ".ini";
}

void IndiTest::MoveInto(const std::string& inside) {
  size_t from = 0;
  for (;;) {
    const size_t end = inside.find('\\', from);
    // Each round takes the path from its start up to the next separator: "a\b" makes a, then a\b.
    // The start is the case's root, not the current folder_, and a part that exists already fails
    // the assertion.
    folder_ = folders_.front() + "\\" + inside.substr(0, end);
    ASSERT_TRUE(CreateDirectoryW(FilePath(folder_).c_str(), nullptr)) << folder_;
    folders_.push_back(folder_);
    if (end == std::string::npos) return;
    from = end + 1;
  }
}

std::string IndiTest::CopyPath() const { return folder_ + "\\" + name_ + ".plug"; }

bool IndiTest::Copy() const {
  return CopyFileW(FilePath(BesideExecutable("..\\..\\plugin\\" + build_)).c_str(),
                   FilePath(CopyPath()).c_str(), FALSE) != 0;
}

// ini.more comes straight after the [Server] lines, so its lines belong to that section until it
// opens one of its own. It must end with a line break, or [Mount] would run on from its last line.
std::string IndiTest::WriteCopy(const IndiIni& ini) {
  EXPECT_TRUE(Copy());
  EXPECT_TRUE(WriteText(IniPath(), "[Server]\nHost=" + ini.host + "\nPort=" +
                                       std::to_string(ini.port ? ini.port : ServerPort()) + "\nDevice=" + ini.device +
                                       "\nFieldOfViewDegrees=" + ini.field + "\n" + ini.more + "[Mount]\n" + ini.mount));
  return CopyPath();
}

void IndiTest::LoadWith(const IndiIni& ini) {
  WriteCopy(ini);
  LoadCopy();
}

void IndiTest::LoadCopy() {
  // A copy already in place is loaded as it is; only a missing one is made.
  if (GetFileAttributesW(FilePath(CopyPath()).c_str()) == INVALID_FILE_ATTRIBUTES) {
    ASSERT_TRUE(Copy());
  }
  std::string error;
  ASSERT_TRUE(plugin_.Load(CopyPath(), &error)) << error;
  // Before op_Initialize, so that the file calls the plug-in makes from there on are already held
  // to the limit.
  HoldToWindowsPathLimit(plugin_.handle(), roaming_);
  PInitialize init = {};
  init.fPluginAPI = 4;
  Op(op_Initialize, &init);
  // init starts zeroed, so a plug-in that leaves the call unanswered fails here too.
  ASSERT_EQ(init.fSuccess, 1);
}

std::vector<std::string> IndiTest::NoticeTexts() {
  std::vector<std::string> texts;
  for (const Notice& notice : TheNoticeWatcher().Take()) texts.push_back(notice.text);
  return texts;
}

bool IndiTest::Opened() {
  PMenuStatus open = {};
  open.fMenuCommand = 8203;
  Op(op_MenuStatus, &open);
  PMenuStatus slew = {};
  slew.fMenuCommand = 8206;
  Op(op_MenuStatus, &slew);
  // Both states are needed. The structures start zeroed, so a plug-in that answered neither
  // question would pass the first test, and only the second shows it is not open.
  return !open.fIsEnabled && slew.fIsEnabled;
}

// Even with no time given there is one idle call and one look at done. A done that answers false
// makes this a plain wait with the plug-in kept running. What the idle calls hand back is dropped,
// a centring request included.
bool IndiTest::IdleUntil(const std::function<bool()>& done, double seconds) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
  for (;;) {
    PEvent event = {};
    Op(op_Idle, &event);
    if (done()) return true;
    if (GetTickCount64() > deadline) return false;
    Sleep(20);
  }
}

bool IndiTest::Configure(const std::function<void(HWND dialog)>& inHandle) {
  const char kDialogCaption[] = "Telescope Mount Settings";
  TheNoticeWatcher().SetOnNotice([&](const Notice& notice) {
    if (notice.caption == kDialogCaption) inHandle(OwnWindow("#32770", kDialogCaption));
  });
  Op(op_TelescopeConfigure);
  // Cleared before returning, because the handler refers to this call's own variables.
  TheNoticeWatcher().SetOnNotice(nullptr);
  // Counts everything untaken, so a notice left from before the call, or a second one during it,
  // makes the answer false as well.
  return NoticeTexts().size() == 1;  // the dialog itself, as the watcher saw it
}

namespace {

struct ItemSearch {
  int id;
  HWND found;
};

// A control of a page is a child of the page: the edit inside a drop-down combo box
// has an ID of its own (1001) that is no control's of the dialog.
BOOL CALLBACK FindItem(HWND child, LPARAM lParam) {
  ItemSearch* search = reinterpret_cast<ItemSearch*>(lParam);
  char parentClass[16] = {};
  GetClassNameA(GetParent(child), parentClass, sizeof parentClass);
  // TRUE goes on to the next window. EnumChildWindows goes down through all levels, which is how
  // controls on pages are reached.
  if (GetDlgCtrlID(child) != search->id || lstrcmpA(parentClass, "#32770") != 0) return TRUE;
  search->found = child;
  return FALSE;
}

}  // namespace

HWND DialogItem(HWND dialog, int id) {
  // The dialog's own children come first; the pages are searched only when none of those has the
  // ID.
  ItemSearch search = {id, GetDlgItem(dialog, id)};
  if (!search.found) EnumChildWindows(dialog, FindItem, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::string ItemText(HWND dialog, int id) {
  wchar_t text[512] = {};
  return Utf8(text, GetWindowTextW(DialogItem(dialog, id), text, 512));
}

void IndiTest::ExpectOpenToTimeOutAndItsWaitToCancel(const char* inWords) {
  ULONGLONG start = GetTickCount64();
  Op(op_TelescopeOpen);
  const double waited = (GetTickCount64() - start) / 1000.0;
  // Slightly under 5 s, as the tick count moves in steps of several milliseconds.
  EXPECT_GE(waited, 4.9);
  EXPECT_LT(waited, 7.0);
  EXPECT_FALSE(Opened());
  const std::vector<std::string> texts = NoticeTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find(inWords), std::string::npos) << texts[0];

  // Started before Open, which holds this thread until it ends and so could not be cancelled from
  // here.
  HANDLE canceller = CreateThread(nullptr, 0, CancelProgress, nullptr, 0, nullptr);
  start = GetTickCount64();
  Op(op_TelescopeOpen);
  // Well short of the 5 s limit, so a wait that simply ran out cannot pass for a cancelled one.
  EXPECT_LT((GetTickCount64() - start) / 1000.0, 3.0);
  DWORD pressed = 0;
  WaitForSingleObject(canceller, 10000);
  GetExitCodeThread(canceller, &pressed);
  CloseHandle(canceller);
  EXPECT_EQ(pressed, 1u);
  EXPECT_FALSE(Opened());
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

void IndiTest::ExpectOpenByName(IndiIni inIni, const char* inHost, bool inOpens) {
  SCOPED_TRACE(inHost);
  inIni.host = inHost;
  LoadWith(inIni);
  Op(op_TelescopeOpen);
  EXPECT_EQ(Opened(), inOpens);
  const std::vector<std::string> texts = NoticeTexts();
  if (inOpens) {
    EXPECT_EQ(texts, std::vector<std::string>{});
  } else {
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find(": the host name "), std::string::npos) << texts[0];
  }
  Op(op_TelescopeClose);
  // Unloaded here so that a further call in the same case can write its copy over this file. If an
  // assertion above leaves early, TearDown closes and unloads instead.
  plugin_.Unload();
}

bool IndiTest::Settled(double* outRa, double* outDec, int inSeconds) {
  double lastRa = 0, lastDec = 10;
  for (int i = 0; i < inSeconds; ++i) {
    double ra = 0, dec = 0;
    ReadPair(Control("mount-j2000"), &ra, &dec);
    if (ArcsecondsBetween(lastRa, lastDec, ra, dec) < 1.0) {
      *outRa = ra;
      *outDec = dec;
      return true;
    }
    lastRa = ra;
    lastDec = dec;
    // Idle calls rather than a bare Sleep, so that the plug-in keeps running between the two
    // readings.
    IdleUntil([] { return false; }, 1.0);
  }
  return false;
}

bool IndiTest::CentringRequest(double* outRa, double* outDec) {
  // Requests are a second apart.
  const ULONGLONG deadline = GetTickCount64() + 2500;
  while (GetTickCount64() < deadline) {
    PEvent event = {};
    Op(op_Idle, &event);
    if (event.fOutOperation == out_CentrePoint) {
      // Read at once, before another call goes to the plug-in that owns these parameters.
      const PCentreAction* action = static_cast<const PCentreAction*>(event.fOutParams);
      *outRa = action->fRightAscension;
      *outDec = action->fDeclination;
      return true;
    }
    Sleep(20);
  }
  return false;
}

namespace {

struct WindowSearch {
  const char* className;
  const char* caption;
  HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM param) {
  WindowSearch* search = reinterpret_cast<WindowSearch*>(param);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  char className[64] = {};
  GetClassNameA(window, className, sizeof className);
  // Process and class are checked before the caption, so other programs' windows are never asked
  // for their text.
  if (process != GetCurrentProcessId() || lstrcmpA(className, search->className) != 0) return TRUE;
  if (search->caption) {
    char text[256] = {};
    GetWindowTextA(window, text, sizeof text);
    if (lstrcmpA(text, search->caption) != 0) return TRUE;
  }
  search->found = window;
  return FALSE;
}

}  // namespace

HWND OwnWindow(const char* className, const char* caption) {
  WindowSearch search = {className, caption, nullptr};
  EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// East goes with the left arrow and west with the right, as on a sky chart with north up.
const PanelNudge kPanelNudges[4] = {{IDC_PANEL_NORTH, VK_UP, "north"},
                                    {IDC_PANEL_SOUTH, VK_DOWN, "south"},
                                    {IDC_PANEL_EAST, VK_LEFT, "east"},
                                    {IDC_PANEL_WEST, VK_RIGHT, "west"}};

void HoldNudge(HWND inPanel, const PanelNudge& inNudge, bool inByKey, bool inDown) {
  if (inByKey) {
    // For a key let go, Windows sets the two top bits of the parameter, for "was down" and "is
    // being released"; the 1 is the repeat count.
    SendMessageA(GetDlgItem(inPanel, IDC_PANEL_STOP), inDown ? WM_KEYDOWN : WM_KEYUP, inNudge.key,
                 inDown ? 1 : 0xC0000001);
  } else {
    SendMessageA(GetDlgItem(inPanel, inNudge.button), inDown ? WM_LBUTTONDOWN : WM_LBUTTONUP, inDown ? MK_LBUTTON : 0,
                 MAKELPARAM(4, 4));
  }
}

bool ReadPanelPlace(const std::string& inText, double* outRa, double* outDec) {
  int h = 0, m = 0, d = 0, dm = 0;
  double s = 0, ds = 0;
  // The sign is read apart from the degrees, because a number cannot hold that of -0: -0°30' has d
  // = 0 and must still come out as -0.5 degrees.
  char sign = 0;
  // Seven values must be read or the line is refused, with the outputs left untouched. The two
  // escaped bytes are the degree sign in UTF-8, and a space in the pattern matches any run of
  // spaces.
  if (std::sscanf(inText.c_str(), "RA %dh%dm%lfs Dec %c%d\xC2\xB0%d'%lf\"", &h, &m, &s, &sign, &d, &dm, &ds) != 7) {
    return false;
  }
  const double hour = 0.26179938779914941, degree = 0.017453292519943295;
  *outRa = (h + m / 60.0 + s / 3600.0) * hour;
  *outDec = (sign == '-' ? -1 : 1) * (d + dm / 60.0 + ds / 3600.0) * degree;
  return true;
}

bool ChoosePanelRate(HWND inPanel, const char* inName, int inList) {
  HWND list = GetDlgItem(inPanel, inList);
  wchar_t name[64] = {};
  MultiByteToWideChar(CP_UTF8, 0, inName, -1, name, 64);
  // From -1 the search starts at the first entry. The whole name must match, though not its case.
  const LRESULT index = SendMessageW(list, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(name));
  if (index == CB_ERR) return false;
  SendMessageA(list, CB_SETCURSEL, index, 0);
  // CB_SETCURSEL does not tell the parent window, so the notification a user's choice would send
  // is sent by hand.
  SendMessageA(inPanel, WM_COMMAND, MAKEWPARAM(inList, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
  return true;
}

bool ClickPanelButton(HWND inPanel, int inButton) {
  HWND button = GetDlgItem(inPanel, inButton);
  // The command goes straight to the panel and would get past a greyed button, so that is checked
  // first. A button that does not exist counts as greyed.
  if (!IsWindowEnabled(button)) return false;
  SendMessageA(inPanel, WM_COMMAND, MAKEWPARAM(inButton, BN_CLICKED), reinterpret_cast<LPARAM>(button));
  return true;
}

std::vector<std::string> MnemonicProblems(const std::vector<HWND>& inParents, const std::vector<int>& inWithout) {
  std::vector<std::string> problems;
  std::string used;
  for (HWND parent : inParents) {
    // Goes through direct children only, so the pages of a dialog have to be passed as parents
    // too.
    for (HWND control = GetWindow(parent, GW_CHILD); control; control = GetWindow(control, GW_HWNDNEXT)) {
      wchar_t kind[32] = {}, wide[256] = {};
      GetClassNameW(control, kind, 32);
      const LONG style = GetWindowLongW(control, GWL_STYLE);
      const LONG type = style & BS_TYPEMASK;
      const bool label = lstrcmpiW(kind, L"Static") == 0 && !(style & SS_NOPREFIX);
      const bool button = lstrcmpiW(kind, L"Button") == 0 && type != BS_GROUPBOX;
      const int length = GetWindowTextW(control, wide, 256);
      bool exempt = false;
      for (int id : inWithout) exempt = exempt || id == GetDlgCtrlID(control);
      if ((!label && !button) || !length || exempt) continue;
      const std::string text = Utf8(wide, length);
      const size_t mark = text.find('&');
      if (mark == std::string::npos || mark + 1 >= text.size()) {
        problems.push_back("no mnemonic: " + text);
        continue;
      }
      // Compared in lower case, since Alt with a letter ignores case: "&North" followed by
      // "&nudge" is reported as n used twice.
      const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(text[mark + 1])));
      if (used.find(letter) != std::string::npos) problems.push_back(std::string("used twice: ") + letter + " in " + text);
      used += letter;
    }
  }
  return problems;
}

// Filled by the CancelProgress thread: set night before that thread starts, and read the rest once
// it has ended.
ProgressLook gProgressLook;

BOOL CALLBACK ReadProgressLabel(HWND inChild, LPARAM) {
  wchar_t kind[16] = {}, text[512] = {};
  GetClassNameW(inChild, kind, 16);
  if (lstrcmpiW(kind, L"Static") != 0) return TRUE;
  gProgressLook.text = Utf8(text, GetWindowTextW(inChild, text, 512));
  LOGFONTW font = {};
  HFONT handle = reinterpret_cast<HFONT>(SendMessageW(inChild, WM_GETFONT, 0, 0));
  // A control that answers WM_GETFONT with null draws in the system font, hence the name.
  gProgressLook.font = handle && GetObjectW(handle, sizeof font, &font) ? Utf8(font.lfFaceName, lstrlenW(font.lfFaceName)) : "System";
  return FALSE;
}

void ScreenColours(HWND inWindow, int* outGreenOrBlue, int* outRed) {
  RECT area;
  GetClientRect(inWindow, &area);
  // With no target window the corners come out in screen coordinates. The copy is taken from the
  // screen itself, so whatever covers the window is in it too.
  MapWindowPoints(inWindow, nullptr, reinterpret_cast<POINT*>(&area), 2);
  const int width = area.right - area.left, height = area.bottom - area.top;
  HDC screen = GetDC(nullptr);
  HDC copy = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  // The negative height puts the top row first. Pixels of 32 bits leave no padding between rows,
  // so the loop can run over them as one array.
  info.bmiHeader = {sizeof info.bmiHeader, width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(copy, bitmap);
  BitBlt(copy, 0, 0, width, height, screen, area.left, area.top, SRCCOPY);
  // GDI may hold drawing back in a batch; the copy has to be finished before its memory is read
  // directly.
  GdiFlush();
  *outGreenOrBlue = *outRed = 0;
  for (int i = 0; bits && i < width * height; ++i) {
    // Red is the third byte from the bottom, then green, then blue. 0x00500A08 has red 80, green
    // 10 and blue 8: it counts as red, being over 64, and offers 10 as the largest green or blue.
    const DWORD pixel = static_cast<const DWORD*>(bits)[i];
    *outGreenOrBlue = std::max(*outGreenOrBlue, static_cast<int>(std::max((pixel >> 8) & 0xFF, pixel & 0xFF)));
    *outRed += ((pixel >> 16) & 0xFF) > 64;
  }
  // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
  // back first.
  SelectObject(copy, old);
  DeleteObject(bitmap);
  DeleteDC(copy);
  ReleaseDC(nullptr, screen);
}

DWORD WINAPI CancelProgress(void*) {
  // The caller's wish is kept over the reset, which clears what an earlier run saw.
  const bool night = gProgressLook.night;
  gProgressLook = ProgressLook{};
  gProgressLook.night = night;
  // About 4 s of looking, after which the thread ends with 0. The caller's wait has to be longer
  // than this and the 2 s for night colours together.
  for (int i = 0; i < 400; ++i) {
    HWND progress = OwnWindow("TelescopeMountProgress", nullptr);
    if (progress && IsWindowVisible(progress)) {
      EnumChildWindows(progress, ReadProgressLabel, 0);
      RECT window, area;
      GetWindowRect(progress, &window);
      SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
      // The sums are twice the middles, hence the halving: a window from 100 to 500 in an area
      // from 0 to 1000 gives |600 - 1000| / 2 = 200. The distances across and down are added.
      gProgressLook.offCentre = std::abs((window.left + window.right) - (area.left + area.right)) / 2 +
                                std::abs((window.top + window.bottom) - (area.top + area.bottom)) / 2;
      // At night: looked at until it is drawn dark, for at most 2 s.
      for (int look = 0, red = 0; night && look < 200; ++look) {
        ScreenColours(progress, &gProgressLook.greenOrBlue, &red);
        if (gProgressLook.greenOrBlue <= 16) break;
        Sleep(10);
      }
      // Posted, not sent, so this thread does not wait for the window to act on it.
      PostMessageA(progress, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      return 1;
    }
    Sleep(10);
  }
  return 0;
}

double ArcsecondsBetween(double ra1, double dec1, double ra2, double dec2) {
  const double c = std::sin(dec1) * std::sin(dec2) + std::cos(dec1) * std::cos(dec2) * std::cos(ra1 - ra2);
  const double x = std::cos(dec2) * std::sin(ra2 - ra1);
  const double y = std::cos(dec1) * std::sin(dec2) - std::sin(dec1) * std::cos(dec2) * std::cos(ra2 - ra1);
  // The arctangent keeps its precision at small angles. The cosine of 1 arcsecond differs from 1
  // by only about 1e-11, so an arccosine would be poor just where Settled makes its comparison.
  return std::atan2(std::sqrt(x * x + y * y), c) * 206264.80624709636;
}

void IndiTest::ExpectSkippedInOneLine(const std::string& inLine, double inSeconds) {
  const HWND panel = OwnWindow(MOUNT_PANEL_CLASS, nullptr);
  ASSERT_TRUE(panel) << "no panel";
  EXPECT_TRUE(IdleUntil([&] { return ItemText(panel, IDC_PANEL_NOTE) == inLine; }, inSeconds))
      << ItemText(panel, IDC_PANEL_NOTE);
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{});
}

void IndiTest::ExpectTheLinkLost() {
  ASSERT_EQ(Control("stop"), "stopped");
  EXPECT_TRUE(IdleUntil([&] { return !Opened(); }, 8.0));
  // Idles on for half a second, so that a second notice would have time to come and be counted
  // below.
  IdleUntil([] { return false; }, 0.5);
  const std::vector<std::string> texts = NoticeTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("The connection was lost to the telescope \"Telescope Simulator\""), std::string::npos)
      << texts[0];
}
