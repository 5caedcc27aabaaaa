// Loads a plug-in library, finds its DoOperation and unloads it again.
#pragma once

#include <windows.h>

#include <string>

#include "CallGuard.h"
#include "PluginRecords.h"
#include "WideText.h"  // the paths its callers hand to the file calls (FullPath, FilePath)

class PluginModule {
 public:
  PluginModule() = default;
  ~PluginModule();
  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;

  // With a guard, DllMain runs under it on loading and unloading, and report() says
  // how the last of them ended.
  void SetGuard(CallGuard* guard) { guard_ = guard; }
  const CallReport& report() const { return report_; }

  // Paths are UTF-8. On failure, error says what went wrong with the file and
  // nothing stays loaded (after a fault in DllMain nothing is touched any more).
  bool Load(const std::string& path, std::string* error);
  void Unload();
  bool loaded() const { return module_ != nullptr; }
  // What the last Load ran into, for callers that answer each failure differently.
  enum Failure { kNone, kNoFile, kNotLoadable, kNoDoOperation, kFaulted };
  Failure failure() const { return failure_; }
  HMODULE handle() const { return module_; }
  const std::string& path() const { return path_; }

  short Call(unsigned long operation, void* params) const { return doOperation_(operation, params); }
  DoOperationProc doOperation() const { return doOperation_; }

 private:
  HMODULE module_ = nullptr;
  DoOperationProc doOperation_ = nullptr;
  std::string path_;
  Failure failure_ = kNone;
  CallGuard* guard_ = nullptr;
  CallReport report_;
};

// Why the library at path did not load, from the loader's error: "its DllMain
// returned FALSE", "it imports NoSuch.dll, which is not found", or the system's
// message. *inDllMain says whether DllMain refused (else the file is at fault).
std::string LoadFailure(const std::string& path, DWORD error, bool* inDllMain = nullptr);

// What is left of a library after its last FreeLibrary: gone; still mapped, held by
// a reference of its own (a thread that frees it when done); or pinned for good
// (GetModuleHandleEx's PIN: the loader's count of it is the pinned mark, 0xFFFF).
enum class LibraryLeft { kGone, kHeld, kPinned };
LibraryLeft WhatIsLeft(HMODULE module);

// The full path of a path relative to the folder of the running executable; the
// build puts the plug-in at ..\plugin\Telescope.plug from each of its programs.
std::string BesideExecutable(const std::string& relative);
// The last part of a path: "Telescope.plug".
std::string FileName(const std::string& path);
