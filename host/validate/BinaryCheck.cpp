// The plug-in's file as the loader sees it: a PE32 image for i386 marked as a DLL,
// an export directory that names DoOperation, and import directories whose names
// from ombrel.exe are all exported by this host.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "PeImage.h"
#include "Validation.h"

namespace {

// Import names are compared in lower case because Windows ignores case in module names. The cast
// to unsigned char is needed since tolower is undefined for the negative values a plain char above
// 0x7F can have.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

void CheckBinary(ValidationSession& session) {
  CheckOutcome& outcome = session.outcome;
  std::vector<unsigned char> bytes = ReadFileBytes(session.settings.plugin);
  if (bytes.empty()) {
    outcome.Fault("binary", "the file cannot be read or is empty");
    return;
  }
  const PeFile pe(std::move(bytes));
  const IMAGE_NT_HEADERS32* nt = pe.nt();
  if (!nt) {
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
  outcome.Note("PE32 i386 DLL");

  // Exports: DoOperation by its plain name.
  const std::vector<std::string> exported = pe.ReadExports();
  if (std::find(exported.begin(), exported.end(), "DoOperation") == exported.end()) {
    outcome.Fault("binary", "no export named DoOperation: " + NoDoOperationAdvice(exported));
  } else {
    outcome.Note("exports DoOperation" + std::string(exported.size() > 1 ? " and " + std::to_string(exported.size() - 1) +
                                                                                " more names"
                                                                          : ""));
  }

  // Imports: from ombrel.exe only what this host exports; the rest for the record;
  // each of them found, as the loader must.
  const HMODULE self = GetModuleHandleW(nullptr);
  const size_t faultsBefore = outcome.faults.size();
  std::map<std::string, std::vector<std::string>> imports;
  for (const auto& [dll, names] : pe.ReadImports()) imports[dll].insert(imports[dll].end(), names.begin(), names.end());
  for (const auto& [dll, names] : imports) {
    if (Lower(dll) != "ombrel.exe") continue;
    for (const std::string& name : names) {
      if (name[0] == '#') {
        outcome.Fault("binary", "imports ombrel.exe ordinal " + name + ", which no host defines");
      } else if (!GetProcAddress(self, name.c_str())) {
        outcome.Fault("binary", "imports " + name + " from ombrel.exe, which the host does not export");
      }
    }
  }
  const std::string missing = outcome.faults.size() == faultsBefore ? MissingImport(session.settings.plugin) : "";
  if (!missing.empty()) outcome.Fault("binary", "the library does not load: it " + missing);
  for (const auto& entry : imports) {
    std::string line = entry.first + " " + std::to_string(entry.second.size()) + ":";
    for (size_t i = 0; i < entry.second.size() && i < 6; ++i) line += " " + entry.second[i];
    if (entry.second.size() > 6) line += " ...";
    outcome.Note("imports " + line);
  }
}
