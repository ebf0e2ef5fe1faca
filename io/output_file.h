// Every file a program writes goes through here: it appears whole or not at
// all. A file is written under a short hidden name in the folder of its final
// name and renamed over that name when it is complete; a failed or interrupted
// run (Ctrl-C, kill, a hang-up, a closed pipe) removes it and leaves whatever
// stood under the name as it was. A set of numbered files (the frames of an
// export) is written whole beside its names first and only then put in place.
//
// A temporary is locked while it lives. A run killed outright (SIGKILL, a
// crash) cannot remove its own, so every run that writes in a folder first
// removes the temporaries there that no run holds: only regular files and
// folders of this user under the hidden names made here, never through a link.
//
// What stands under the name is judged by what was opened, not by what a look
// at the name found a moment before: a name is never followed through a link
// to a regular file, and a link or a device is written through only when what
// was opened is a character device or a FIFO.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace io {

// Why an output was not opened.
enum class OutputRefusal {
  kNone,
  kExists,     // a file is there and replacing it is not allowed
  kLink,       // a symbolic link that leads to no device
  kNotAFile,   // a folder, a block device, a socket
  kContents,   // the file there is not one the program may replace
  kSystem,     // the system refused (errno in why)
};

struct OutputRules {
  bool replace = false;  // an existing regular file may be replaced
  bool devices = true;   // a character device or a FIFO, or a link to one, is written through
  bool only_writable = false;  // an existing file is replaced only when it could be written in place
  // Looks at an existing regular file (open for reading, at its start) before it
  // is replaced; false keeps it. Null: any file may be replaced.
  std::function<bool(int handle)> may_replace;
};

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // a file not committed is removed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens the output for writing; false with the reason in *why (and refusal()).
  bool Open(const std::string& path, const OutputRules& rules, std::string* why);
  // The same in the folder open on folder (which the caller keeps open meanwhile).
  bool OpenIn(int folder, const std::string& name, const OutputRules& rules, std::string* why);

  OutputRefusal refusal() const { return refusal_; }
  int fd() const { return fd_; }
  // A regular file can seek; a pipe or a terminal can't.
  bool seekable() const { return !device_; }
  // Writes all bytes; false on a failed write (errno says why).
  bool Write(const void* data, size_t size);
  // Closes the file and puts it in the place of the name; false (the temporary
  // removed) on failure.
  bool Commit(std::string* why);
  // Whether the last Commit failed on the writing (the close), not on the naming.
  bool WriteFailed() const { return write_failed_; }
  // Closes and removes what was written, leaving the name as it was.
  void Abandon();

 private:
  bool Refuse(OutputRefusal refusal, const std::string& text, std::string* why);

  int folder_ = -1;  // ours (a duplicate)
  std::string name_;
  std::string temp_;
  int fd_ = -1;
  int lock_ = -1;  // the same file, held locked until it is renamed or removed
  int slot_ = -1;
  bool device_ = false;
  bool replace_ = false;
  bool write_failed_ = false;
  OutputRefusal refusal_ = OutputRefusal::kNone;
};

// A set of numbered files, member n (from 1) under name_of(n), all in one
// folder. The members are written into a hidden folder beside their names; only
// when the set is whole are they put in place, and then the members of an
// earlier, longer set (name_of(count + 1) on) are removed. Until then every
// earlier member stays as it was.
class OutputSet {
 public:
  OutputSet(std::function<std::string(long)> name_of, OutputRules rules);
  ~OutputSet();  // a set not committed is removed
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // Begins the next member: checks what stands under its name and opens a
  // file for it; false with the reason in *why. Its handle is fd().
  bool Next(std::string* why);
  int fd() const { return fd_; }
  long count() const { return count_; }
  bool Write(const void* data, size_t size);
  // Puts every member in place; false on failure.
  bool Commit(std::string* why);

 private:
  bool EndMember(std::string* why);
  void Remove();

  std::function<std::string(long)> name_of_;
  OutputRules rules_;
  int folder_ = -1;   // the folder of the names
  int set_ = -1;      // the hidden folder of the new members, held locked while it lives
  std::string set_name_;
  std::vector<mode_t> modes_;  // each member's permission bits
  long count_ = 0;
  int fd_ = -1;
  int slot_ = -1;
};

}  // namespace io
