// The settings file's own reader and writer: each encoding and line end kept, a name
// outside the ANSI code page saved whole, one section where the profile calls made a
// second, a key past the first 64 KiB read back, and hosts saving at once losing nothing.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "SettingsFile.h"

namespace {

// "Телескоп α" and "Zürich": a device name outside every ANSI code page, and one
// inside Windows-1252.
const char kRussian[] = "\xD0\xA2\xD0\xB5\xD0\xBB\xD0\xB5\xD1\x81\xD0\xBA\xD0\xBE\xD0\xBF \xCE\xB1";
const char kZurich[] = "Z\xC3\xBCrich";

std::wstring Wide(const std::string& inText) {
  std::wstring text(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, inText.c_str(), -1, nullptr, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, inText.c_str(), -1, &text[0], static_cast<int>(text.size()));
  text.resize(text.size() - 1);
  return text;
}

// Text (UTF-8) as a file of that encoding would hold it.
std::string Bytes(SettingsEncoding inEncoding, const std::string& inText) {
  const std::wstring wide = Wide(inText);
  std::string bytes;
  switch (inEncoding) {
    case kUtf8Marked: return "\xEF\xBB\xBF" + inText;
    case kUtf8: return inText;
    case kUtf16Little:
    case kUtf16Big: {
      const bool big = inEncoding == kUtf16Big;
      bytes = big ? "\xFE\xFF" : "\xFF\xFE";
      for (wchar_t c : wide) {
        const char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
        bytes += big ? std::string{high, low} : std::string{low, high};
      }
      return bytes;
    }
    case kAnsi: {
      bytes.resize(static_cast<size_t>(WideCharToMultiByte(1252, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr)));
      WideCharToMultiByte(1252, 0, wide.c_str(), -1, &bytes[0], static_cast<int>(bytes.size()), nullptr, nullptr);
      bytes.resize(bytes.size() - 1);
      return bytes;
    }
  }
  return bytes;
}

std::string Saved(const std::string& inFile, const std::vector<SettingsKey>& inKeys) {
  SettingsText text;
  EXPECT_TRUE(DecodeSettings(reinterpret_cast<const unsigned char*>(inFile.data()), static_cast<DWORD>(inFile.size()),
                             &text));
  for (const SettingsKey& key : inKeys) EXPECT_TRUE(SetSettingsKey(&text, key.fSection, key.fKey, key.fValue));
  unsigned char* bytes = nullptr;
  DWORD size = 0;
  EXPECT_TRUE(EncodeSettings(text, &bytes, &size));
  std::string result(reinterpret_cast<const char*>(bytes), size);
  FreeSettingsBytes(bytes);
  FreeSettings(&text);
  return result;
}

std::string Found(const std::string& inFile, const char* inSection, const char* inKey) {
  SettingsText text;
  DecodeSettings(reinterpret_cast<const unsigned char*>(inFile.data()), static_cast<DWORD>(inFile.size()), &text);
  char value[512] = "(absent)";
  FindSettingsKey(text, inSection, inKey, value, sizeof value);
  FreeSettings(&text);
  return value;
}

TEST(SettingsFileTest, EachEncodingAndLineEndIsKeptAndANameOutsideTheCodePageSavedWhole) {
  // The ANSI file is Windows-1252's under Wine's default code page; a name it has no
  // letters for makes it UTF-8 with its mark rather than question marks.
  UINT ansi = GetACP();
  ASSERT_EQ(ansi, 1252u) << "the ANSI cases are written for Windows-1252";
  struct Case {
    SettingsEncoding encoding;
    const char* lineEnd;
    const char* device;
    SettingsEncoding savedAs;
  };
  const Case cases[] = {
      {kUtf8, "\r\n", kRussian, kUtf8},       {kUtf8, "\n", kRussian, kUtf8},
      {kUtf8Marked, "\r\n", kRussian, kUtf8Marked}, {kUtf8Marked, "\n", kRussian, kUtf8Marked},
      {kUtf16Little, "\r\n", kRussian, kUtf16Little}, {kUtf16Big, "\r\n", kRussian, kUtf16Big},
      {kUtf16Big, "\n", kRussian, kUtf16Big}, {kAnsi, "\r\n", kZurich, kAnsi},
      {kAnsi, "\r\n", kRussian, kUtf8Marked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.encoding) + (c.lineEnd[0] == '\r' ? " CRLF " : " LF ") + c.device);
    const std::string e = c.lineEnd;
    // A user's file, "Zürich" in a comment so that the ANSI one is not also UTF-8.
    const std::string before = "; Z\xC3\xBCrich" + e + "[Server]" + e + "Host=mount" + e + "Port=7624" + e;
    const std::string after = "; Z\xC3\xBCrich" + e + "[Server]" + e + "Host=scope.local" + e + "Port=7624" + e +
                              "Device=" + c.device + e + "[Mount]" + e + "HorizonLimitDegrees=10" + e;
    const std::string saved = Saved(Bytes(c.encoding, before), {{"Server", "Host", "scope.local"},
                                                                 {"Server", "Device", c.device},
                                                                 {"Mount", "HorizonLimitDegrees", "10"}});
    EXPECT_EQ(saved, Bytes(c.savedAs, after));
    EXPECT_EQ(Found(saved, "server", "DEVICE"), c.device);
  }
}

TEST(SettingsFileTest, TheTextAroundAKeyIsKeptAsItWas) {
  struct Case {
    const char* name;
    std::string before;
    std::vector<SettingsKey> keys;
    std::string after;
  };
  const std::string marked = "\xEF\xBB\xBF";
  const Case cases[] = {
      // A marked UTF-8 file gets no second section (the profile calls appended one).
      {"marked", marked + "[Server]\r\nHost=a\r\n", {{"Server", "Device", "EQ6"}},
       marked + "[Server]\r\nHost=a\r\nDevice=EQ6\r\n"},
      {"last line open", "[Server]\r\nHost=a", {{"Server", "Port", "1"}}, "[Server]\r\nHost=a\r\nPort=1\r\n"},
      // After the section's last key, before its blank lines and the next section.
      {"between sections", "[Server]\nHost=a\n\n[Mount]\nX=0\n", {{"Server", "Port", "1"}},
       "[Server]\nHost=a\nPort=1\n\n[Mount]\nX=0\n"},
      // Blanks around the equals sign and comments kept; a value in quotes read and written as one.
      {"blanks", "[Server] \n  host = a ; b\n# c\n", {{"Server", "Device", " padded "}},
       "[Server] \n  host = a ; b\n# c\nDevice=\" padded \"\n"},
      {"spelling", "[SERVER]\r\nhOsT=a\r\n", {{"Server", "Host", ""}}, "[SERVER]\r\nhOsT=\r\n"},
      // A new file: UTF-8 with its mark and CRLF; a line end inside a value stays on its line.
      {"new file", "", {{"Server", "Device", "two\r\nlines"}}, marked + "[Server]\r\nDevice=two  lines\r\n"},
      {"two sections", "[Server]\nHost=a\n[Server]\nHost=b\n", {{"Server", "Host", "c"}, {"Server", "Port", "2"}},
       "[Server]\nHost=c\nPort=2\n[Server]\nHost=b\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new (empty) text is a new file: UTF-8 with its mark, CRLF.
    SettingsText fresh;
    const std::string before = c.before.empty() ? std::string() : c.before;
    std::string saved;
    if (before.empty()) {
      for (const SettingsKey& key : c.keys) ASSERT_TRUE(SetSettingsKey(&fresh, key.fSection, key.fKey, key.fValue));
      unsigned char* bytes = nullptr;
      DWORD size = 0;
      ASSERT_TRUE(EncodeSettings(fresh, &bytes, &size));
      saved.assign(reinterpret_cast<const char*>(bytes), size);
      FreeSettingsBytes(bytes);
      FreeSettings(&fresh);
    } else {
      saved = Saved(before, c.keys);
    }
    EXPECT_EQ(saved, c.after);
    for (const SettingsKey& key : c.keys) {
      std::string expected = key.fValue;
      for (char& ch : expected) ch = ch == '\r' || ch == '\n' ? ' ' : ch;
      EXPECT_EQ(Found(saved, key.fSection, key.fKey), expected) << key.fKey;
    }
  }
}

// A file of the user's in a folder of the test's own.
class SettingsFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder_ = std::wstring(temp) + L"settings-file-test-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder_.c_str(), nullptr);
    path_ = folder_ + L"\\TelescopeMount.ini";
    DeleteFileW(path_.c_str());
  }
  void TearDown() override {
    DeleteFileW(path_.c_str());
    RemoveDirectoryW(folder_.c_str());
  }
  void Put(const std::string& inBytes) {
    HANDLE file = CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, inBytes.data(), static_cast<DWORD>(inBytes.size()), &written, nullptr);
    CloseHandle(file);
  }
  std::string Get() {
    HANDLE file = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    std::string bytes(GetFileSize(file, nullptr), '\0');
    DWORD read = 0;
    ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(file);
    return bytes;
  }
  std::string Key(const char* inSection, const char* inKey) {
    char value[512] = "(absent)";
    return ReadSettingsKey(path_.c_str(), inSection, inKey, value, sizeof value) ? value : "(absent)";
  }
  std::wstring folder_, path_;
};

TEST_F(SettingsFileOnDisk, AKeyPastTheFirst64KiBIsSavedAndReadBackAndNothingElseLeftBeside) {
  // 200 KiB of notes before the section: the profile calls' reader stopped at 64 KiB.
  std::string notes = "[Notes]\r\n";
  for (int i = 0; notes.size() < 200 * 1024; ++i) notes += "Line" + std::to_string(i) + "=" + std::string(60, 'x') + "\r\n";
  Put(notes + "[Server]\r\nHost=mount\r\n");
  EXPECT_EQ(Key("Server", "Host"), "mount");
  const SettingsKey keys[] = {{"Server", "Device", kRussian}, {"Server", "Host", "scope"}};
  ASSERT_TRUE(WriteSettingsKeys(path_.c_str(), keys, 2));
  EXPECT_EQ(Key("Server", "Device"), kRussian);
  EXPECT_EQ(Key("Server", "Host"), "scope");
  EXPECT_EQ(Get(), notes + "[Server]\r\nHost=scope\r\nDevice=" + kRussian + "\r\n");
  // The temporary file went into the file's place.
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder_ + L"\\*").c_str(), &found);
  std::vector<std::wstring> names;
  do {
    if (found.cFileName[0] != L'.') names.push_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  EXPECT_EQ(names, std::vector<std::wstring>{L"TelescopeMount.ini"});
  // A file too large to be settings is neither read nor written.
  Put(std::string(kSettingsFileLimit + 1, ';'));
  EXPECT_EQ(Key("Server", "Host"), "(absent)");
  EXPECT_FALSE(WriteSettingsKeys(path_.c_str(), keys, 1));
  EXPECT_EQ(Get().size(), kSettingsFileLimit + 1);
}

TEST_F(SettingsFileOnDisk, HostsSavingAtOnceLeaveOneFileWithEveryChange) {
  // Four savers, each its own key ten times over, all let go at once: each save
  // reads the file under the lock and changes only its key, so every key is there.
  Put("\xEF\xBB\xBF[Server]\r\nHost=mount\r\n");
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<std::thread> savers;
  std::vector<int> failures(4, 0);
  for (int s = 0; s < 4; ++s) {
    savers.emplace_back([&, s] {
      WaitForSingleObject(go, INFINITE);
      const std::string key = "Saver" + std::to_string(s);
      for (int round = 0; round < 10; ++round) {
        const std::string value = std::to_string(round);
        const SettingsKey change = {"Mount", key.c_str(), value.c_str()};
        if (!WriteSettingsKeys(path_.c_str(), &change, 1)) ++failures[static_cast<size_t>(s)];
      }
    });
  }
  SetEvent(go);
  for (std::thread& saver : savers) saver.join();
  CloseHandle(go);
  EXPECT_EQ(failures, std::vector<int>(4, 0));
  EXPECT_EQ(Key("Server", "Host"), "mount");
  for (int s = 0; s < 4; ++s) EXPECT_EQ(Key("Mount", ("Saver" + std::to_string(s)).c_str()), "9") << s;
  EXPECT_EQ(Get().rfind("\xEF\xBB\xBF[Server]\r\nHost=mount\r\n[Mount]\r\n", 0), 0u);
}

}  // namespace
