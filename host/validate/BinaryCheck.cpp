// The plug-in's file as the loader sees it: a PE32 image for i386 marked as a DLL,
// an export directory that names DoOperation, and import directories whose names
// from ombrel.exe are all exported by this host.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "Validation.h"
#include "WideText.h"

namespace {

class PeFile {
 public:
  explicit PeFile(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}

  template <typename T>
  const T* At(size_t offset) const {
    return offset <= bytes_.size() && sizeof(T) <= bytes_.size() - offset
               ? reinterpret_cast<const T*>(bytes_.data() + offset)
               : nullptr;
  }
  // The file offset of a relative virtual address, or 0 outside every section.
  size_t OffsetOf(DWORD rva) const {
    for (const IMAGE_SECTION_HEADER* section : sections_) {
      const DWORD size = std::max(section->Misc.VirtualSize, section->SizeOfRawData);
      if (rva >= section->VirtualAddress && rva < section->VirtualAddress + size) {
        return rva - section->VirtualAddress + section->PointerToRawData;
      }
    }
    return 0;
  }
  // A zero-terminated name at an RVA, cut at 256 characters.
  std::string NameAt(DWORD rva) const {
    const size_t offset = OffsetOf(rva);
    std::string name;
    for (size_t at = offset; offset && at < bytes_.size() && bytes_[at] && name.size() < 256; ++at) {
      name += static_cast<char>(bytes_[at]);
    }
    return name;
  }
  void AddSection(const IMAGE_SECTION_HEADER* section) { sections_.push_back(section); }

 private:
  std::vector<unsigned char> bytes_;
  std::vector<const IMAGE_SECTION_HEADER*> sections_;
};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

void CheckBinary(ValidationSession& session) {
  CheckOutcome& outcome = session.outcome;
  std::ifstream file(Wide(session.settings.plugin).c_str(), std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.empty()) {
    outcome.Fault("binary", "the file cannot be read or is empty");
    return;
  }
  PeFile pe(std::move(bytes));
  const IMAGE_DOS_HEADER* dos = pe.At<IMAGE_DOS_HEADER>(0);
  const IMAGE_NT_HEADERS32* nt = dos && dos->e_magic == IMAGE_DOS_SIGNATURE
                                     ? pe.At<IMAGE_NT_HEADERS32>(static_cast<size_t>(dos->e_lfanew))
                                     : nullptr;
  if (!nt || nt->Signature != IMAGE_NT_SIGNATURE) {
    outcome.Fault("binary", "not a PE file (no MZ and PE signatures)");
    return;
  }
  if (nt->FileHeader.Machine != IMAGE_FILE_MACHINE_I386) {
    outcome.Fault("binary", "machine " + Hex32(nt->FileHeader.Machine) + ", not i386 (0x0000014C)");
    return;
  }
  if (nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    outcome.Fault("binary", "optional header " + Hex32(nt->OptionalHeader.Magic) + ", not PE32 (0x0000010B)");
    return;
  }
  if (!(nt->FileHeader.Characteristics & IMAGE_FILE_DLL)) outcome.Fault("binary", "the image is not marked as a DLL");
  const size_t sectionsAt = static_cast<size_t>(dos->e_lfanew) + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) +
                            nt->FileHeader.SizeOfOptionalHeader;
  for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
    const IMAGE_SECTION_HEADER* section = pe.At<IMAGE_SECTION_HEADER>(sectionsAt + i * sizeof(IMAGE_SECTION_HEADER));
    if (section) pe.AddSection(section);
  }
  outcome.Note("PE32 i386 DLL");

  // Exports: DoOperation by its plain name.
  const IMAGE_DATA_DIRECTORY& exportDir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  const IMAGE_EXPORT_DIRECTORY* exports =
      exportDir.VirtualAddress ? pe.At<IMAGE_EXPORT_DIRECTORY>(pe.OffsetOf(exportDir.VirtualAddress)) : nullptr;
  std::vector<std::string> exported;
  if (exports) {
    for (DWORD i = 0; i < exports->NumberOfNames && i < 65536; ++i) {
      const DWORD* nameRva = pe.At<DWORD>(pe.OffsetOf(exports->AddressOfNames) + 4 * i);
      if (nameRva) exported.push_back(pe.NameAt(*nameRva));
    }
  }
  if (std::find(exported.begin(), exported.end(), "DoOperation") == exported.end()) {
    std::string names;
    for (const std::string& name : exported) names += (names.empty() ? "" : ", ") + name;
    outcome.Fault("binary", "no export named DoOperation (exports: " + (names.empty() ? "none" : names) + ")");
  } else {
    outcome.Note("exports DoOperation" + std::string(exported.size() > 1 ? " and " + std::to_string(exported.size() - 1) +
                                                                                " more names"
                                                                          : ""));
  }

  // Imports: from ombrel.exe only what this host exports; the rest for the record.
  const IMAGE_DATA_DIRECTORY& importDir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  const HMODULE self = GetModuleHandleW(nullptr);
  std::map<std::string, std::vector<std::string>> imports;
  for (size_t at = importDir.VirtualAddress ? pe.OffsetOf(importDir.VirtualAddress) : 0; at;
       at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    const IMAGE_IMPORT_DESCRIPTOR* descriptor = pe.At<IMAGE_IMPORT_DESCRIPTOR>(at);
    if (!descriptor || descriptor->Name == 0) break;
    const std::string dll = pe.NameAt(descriptor->Name);
    const bool fromHost = Lower(dll) == "ombrel.exe";
    std::vector<std::string>& names = imports[dll];
    const DWORD thunks = descriptor->OriginalFirstThunk ? descriptor->OriginalFirstThunk : descriptor->FirstThunk;
    for (size_t entry = pe.OffsetOf(thunks); entry; entry += 4) {
      const DWORD* thunk = pe.At<DWORD>(entry);
      if (!thunk || *thunk == 0 || names.size() > 4096) break;
      if (*thunk & IMAGE_ORDINAL_FLAG32) {
        names.push_back("#" + std::to_string(*thunk & 0xFFFF));
        if (fromHost) outcome.Fault("binary", "imports ombrel.exe ordinal " + names.back() + ", which no host defines");
        continue;
      }
      const std::string name = pe.NameAt(*thunk + 2);
      names.push_back(name);
      if (fromHost && !GetProcAddress(self, name.c_str())) {
        outcome.Fault("binary", "imports " + name + " from ombrel.exe, which the host does not export");
      }
    }
  }
  for (const auto& entry : imports) {
    std::string line = entry.first + " " + std::to_string(entry.second.size()) + ":";
    for (size_t i = 0; i < entry.second.size() && i < 6; ++i) line += " " + entry.second[i];
    if (entry.second.size() > 6) line += " ...";
    outcome.Note("imports " + line);
  }
}
