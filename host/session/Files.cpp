/*
 * Reads whole files, tells whether two paths lead to the same file, and writes output so that a
 * target is replaced only by a finished file. OutputClash applies the path comparison to a set of
 * outputs and inputs before anything is overwritten. An OutputFile goes through Open, any number
 * of Write calls and then Commit; without Commit, its temporary file is deleted and the target
 * stays as it was.
 */
#include "Files.h"

#include <windows.h>

#include "PluginModule.h"
#include "WideText.h"

namespace {

// A file index is unique only within its volume, so all three numbers must match.
struct Identity {
  DWORD volume = 0, high = 0, low = 0;
  bool operator==(const Identity& other) const {
    return volume == other.volume && high == other.high && low == other.low;
  }
};

// Use the identity only when this returns true. Access 0 asks for no right to read the contents,
// and the backup flag is what lets CreateFileW open a folder, which SameFile needs.
bool IdentityOf(const std::string& path, Identity* identity) {
  HANDLE file = CreateFileW(FilePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info = {};
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  *identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return known;
}

std::string Folder(const std::string& full) {
  const size_t slash = full.find_last_of("\\/");
  return slash == std::string::npos ? "." : full.substr(0, slash + 1);
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string* text, std::string* reason) {
  HANDLE file = CreateFileW(FilePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *reason = "cannot be read";
    return false;
  }
  // A device (NUL, CON, COM1) reads as nothing or waits: only files on a disk.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    *reason = "is a device, not a file";
    return false;
  }
  std::string contents;
  char buffer[1 << 16];
  DWORD got = 0;
  // A successful read of 0 bytes is the end of the file; a failed read also ends the loop but
  // leaves ok false.
  bool ok = true;
  while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0) && got > 0) contents.append(buffer, got);
  CloseHandle(file);
  if (!ok) {
    *reason = "cannot be read";
    return false;
  }
  text->swap(contents);
  return true;
}

bool SameFile(const std::string& a, const std::string& b) {
  Identity first, second;
  const bool firstExists = IdentityOf(a, &first), secondExists = IdentityOf(b, &second);
  // Identity sees through hard links and different spellings. If just one path exists, they cannot
  // be the same file.
  if (firstExists || secondExists) return firstExists && secondExists && first == second;
  const std::string fullA = FullPath(a), fullB = FullPath(b);
  const std::wstring nameA = Wide(FileName(fullA)), nameB = Wide(FileName(fullB));
  Identity folderA, folderB;
  // Neither file exists yet, so their folders are compared by identity, or by name if either
  // cannot be opened.
  const bool sameFolder = IdentityOf(Folder(fullA), &folderA) && IdentityOf(Folder(fullB), &folderB)
                              ? folderA == folderB
                              : CompareStringOrdinal(Wide(Folder(fullA)).c_str(), -1, Wide(Folder(fullB)).c_str(), -1,
                                                     TRUE) == CSTR_EQUAL;
  return sameFolder && CompareStringOrdinal(nameA.c_str(), -1, nameB.c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::string OutputClash(const std::vector<NamedPath>& outputs, const std::vector<NamedPath>& inputs) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    // k stays below i, so each pair of outputs is compared once.
    for (size_t k = 0; k < i; ++k) {
      if (SameFile(outputs[i].path, outputs[k].path)) {
        return outputs[k].role + " and " + outputs[i].role + " name the same file, " + FullPath(outputs[i].path);
      }
    }
    for (const NamedPath& input : inputs) {
      if (SameFile(outputs[i].path, input.path)) {
        return outputs[i].role + " " + FullPath(outputs[i].path) + " is " + input.role + "; it would be overwritten";
      }
    }
  }
  return "";
}

OutputFile::~OutputFile() { Abandon(); }

bool OutputFile::Open(const std::string& target) {
  Abandon();
  target_ = target;
  const std::string full = FullPath(target);
  // In the target's own folder, because the move in Commit does not cross volumes. For plot.svg
  // and process 1234 the name is .plot.svg.1234.tmp, which keeps two running hosts apart.
  temporary_ = Folder(full) + "." + FileName(full) + "." + std::to_string(GetCurrentProcessId()) + ".tmp";
  file_ = _wfopen(FilePath(temporary_).c_str(), L"wb");
  failed_ = false;
  return file_ != nullptr;
}

void OutputFile::Write(const std::string& text) {
  if (!file_ || failed_) return;
  // A short write is remembered, and Commit reports it.
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) failed_ = true;
}

bool OutputFile::Commit() {
  if (!file_) return false;
  const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
  const bool closed = std::fclose(file_) == 0;
  // Cleared whatever the outcome, so a later Abandon does not close the file a second time.
  file_ = nullptr;
  if (failed_ || !flushed || !closed ||
      !MoveFileExW(FilePath(temporary_).c_str(), FilePath(target_).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(FilePath(temporary_).c_str());
    return false;
  }
  return true;
}

void OutputFile::Abandon() {
  if (!file_) return;
  // Closed first, as Windows would refuse to delete the file while this handle is open.
  std::fclose(file_);
  file_ = nullptr;
  DeleteFileW(FilePath(temporary_).c_str());
}
