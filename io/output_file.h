// Every file a program writes goes through here: it appears whole or not at
// all. A file is written as an unnamed file (O_TMPFILE) in the folder of its
// final name and given that name when it is complete (linked to it, or, over
// an earlier file, renamed over it in one step); a failed or interrupted run,
// however it ends (Ctrl-C, a hang-up, a closed pipe, SIGKILL, a crash),
// leaves nothing behind and whatever stood under the name as it was. A set of
// numbered files (the frames of an export) is written whole beside its names
// first and only then put in place.
//
// What needs a name meanwhile (the members of a set; the file itself where the
// file system has no unnamed files; for an instant, a whole file on its way
// over an earlier one) is written in a workshop: a hidden folder that the run
// made itself, private, locked while it lives, holding its members and a
// marker file that says it is ours. An ending signal removes it. One left by a
// run killed outright is removed by the next run that writes in that folder,
// and only when it carries the marker and no run holds it: nothing is removed
// for its name alone, neither a file nor a folder nor anything in one.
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
  kExists,    // a file is there and replacing it is not allowed
  kLink,      // a symbolic link that leads to no device
  kNotAFile,  // a folder, a block device, a socket
  kContents,  // the file there is not one the program may replace
  kSystem,    // the system refused (errno in why)
};

struct OutputRules {
  bool replace = false;        // an existing regular file may be replaced
  bool devices = true;         // a character device or a FIFO, or a link to one, is written through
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
  // Closes the file and puts it in the place of the name; false (what was
  // written gone) on failure.
  bool Commit(std::string* why);
  // Whether the last Commit failed on the writing (the close), not on the naming.
  bool WriteFailed() const { return write_failed_; }
  // Closes and removes what was written, leaving the name as it was.
  void Abandon();

 private:
  bool Refuse(OutputRefusal refusal, const std::string& text, std::string* why);

  int folder_ = -1;  // ours (a duplicate)
  std::string name_;
  int fd_ = -1;
  int keep_ = -1;      // the unnamed file again, which names it once fd_ is closed
  int workshop_ = -1;  // the workshop where the file has a name meanwhile, held locked while it lives
  std::string workshop_name_;
  int slot_ = -1;
  bool device_ = false;
  bool replace_ = false;
  bool write_failed_ = false;
  OutputRefusal refusal_ = OutputRefusal::kNone;
};

// A set of numbered files, member n (from 1) under name_of(n), all in one
// folder. The members are written into a workshop beside their names; only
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
  int folder_ = -1;  // the folder of the names
  int set_ = -1;     // the workshop of the new members, held locked while it lives
  std::string set_name_;
  std::vector<mode_t> modes_;  // each member's permission bits
  long count_ = 0;
  int fd_ = -1;
  int slot_ = -1;
};

}  // namespace io
