/*
 * Runs a test case against a COM driver registered just for it and reads the driver's behaviour
 * back from a text log. SetUp names the log, Register writes the class and keeps its ProgID and
 * class id, LoadAscom puts the ProgID into the settings and loads the plug-in, and Calls, Find and
 * NoticeWithin observe what follows. TearDown needs its order: close, let a held slew go, end the
 * driver processes, remove the registrations, then delete the log that KillDriver has read.
 */
#include "AscomTestHost.h"

#include <algorithm>
#include <sstream>

#include "WideText.h"

void AscomTest::SetUp() {
  IndiTest::SetUp();
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  log_ = std::string(temp) + name_ + "-driver.log";
}

void AscomTest::TearDown() {
  if (plugin_.loaded()) {
    // Close lets the driver go on the worker; its release ends the local server.
    const int closedAt = static_cast<int>(Calls().size());
    // Looked up before the close: without a created object there is no RELEASED line to wait for,
    // and one above closedAt belongs to an earlier object.
    const bool created = Find("CREATED") >= 0;
    Op(op_TelescopeClose);
    const ULONGLONG deadline = GetTickCount64() + 5000;
    while (created && Find("RELEASED", closedAt) < 0 && GetTickCount64() < deadline) Sleep(20);
  }
  ReleaseHold();
  IndiTest::TearDown();
  KillDriver();
  Unregister();
  DeleteFileW(FilePath(log_).c_str());
}

void AscomTest::Register(DriverBuild inBuild, const std::string& inMode) {
  // Together with the process number it keeps the ProgIDs apart, within a run and between test
  // programs running at once.
  static int serial = 0;
  RegisteredDriver driver;
  const std::string progId = "TestDriver.Telescope" + std::to_string(GetCurrentProcessId()) + "x" + std::to_string(++serial);
  const bool written = RegisterTestDriver(
      progId, BesideExecutable(inBuild == kLocalServer ? "TestDriver.exe" : "TestDriver.dll"), inMode, log_, &driver);
  // Kept before the assertion can leave the method, so that Unregister also removes a half-written
  // class.
  classes_.push_back(driver);
  ASSERT_TRUE(written);
  progId_ = driver.fProgId;
  clsid_ = driver.fClsid;
}

void AscomTest::Unregister() {
  for (const RegisteredDriver& driver : classes_) UnregisterTestDriver(driver);
  classes_.clear();
}

void AscomTest::LoadAscom(const std::string& inMore, const std::string& inProgId, const std::string& inMount) {
  // Open reads the settings each time: a loaded copy only needs its file rewritten.
  ASSERT_TRUE(WriteText(IniPath(), "[Server]\nProtocol=ASCOM\n[ASCOM]\nProgID=" +
                                       (inProgId.empty() ? progId_ : inProgId) + "\n" + inMore + "[Mount]\n" + inMount));
  // A fresh copy: one of an earlier run of the same name may be left behind.
  if (!plugin_.loaded()) {
    ASSERT_TRUE(Copy());
    LoadCopy();
  }
}

std::vector<std::string> AscomTest::Calls() {
  std::vector<std::string> lines;
  std::stringstream in(ReadText(log_));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

int AscomTest::Find(const std::string& inStart, int inFrom) {
  const std::vector<std::string> calls = Calls();
  for (size_t i = inFrom; i < calls.size(); ++i) {
    if (calls[i].compare(0, inStart.size(), inStart) == 0) return static_cast<int>(i);
  }
  return -1;
}

bool AscomTest::NoticeWithin(double inSeconds, std::string* outText) {
  std::vector<std::string> notices;
  const bool seen = IdleUntil(
      [&] {
        for (const std::string& notice : NoticeTexts()) notices.push_back(notice);
        return !notices.empty();
      },
      inSeconds);
  if (seen) *outText = notices[0];
  for (size_t i = 1; i < notices.size(); ++i) ADD_FAILURE() << "a further notice: " << notices[i];
  return seen;
}

void AscomTest::ReleaseHold() {
  // Opens the event the driver made under this name, or makes one that nobody waits on. Being
  // manual-reset, it stays set for later slews as long as the driver keeps its handle.
  HANDLE hold = CreateEventW(nullptr, TRUE, FALSE, (L"TestDriverHold" + Wide(clsid_)).c_str());
  SetEvent(hold);
  CloseHandle(hold);
}

void AscomTest::KillDriver() {
  // Only the processes that have not ended, once each: an ended one's number may be another's by now.
  std::vector<unsigned long> running;
  for (const std::string& line : Calls()) {
    const bool started = line.compare(0, 4, "PID ") == 0, ended = line.compare(0, 5, "EXIT ") == 0;
    if (!started && !ended) continue;
    const unsigned long id = std::stoul(line.substr(started ? 4 : 5));
    // An in-process driver logs the test program's own number, which must not be ended. PID 40,
    // PID 52, EXIT 40 leaves 52.
    if (started && id != GetCurrentProcessId() && std::find(killed_.begin(), killed_.end(), id) == killed_.end())
      running.push_back(id);
    if (ended) running.erase(std::remove(running.begin(), running.end(), id), running.end());
  }
  for (unsigned long id : running) {
    killed_.push_back(id);
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
    if (!process) continue;
    TerminateProcess(process, 9);
    WaitForSingleObject(process, 5000);
    CloseHandle(process);
  }
}
