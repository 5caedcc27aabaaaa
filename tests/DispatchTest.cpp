#include <set>

#include "PluginFixture.h"

namespace {

using DispatchTest = PluginTest;

// Byte offsets that an operation may change, given the sentinel-filled record of the
// walk below (whose fPluginAPI and fMenuCommand read as negative numbers).
std::set<unsigned> Range(unsigned first, unsigned count) {
  std::set<unsigned> bytes;
  for (unsigned i = 0; i < count; ++i) bytes.insert(first + i);
  return bytes;
}

std::set<unsigned> WritableBytes(unsigned char code, bool open) {
  std::set<unsigned> none;
  switch (code) {
    case op_Initialize: return {offsetof(PInitialize, fSuccess)};  // declined
    case op_MenuStatus: return {offsetof(PMenuStatus, fHasCheck)};  // a foreign command
    case op_Idle:
      if (!open) return none;
      {
        std::set<unsigned> bytes = Range(offsetof(PEvent, fOutParams), 4);
        bytes.insert(offsetof(PEvent, fOutOperation));
        return bytes;
      }
    case op_DrawIndicator:
      if (!open) return none;
      {
        std::set<unsigned> bytes = Range(0, 3);
        const std::set<unsigned> doubles = Range(offsetof(PIndicator, fCentreRA), 40);
        const std::set<unsigned> label = Range(offsetof(PIndicator, fString), 15);
        bytes.insert(doubles.begin(), doubles.end());
        bytes.insert(label.begin(), label.end());
        return bytes;
      }
    default: return none;
  }
}

const char* NoticeFor(unsigned char code, bool open) {
  switch (code) {
    case op_TelescopeConfigure: return "Place code for providing a settings dialog here.";
    case op_TelescopeOpen: return "Open the telescope connection here.";
    case op_TelescopeClose: return "Close the telescope connection here.";
    case op_TelescopeTime: return open ? "Update the telescope time here." : nullptr;
    case op_TelescopeLocation: return open ? "Update the telescope location here." : nullptr;
    case op_TelescopeSlew: return open ? "Slew the telescope here." : nullptr;
    case op_TelescopeSync: return open ? "Synch the telescoe here." : nullptr;
    default: return nullptr;
  }
}

const std::set<unsigned char> kHandledCodes = {0, 8, 14, 15, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};

class WalkTest : public PluginTest {
 protected:
  bool open_ = false;
  bool tracking_ = false;

  // Brings the plug-in to a state through its own commands, taking their notices.
  void SetState(bool open, bool tracking) {
    if (tracking != tracking_) {
      if (!open_) Open();
      Track();
      if (!open_) Close();
      tracking_ = tracking;
    }
    if (open != open_) {
      if (open) Open(); else Close();
      open_ = open;
    }
  }
};

TEST_F(WalkTest, EveryCodeInEveryStateReturnsZeroAndWritesOnlyWhatItMay) {
  struct State {
    bool open;
    bool tracking;
  };
  const State states[] = {{false, false}, {true, false}, {true, true}, {false, true}};
  const unsigned long upperBytes[] = {0, 0xFFFFFF00ul, 0x5A5A5A00ul};
  unsigned char record[2048];
  for (const State& state : states) {
    for (unsigned long upper : upperBytes) {
      for (unsigned code = 0; code < 256; ++code) {
        SCOPED_TRACE(::testing::Message() << OperationName(code) << ", upper bytes 0x" << std::hex << upper
                                          << (state.open ? ", open" : ", closed")
                                          << (state.tracking ? ", tracking" : ""));
        SetState(state.open, state.tracking);
        std::memset(record, kSentinel, sizeof record);
        const size_t callsBefore = recorder.calls.size();

        ASSERT_EQ(Op(upper | code, record), 0);

        const std::set<unsigned> writable = WritableBytes(static_cast<unsigned char>(code), state.open);
        for (unsigned i = 0; i < sizeof record; ++i) {
          if (!writable.count(i)) {
            ASSERT_EQ(record[i], kSentinel) << "byte " << i;
          }
        }
        const char* notice = NoticeFor(static_cast<unsigned char>(code), state.open);
        EXPECT_EQ(NoticeTexts(), notice ? std::vector<std::string>{notice} : std::vector<std::string>{});
        if (!kHandledCodes.count(static_cast<unsigned char>(code))) {
          EXPECT_EQ(recorder.calls.size(), callsBefore) << "an ignored code calls the host";
        }
        // Open, close and track change the state; the model follows.
        if (code == op_TelescopeOpen) open_ = true;
        if (code == op_TelescopeClose) open_ = false;
        if (code == op_TelescopeTrack && state.open) tracking_ = !tracking_;
      }
    }
  }
}

TEST_F(DispatchTest, OnlyTheLowByteOfTheOperationSlotIsTheCode) {
  PMenuStatus menu = Filled<PMenuStatus>();
  menu.fMenuCommand = 8200;
  Op(0x12345600ul | op_MenuStatus, &menu);
  EXPECT_EQ(menu.fIsEnabled, 1);
  EXPECT_EQ(menu.fHasCheck, 0);

  PInitialize init = Filled<PInitialize>();
  init.fPluginAPI = 4;
  Op(0xFFFFFF00ul | op_Initialize, &init);
  EXPECT_EQ(init.fSuccess, 1);

  Op(0x100ul | op_TelescopeOpen);
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{"Open the telescope connection here."});
  // 0x11E is op_TelescopeClose in its low byte, not an unknown code 286.
  Op(0x100ul | op_TelescopeClose);
  EXPECT_EQ(NoticeTexts(), std::vector<std::string>{"Close the telescope connection here."});
}

// A null record is refused for every operation that reads or writes its record;
// the operations that take none, or read none of theirs, still act.
TEST_F(DispatchTest, NullRecordIsRefusedWhereTheRecordIsUsed) {
  Open();
  Track();
  struct Case {
    OperationT operation;
    const char* notice;
  };
  const Case cases[] = {
      {op_Initialize, nullptr},       {op_MenuStatus, nullptr},      {op_Idle, nullptr},
      {op_DrawIndicator, nullptr},    {op_BuildContextualPopup, nullptr},
      {op_DoContextualPopup, nullptr}, {op_TelescopeSlew, nullptr},  {op_TelescopeSync, nullptr},
      {op_TelescopeTime, "Update the telescope time here."},
      {op_TelescopeLocation, "Update the telescope location here."},
      {op_TelescopeConfigure, "Place code for providing a settings dialog here."},
      {op_TelescopeTrack, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(OperationName(c.operation));
    EXPECT_EQ(Op(c.operation, nullptr), 0);
    EXPECT_EQ(NoticeTexts(), c.notice ? std::vector<std::string>{c.notice} : std::vector<std::string>{});
  }
  EXPECT_TRUE(recorder.calls.empty()) << "an idle call with a null record ran the demonstration";
  // The null idle call left the demonstration for the first real one.
  PEvent event = Filled<PEvent>();
  Op(op_Idle, &event);
  EXPECT_EQ(recorder.calls.size(), 826u);
}

// Two pages with the second one inaccessible: a record placed against the boundary
// faults on any access beyond it.
class GuardedPages {
 public:
  GuardedPages() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    page_ = info.dwPageSize;
    base_ = static_cast<unsigned char*>(VirtualAlloc(nullptr, 3 * page_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    DWORD old;
    VirtualProtect(base_, page_, PAGE_NOACCESS, &old);
    VirtualProtect(base_ + 2 * page_, page_, PAGE_NOACCESS, &old);
  }
  ~GuardedPages() { VirtualFree(base_, 0, MEM_RELEASE); }
  // The accessible page lies between two inaccessible ones.
  unsigned char* accessibleStart() const { return base_ + page_; }
  unsigned char* accessibleEnd() const { return base_ + 2 * page_; }

 private:
  DWORD page_ = 0;
  unsigned char* base_ = nullptr;
};

TEST_F(DispatchTest, SlewAndSynchReadOnlyTheTwoCoordinatesOfTheTarget) {
  Open();
  GuardedPages pages;
  // Ending at the inaccessible page: nothing past byte 39 is read.
  unsigned char* atEnd = pages.accessibleEnd() - sizeof(PTelescopeTarget);
  // Starting 24 bytes before the accessible page: bytes 0 to 23 are never read.
  unsigned char* atStart = pages.accessibleStart() - offsetof(PTelescopeTarget, fRightAscension);
  for (unsigned char* bytes : {atEnd, atStart}) {
    const double coordinates[2] = {1.25, -0.5};
    std::memcpy(bytes + offsetof(PTelescopeTarget, fRightAscension), coordinates, sizeof coordinates);
    EXPECT_EQ(Op(op_TelescopeSlew, bytes), 0);
    EXPECT_EQ(Op(op_TelescopeSync, bytes), 0);
    EXPECT_EQ(NoticeTexts(), (std::vector<std::string>{"Slew the telescope here.", "Synch the telescoe here."}));
  }
}

}  // namespace
