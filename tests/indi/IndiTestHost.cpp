// winsock2.h before windows.h, which the test host's headers include.
#include <winsock2.h>

#include "IndiTestHost.h"

#include <cmath>
#include <cstdlib>
#include <fstream>

namespace {

SOCKET gControl = INVALID_SOCKET;

long EnvironmentNumber(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::atol(value) : 0;
}

}  // namespace

const char kSouthPoleSite[] = "SiteLatitudeDegrees=-90\nSiteLongitudeDegrees=0\nSendClockAndSiteOnOpen=0\n";

long ServerPort() { return EnvironmentNumber("INDI_TEST_PORT"); }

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
      closesocket(gControl);
      gControl = INVALID_SOCKET;
      return "error: no harness";
    }
  }
  const std::string line = request + "\n";
  send(gControl, line.data(), static_cast<int>(line.size()), 0);
  std::string reply;
  char c = 0;
  while (recv(gControl, &c, 1, 0) == 1 && c != '\n') reply += c;
  return reply;
}

void IndiTest::SetUp() {
  static int serial = 0;
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  folder_ = std::string(temp) + "indi-case-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial);
  CreateDirectoryA(folder_.c_str(), nullptr);
  TheNoticeWatcher().Take();
}

void IndiTest::TearDown() {
  if (plugin_.loaded()) {
    Op(op_TelescopeClose);
    plugin_.Unload();
  }
  TheNoticeWatcher().Take();
  DeleteFileA(IniPath().c_str());
  DeleteFileA((folder_ + "\\TelescopeMount.plug").c_str());
  RemoveDirectoryA(folder_.c_str());
}

std::string IndiTest::WriteCopy(const IndiIni& ini) {
  const std::string copy = folder_ + "\\TelescopeMount.plug";
  EXPECT_TRUE(CopyFileA(BesideExecutable("..\\..\\plugin\\TelescopeMount.plug").c_str(), copy.c_str(), FALSE));
  std::ofstream file(IniPath().c_str());
  file << "[Server]\nHost=" << ini.host << "\nPort=" << (ini.port ? ini.port : ServerPort()) << "\nDevice=" << ini.device
       << "\nFieldOfViewDegrees=" << ini.field << "\n[Mount]\n" << ini.mount;
  return copy;
}

void IndiTest::LoadWith(const IndiIni& ini) {
  const std::string copy = WriteCopy(ini);
  std::string error;
  ASSERT_TRUE(plugin_.Load(copy, &error)) << error;
  PInitialize init = {};
  init.fPluginAPI = 4;
  Op(op_Initialize, &init);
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
  return !open.fIsEnabled && slew.fIsEnabled;
}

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
  TheNoticeWatcher().onNotice = [&](const Notice& notice) {
    if (notice.caption == kDialogCaption) inHandle(OwnWindow("#32770", kDialogCaption));
  };
  Op(op_TelescopeConfigure);
  TheNoticeWatcher().onNotice = nullptr;
  return NoticeTexts().size() == 1;  // the dialog itself, as the watcher saw it
}

std::string ItemText(HWND dialog, int id) {
  char text[256] = {};
  GetDlgItemTextA(dialog, id, text, sizeof text);
  return text;
}

bool IndiTest::CentringRequest(double* outRa, double* outDec) {
  // Requests are a second apart.
  const ULONGLONG deadline = GetTickCount64() + 2500;
  while (GetTickCount64() < deadline) {
    PEvent event = {};
    Op(op_Idle, &event);
    if (event.fOutOperation == out_CentrePoint) {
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

double ArcsecondsBetween(double ra1, double dec1, double ra2, double dec2) {
  const double c = std::sin(dec1) * std::sin(dec2) + std::cos(dec1) * std::cos(dec2) * std::cos(ra1 - ra2);
  const double x = std::cos(dec2) * std::sin(ra2 - ra1);
  const double y = std::cos(dec1) * std::sin(dec2) - std::sin(dec1) * std::cos(dec2) * std::cos(ra2 - ra1);
  return std::atan2(std::sqrt(x * x + y * y), c) * 206264.80624709636;
}
