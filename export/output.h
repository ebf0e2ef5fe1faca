// An output file that appears whole or not at all: written under a temporary
// name in the same folder and renamed over the name at the end. An existing
// name is refused unless overwriting is allowed; a name that is a symbolic
// link is refused, unless it leads to a device, which is written directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cel {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // a file not committed is removed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens for writing; false with the reason in *why.
  bool Open(const std::string& path, bool overwrite, std::string* why);
  int fd() const { return fd_; }
  // Whether the output can seek (a regular file can, a pipe or a terminal can't).
  bool seekable() const { return !device_; }
  // Writes all bytes; false on a failed write.
  bool Write(const void* data, size_t size);
  // Flushes, closes and renames into place; false (the temporary removed) on failure.
  bool Commit(std::string* why);

 private:
  std::string path_;
  std::string temp_;
  int fd_ = -1;
  bool device_ = false;
  bool overwrite_ = false;
  bool committed_ = false;
};

}  // namespace cel
