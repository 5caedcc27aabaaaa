// A PE file read from its bytes, as the loader would see it, without loading it:
// the headers, the sections and the import directories.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

class PeFile {
 public:
  explicit PeFile(std::vector<unsigned char> bytes);

  template <typename T>
  const T* At(size_t offset) const {
    return offset <= bytes_.size() && sizeof(T) <= bytes_.size() - offset
               ? reinterpret_cast<const T*>(bytes_.data() + offset)
               : nullptr;
  }
  // The DOS and NT headers; null when the file has no MZ and PE signatures.
  const IMAGE_DOS_HEADER* dos() const { return dos_; }
  const IMAGE_NT_HEADERS32* nt() const { return nt_; }
  // The file offset of a relative virtual address, or 0 outside every section.
  size_t OffsetOf(DWORD rva) const;
  // A zero-terminated name at an RVA, cut at 256 characters.
  std::string NameAt(DWORD rva) const;

  // Each imported library with its names in the file's order ("#12" for an ordinal);
  // empty for a PE32 image without imports or a file that is no PE32 image.
  using Imports = std::vector<std::pair<std::string, std::vector<std::string>>>;
  Imports ReadImports() const;
  // The names of the export directory, in its order; empty without one.
  std::vector<std::string> ReadExports() const;

 private:
  std::vector<unsigned char> bytes_;
  const IMAGE_DOS_HEADER* dos_ = nullptr;
  const IMAGE_NT_HEADERS32* nt_ = nullptr;
  std::vector<const IMAGE_SECTION_HEADER*> sections_;
};

// The bytes of a file (UTF-8 path); empty when it cannot be read.
std::vector<unsigned char> ReadFileBytes(const std::string& path);

// Why a library that the loader refused does not load, from its import table:
// "imports NoSuch.dll, which is not found", "imports Frob from KERNEL32.dll, which
// does not export it". Empty when every import resolves.
std::string MissingImport(const std::string& path);

// For a library without a DoOperation export: what it exports, and the likely fix
// ("it exports DoOperation@8, a stdcall DoOperation: ...").
std::string NoDoOperationAdvice(const std::vector<std::string>& exported);
