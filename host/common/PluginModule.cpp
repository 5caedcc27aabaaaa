#include "PluginModule.h"

namespace {

std::string SystemMessage(DWORD code) {
  char buffer[512] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                 sizeof buffer, nullptr);
  std::string text = buffer;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "error " + std::to_string(code) : text;
}

}  // namespace

std::string FullPath(const std::string& path) {
  char buffer[MAX_PATH * 2] = {};
  const DWORD length = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
  return length > 0 && length < sizeof buffer ? std::string(buffer) : path;
}

std::string BesideExecutable(const std::string& relative) {
  char exe[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, exe, sizeof exe);
  std::string dir = exe;
  dir.erase(dir.find_last_of("\\/") + 1);
  return FullPath(dir + relative);
}

PluginModule::~PluginModule() { Unload(); }

bool PluginModule::Load(const std::string& path, std::string* error) {
  Unload();
  path_ = FullPath(path);
  failure_ = kNone;
  const DWORD attributes = GetFileAttributesA(path_.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (error) *error = path_ + ": no such file";
    failure_ = kNoFile;
    return false;
  }
  // No system error boxes for a file that is not a library: the caller reports.
  const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  module_ = LoadLibraryExA(path_.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  const DWORD loadError = GetLastError();
  SetErrorMode(previousMode);
  if (!module_) {
    failure_ = kNotLoadable;
    if (error) {
      *error = path_ + ": " +
               (loadError == ERROR_BAD_EXE_FORMAT ? std::string("not a 32-bit Windows DLL")
                                                  : "cannot be loaded (" + SystemMessage(loadError) + ")");
    }
    return false;
  }
  doOperation_ = reinterpret_cast<DoOperationProc>(reinterpret_cast<void*>(GetProcAddress(module_, "DoOperation")));
  if (!doOperation_) {
    if (error) *error = path_ + ": exports no DoOperation";
    failure_ = kNoDoOperation;
    Unload();
    return false;
  }
  return true;
}

void PluginModule::Unload() {
  if (module_) FreeLibrary(module_);
  module_ = nullptr;
  doOperation_ = nullptr;
}
