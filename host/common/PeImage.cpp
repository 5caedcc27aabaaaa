/*
 * Parses a PE image from a byte buffer and turns its import and export tables into lists of names,
 * then uses those lists to explain why a library will not load or lacks the expected function. The
 * constructor checks the signatures and collects the section headers; the readers then turn each
 * RVA into a file offset through OffsetOf and read it through the bounds-checked At. MissingImport
 * reads a file, takes its imports and tests them against libraries mapped into this process. A
 * file that cannot be read or has no valid headers yields empty lists rather than an error.
 */
#include "PeImage.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "WideText.h"

// The header and section pointers kept here point into bytes_, so that buffer must not change or
// be reallocated afterwards. Without both signatures nt_ stays null and sections_ empty, which the
// readers take as "no tables".
PeFile::PeFile(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {
  const IMAGE_DOS_HEADER* dos = At<IMAGE_DOS_HEADER>(0);
  const IMAGE_NT_HEADERS32* nt =
      dos && dos->e_magic == IMAGE_DOS_SIGNATURE ? At<IMAGE_NT_HEADERS32>(static_cast<size_t>(dos->e_lfanew)) : nullptr;
  if (!nt || nt->Signature != IMAGE_NT_SIGNATURE) return;
  dos_ = dos;
  nt_ = nt;
  // The section table follows the optional header, whose length the file itself states. With
  // e_lfanew 0x80 and an optional header of 0xE0 bytes it starts at 0x80 + 0x18 + 0xE0 = 0x178.
  const size_t sectionsAt = static_cast<size_t>(dos->e_lfanew) + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) +
                            nt->FileHeader.SizeOfOptionalHeader;
  for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
    const IMAGE_SECTION_HEADER* section = At<IMAGE_SECTION_HEADER>(sectionsAt + i * sizeof(IMAGE_SECTION_HEADER));
    if (section) sections_.push_back(section);
  }
}

// Finds the section that covers the RVA and moves the address from its virtual start to its raw
// start: RVA 0x2010 in a section at 0x2000 with raw data at 0x600 gives 0x610. The larger of the
// two sizes counts, so the offset may lie beyond the section's raw data or the file's end; callers
// must still check it against the buffer.
size_t PeFile::OffsetOf(DWORD rva) const {
  for (const IMAGE_SECTION_HEADER* section : sections_) {
    const DWORD size = std::max(section->Misc.VirtualSize, section->SizeOfRawData);
    if (rva >= section->VirtualAddress && rva < section->VirtualAddress + size) {
      return rva - section->VirtualAddress + section->PointerToRawData;
    }
  }
  return 0;
}

std::string PeFile::NameAt(DWORD rva) const {
  const size_t offset = OffsetOf(rva);
  std::string name;
  // Offset 0 means no section holds the RVA and gives an empty name. The file's end stops the loop
  // too, so a name without its terminator is not read past the buffer.
  for (size_t at = offset; offset && at < bytes_.size() && bytes_[at] && name.size() < 256; ++at) {
    name += static_cast<char>(bytes_[at]);
  }
  return name;
}

std::vector<std::string> PeFile::ReadExports() const {
  std::vector<std::string> names;
  // The structures used here have the 32-bit layout; a PE32+ image keeps its data directories at
  // other offsets, so it is turned away by its magic number.
  if (!nt_ || nt_->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) return names;
  const IMAGE_DATA_DIRECTORY& directory = nt_->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  const IMAGE_EXPORT_DIRECTORY* exports =
      directory.VirtualAddress ? At<IMAGE_EXPORT_DIRECTORY>(OffsetOf(directory.VirtualAddress)) : nullptr;
  // The count comes from the file, so the cap bounds the work when a damaged header claims a huge
  // number.
  for (DWORD i = 0; exports && i < exports->NumberOfNames && i < 65536; ++i) {
    const DWORD* nameRva = At<DWORD>(OffsetOf(exports->AddressOfNames) + 4 * i);
    if (nameRva) names.push_back(NameAt(*nameRva));
  }
  return names;
}

// The two classic mistakes leave the name in the export, decorated: a stdcall
// function as "DoOperation@8", a C++ one mangled ("_Z11DoOperationmPv").
std::string NoDoOperationAdvice(const std::vector<std::string>& exported) {
  const char* const declare = "define it as PluginRecords.h declares it, "
                              "short __cdecl DoOperation(unsigned long, void*), with that header included";
  std::string names, fix;
  for (const std::string& name : exported) {
    names += (names.empty() ? "" : ", ") + name;
    // The name itself, not a longer word that ends in it ("NotDoOperation").
    const size_t at = name.find("DoOperation");
    // Only the first fitting name decides the advice, though the loop goes on to list the rest. In
    // "_Z11DoOperationmPv" the character before the match is a digit, so the name passes.
    if (at == std::string::npos || (at > 0 && std::isalpha(static_cast<unsigned char>(name[at - 1]))) || !fix.empty()) {
      continue;
    }
    // "DoOperation" has 11 characters, so an '@' right after it with nothing but digits behind is
    // the stdcall form, as in "DoOperation@8". In "?DoOperation@@YAFKPAX@Z" a second '@' follows,
    // so it counts as C++.
    const bool stdcall = name.compare(at + 11, 1, "@") == 0 && name.find_first_not_of("0123456789", at + 12) == std::string::npos;
    fix = stdcall ? std::string("a stdcall DoOperation (the host calls it cdecl): ") + declare
                  : "a C++ or decorated name (the host looks for the plain name): " + std::string(declare) +
                        ", or export it by its plain name in a .def file";
  }
  if (fix.empty()) fix = std::string("none of them is DoOperation: ") + declare;
  return "it exports " + (names.empty() ? std::string("nothing") : names) + "; " + fix;
}

PeFile::Imports PeFile::ReadImports() const {
  Imports imports;
  if (!nt_ || nt_->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) return imports;
  const IMAGE_DATA_DIRECTORY& directory = nt_->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (size_t at = directory.VirtualAddress ? OffsetOf(directory.VirtualAddress) : 0; at && imports.size() < 4096;
       at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    const IMAGE_IMPORT_DESCRIPTOR* descriptor = At<IMAGE_IMPORT_DESCRIPTOR>(at);
    // A descriptor without a name ends the table; so does one that would run past the end of the
    // file.
    if (!descriptor || descriptor->Name == 0) break;
    imports.push_back({NameAt(descriptor->Name), {}});
    std::vector<std::string>& names = imports.back().second;
    // The first table keeps the names even when the other has been bound to addresses; some
    // linkers leave it zero, and then only FirstThunk can be read.
    const DWORD thunks = descriptor->OriginalFirstThunk ? descriptor->OriginalFirstThunk : descriptor->FirstThunk;
    for (size_t entry = OffsetOf(thunks); entry; entry += 4) {
      const DWORD* thunk = At<DWORD>(entry);
      if (!thunk || *thunk == 0 || names.size() > 4096) break;
      // The top bit marks an import by ordinal, held in the low 16 bits: 0x8000000C becomes "#12".
      // Otherwise the value is the RVA of a two-byte hint with the name behind it, hence the + 2.
      names.push_back(*thunk & IMAGE_ORDINAL_FLAG32 ? "#" + std::to_string(*thunk & 0xFFFF) : NameAt(*thunk + 2));
    }
  }
  return imports;
}

std::vector<unsigned char> ReadFileBytes(const std::string& path) {
  std::ifstream file(Wide(path).c_str(), std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Each imported library is looked for as the loader does for the plug-in (its own
// folder first), without running anything of it: DONT_RESOLVE_DLL_REFERENCES maps
// it with its exports and calls no DllMain.
std::string MissingImport(const std::string& path) {
  // An unreadable file or one that is not PE32 has no imports here, so the answer is empty and the
  // loader's own error has to serve. Only direct imports are tested, not those of the imported
  // libraries.
  const PeFile pe(ReadFileBytes(path));
  std::string folder = path;
  // Keeps the trailing separator. Without any separator find_last_of gives npos, npos + 1 wraps to
  // 0 and the folder becomes empty.
  folder.erase(folder.find_last_of("\\/") + 1);
  for (const auto& [library, names] : pe.ReadImports()) {
    // GetModuleHandleW adds no reference, so a library found this way must not be freed below;
    // mapped remembers which case it is.
    HMODULE module = GetModuleHandleW(Wide(library).c_str());
    const bool mapped = !module;
    if (!module) {
      module = LoadLibraryExW(Wide(folder + library).c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    }
    if (!module) module = LoadLibraryExW(Wide(library).c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (!module) return "imports " + library + ", which is not found";
    std::string missing;
    for (const std::string& name : names) {
      const bool ordinal = name[0] == '#';
      // GetProcAddress takes an ordinal in the pointer's low word, so "#12" is passed as the
      // number 12 and not as text.
      const LPCSTR symbol = ordinal ? MAKEINTRESOURCEA(std::stoul(name.substr(1))) : name.c_str();
      if (!GetProcAddress(module, symbol)) {
        missing = "imports " + (ordinal ? "ordinal " + name : name) + " from " + library + ", which does not export it";
        break;
      }
    }
    // The inner loop breaks instead of returning so that this release also runs when a symbol is
    // missing.
    if (mapped) FreeLibrary(module);
    if (!missing.empty()) return missing;
  }
  return "";
}
