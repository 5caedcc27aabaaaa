// A plug-in's preferred load address, read from its file and held reserved, so that
// the loader must put the plug-in elsewhere and apply its relocations, as it does on
// a machine where something else took that address.
#pragma once

#include <windows.h>

#include <fstream>
#include <string>

class PreferredBase {
 public:
  explicit PreferredBase(const std::string& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    IMAGE_DOS_HEADER dos = {};
    IMAGE_NT_HEADERS32 nt = {};
    if (!file.read(reinterpret_cast<char*>(&dos), sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) return;
    if (!file.seekg(dos.e_lfanew).read(reinterpret_cast<char*>(&nt), sizeof nt) || nt.Signature != IMAGE_NT_SIGNATURE) {
      return;
    }
    base_ = nt.OptionalHeader.ImageBase;
    reserved_ = VirtualAlloc(reinterpret_cast<void*>(base_), nt.OptionalHeader.SizeOfImage, MEM_RESERVE, PAGE_NOACCESS);
  }
  ~PreferredBase() {
    if (reserved_) VirtualFree(reserved_, 0, MEM_RELEASE);
  }
  PreferredBase(const PreferredBase&) = delete;
  PreferredBase& operator=(const PreferredBase&) = delete;

  // The reservation starts at the preferred address itself.
  bool held() const { return reserved_ != nullptr && reinterpret_cast<DWORD>(reserved_) == base_; }
  HMODULE base() const { return reinterpret_cast<HMODULE>(base_); }

 private:
  DWORD base_ = 0;
  void* reserved_ = nullptr;
};
