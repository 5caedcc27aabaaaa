// The host's files: the session it reads and the trace and plot it writes. Paths are
// UTF-8. Outputs never destroy anything: each is written to a temporary file beside
// its target and moved into place only when complete and checked, so a failed run
// leaves the previous file as it was, and no output may be the same file as another
// output, the session file or the plug-in.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Reads a whole regular file; false with a reason ("cannot be read", "is not a file").
bool ReadWholeFile(const std::string& path, std::string* text, std::string* reason);

// Two paths that name one file, by the file system's identity (volume and file
// index) where it exists, else by folder identity and name.
bool SameFile(const std::string& a, const std::string& b);

// A named path for the clash check: "--trace", "the session file", "the plug-in".
struct NamedPath {
  std::string role;
  std::string path;
};
// The first output that is the same file as an earlier entry; empty when none.
// Outputs come first in the list, then the inputs.
std::string OutputClash(const std::vector<NamedPath>& outputs, const std::vector<NamedPath>& inputs);

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file beside target.
  bool Open(const std::string& target);
  bool open() const { return file_ != nullptr; }
  // Checked: a failed write is remembered and makes Commit fail.
  void Write(const std::string& text);
  // Flushes, closes and moves the temporary file onto the target; on any failure
  // removes it and leaves the target as it was.
  bool Commit();
  // Removes the temporary file.
  void Abandon();
  const std::string& target() const { return target_; }

 private:
  FILE* file_ = nullptr;
  bool failed_ = false;
  std::string target_, temporary_;
};
