/*
 * Loads a plug-in library, finds its DoOperation function and puts each failure into words, and
 * can tell what remains of a library after it was released. Load first drops any earlier library,
 * checks the file and its imports, and only then lets the system load it, through guard_ where
 * there is one. Each failing step sets failure_ and, if asked, an error text that begins with the
 * path. Unload releases the library and clears the pointers into it.
 */
#include "PluginModule.h"

#include "PeImage.h"
#include "WideText.h"

namespace {

std::string SystemMessage(DWORD code) {
  wchar_t buffer[512] = {};
  // Inserts are ignored because no arguments are passed for them. If there is no text for the code
  // the buffer stays empty and the number is given instead.
  FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                 sizeof buffer / sizeof buffer[0], nullptr);
  std::string text = Utf8(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "error " + std::to_string(code) : text;
}

}  // namespace

std::string LoadFailure(const std::string& path, DWORD error, bool* inDllMain) {
  if (inDllMain) *inDllMain = error == ERROR_DLL_INIT_FAILED;
  if (error == ERROR_BAD_EXE_FORMAT) return "not a 32-bit Windows DLL";
  if (error == ERROR_DLL_INIT_FAILED) return "cannot be loaded: its DllMain returned FALSE";
  // The import table is searched only for the two errors that a missing library or function
  // causes. If that finds nothing, the system's message is used.
  const std::string missing = error == ERROR_MOD_NOT_FOUND || error == ERROR_PROC_NOT_FOUND ? MissingImport(path) : "";
  if (!missing.empty()) return "cannot be loaded: it " + missing;
  return "cannot be loaded (" + SystemMessage(error) + ")";
}

std::string BesideExecutable(const std::string& relative) {
  std::string dir = Utf8(ModulePath(nullptr));
  dir.erase(dir.find_last_of("\\/") + 1);
  return FullPath(dir + relative);
}

std::string FileName(const std::string& path) {
  // "a\b.dll" gives "b.dll"; a path that ends in a separator gives an empty name.
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

PluginModule::~PluginModule() { Unload(); }

bool PluginModule::Load(const std::string& path, std::string* error) {
  Unload();
  path_ = FullPath(path);
  failure_ = kNone;
  // Must come after Unload, which may have stored the report of releasing the previous library.
  report_ = CallReport();
  const std::wstring wide = FilePath(path_);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, the folder bit too, so the message must test for it
  // first.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (error) *error = path_ + (attributes == INVALID_FILE_ATTRIBUTES ? ": no such file" : ": a folder, not a file");
    failure_ = kNoFile;
    return false;
  }
  // Read from the file first: a loader that maps a missing function to a stub (as
  // Wine's does) would otherwise load the library and fail at its first call.
  const std::string missing = MissingImport(path_);
  if (!missing.empty()) {
    if (error) *error = path_ + ": cannot be loaded: it " + missing;
    failure_ = kNotLoadable;
    return false;
  }
  // No system error boxes for a file that is not a library: the caller reports.
  const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  if (guard_) {
    // The flag makes the loader look for the plug-in's dependencies in the plug-in's own folder
    // instead of the host's; it calls for a full path.
    report_ = guard_->Load(wide, LOAD_WITH_ALTERED_SEARCH_PATH, &module_);
  } else {
    module_ = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  // Read before SetErrorMode and the calls that build the message, as these could overwrite the
  // thread's last error.
  const DWORD loadError = GetLastError();
  SetErrorMode(previousMode);
  // A load that did not run to its end is reported as such before module_ is looked at, since the
  // loader's error code would not explain it.
  if (report_.end != CallEnd::kRan) {
    failure_ = kFaulted;
    if (error) *error = path_ + ": " + report_.Describe();
    return false;
  }
  if (!module_) {
    failure_ = kNotLoadable;
    if (error) *error = path_ + ": " + LoadFailure(path_, loadError);
    return false;
  }
  doOperation_ = reinterpret_cast<DoOperationProc>(reinterpret_cast<void*>(GetProcAddress(module_, "DoOperation")));
  if (!doOperation_) {
    if (error) *error = path_ + ": exports no DoOperation; " + NoDoOperationAdvice(PeFile(ReadFileBytes(path_)).ReadExports());
    failure_ = kNoDoOperation;
    // The library did load, so it must be released here. Unload leaves failure_ alone, but under a
    // guard report_ then describes the release.
    Unload();
    return false;
  }
  return true;
}

LibraryLeft WhatIsLeft(HMODULE module) {
  MEMORY_BASIC_INFORMATION region = {};
  // The handle is used only as an address to ask about, so it may already have been freed. Memory
  // reused for something other than an image based there also counts as gone.
  if (!VirtualQuery(module, &region, sizeof region) || region.Type != MEM_IMAGE || region.AllocationBase != module) {
    return LibraryLeft::kGone;
  }
  // The loader's list of modules, from the process's environment block: each entry
  // holds the image's base at 0x18 and its load count at 0x38 (32-bit layout).
  const unsigned char* peb = nullptr;
  asm("movl %%fs:0x30, %0" : "=r"(peb));
  const unsigned char* loader = *reinterpret_cast<const unsigned char* const*>(peb + 0x0C);
  const LIST_ENTRY* head = reinterpret_cast<const LIST_ENTRY*>(loader + 0x0C);  // in load order
  int entries = 0;
  // The list is circular and ends on coming back to its head; the cap stops a walk that does not.
  // The links are the entry's first field, so a node's address is the entry's own.
  for (const LIST_ENTRY* at = head->Flink; at != head && entries < 4096; at = at->Flink, ++entries) {
    const unsigned char* entry = reinterpret_cast<const unsigned char*>(at);
    if (*reinterpret_cast<const HMODULE*>(entry + 0x18) != module) continue;
    // A load count of 0xFFFF marks a library that FreeLibrary does not unload; with another count
    // some reference still holds it.
    return *reinterpret_cast<const USHORT*>(entry + 0x38) == 0xFFFF ? LibraryLeft::kPinned : LibraryLeft::kHeld;
  }
  // Still mapped but not found in the list, so it is reported as held and not as gone.
  return LibraryLeft::kHeld;
}

// May be called repeatedly, as the handle is cleared. FreeLibrary gives up one reference only, so
// the image can remain; a caller who wants to ask WhatIsLeft must have kept the handle from
// before.
void PluginModule::Unload() {
  if (module_) {
    if (guard_) {
      report_ = guard_->Free(module_);
    } else {
      FreeLibrary(module_);
    }
  }
  module_ = nullptr;
  // The function's address lies inside the released image and must not be called any more.
  doOperation_ = nullptr;
}
