// Helpers shared by the tests: temporary folders, running the real programs
// and Debian's tools, files as bytes, and PPM/PGM pictures.
#pragma once

#include <sys/ioctl.h>
#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace testutil {

using Bytes = std::vector<uint8_t>;

// Full path of a program of ours in the build's bin/ folder.
std::string BinPath(const std::string& program);
// Full path of a file in the source tree.
std::string SourcePath(const std::string& relative);

// A fresh folder under $TMPDIR, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct RunResult {
  int status = -1;  // exit code, or 128 + signal number
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string cwd;                         // empty: the current folder
  std::map<std::string, std::string> env;  // added to (or replacing in) the environment
  std::string input;                       // written to standard input, then closed
  int timeout_ms = 60000;                  // killed (SIGKILL) after this
};

// Options for a program that may take long on a loaded machine: killed after
// five minutes, not one.
inline RunOptions Slow() {
  RunOptions o;
  o.timeout_ms = 300000;
  return o;
}

// How a program is started: its folder, its environment, and its standard
// streams as descriptors of the caller (-1: /dev/null). Every other descriptor
// the caller holds without close-on-exec is inherited.
struct SpawnOptions {
  std::string cwd;                         // empty: the current folder
  std::map<std::string, std::string> env;  // added to (or replacing in) the environment
  int in = -1, out = -1, err = -1;
  std::map<int, int> more_fds;   // more descriptors: the child's number -> the caller's descriptor
  bool own_group = true;         // in a process group of its own, which Stop ends whole
  bool default_signals = false;  // SIGINT, SIGTERM, SIGHUP as a shell leaves them, whatever we ignore
  // Instead of in, out and err: a new pseudo-terminal of its own, its
  // controlling terminal, with these settings and (when not all 0) this size;
  // Child::terminal() is the caller's side of it.
  const termios* terminal = nullptr;
  winsize size{};
};

// A program started with argv[0] (searched in PATH when it has no slash) and
// the arguments; killed (SIGKILL) at the end if it is still there. Every
// program a test starts is started through this one.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const SpawnOptions& options = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The caller's side of its pseudo-terminal (-1 without one), closed at the end.
  int terminal() const { return master_; }
  // The exit status (128 + signal number when a signal ended it), waiting up
  // to timeout_ms (forever when negative); -1 while it still runs.
  int Wait(int timeout_ms = -1);
  // What waitpid said once it ended, for WIFSIGNALED and the like.
  int wait_status() const { return wait_status_; }
  // Ends it (its group too, when it has one of its own): SIGTERM, then SIGKILL
  // when it is still there after grace_ms. The exit status.
  int Stop(int grace_ms);
  // SIGKILL to it (and its group, when it has one of its own).
  void Kill();

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  bool own_group_ = true;
  bool exited_ = false;
  int status_ = -1;
  int wait_status_ = 0;
};

// Runs argv[0] (searched in PATH when it has no slash) with the arguments.
RunResult Run(const std::vector<std::string>& argv, const RunOptions& options = {});
// Runs a program of ours from the build's bin/ folder with the arguments.
RunResult RunOurs(const std::string& program, const std::vector<std::string>& args = {},
                  const RunOptions& options = {});
// Runs a command line through /bin/sh -c.
RunResult Shell(const std::string& command, const RunOptions& options = {});
// True when a program of that name is in PATH.
bool HaveTool(const std::string& name);

// Whether a limit on the address space (ulimit -v) leaves a program room to
// run: AddressSanitizer reserves terabytes of shadow memory at start, so
// under it no such limit can be set.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressLimitsWork = false;
#else
inline constexpr bool kAddressLimitsWork = true;
#endif
// "ulimit -v kib && " for a shell command line, or nothing where no such
// limit can be set: the command then runs unbounded.
std::string AddressLimit(int kib);

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);
void WriteFile(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);
// The names in a folder, "." and ".." left out, sorted; none when it can't be read.
std::vector<std::string> FileNames(const std::string& dir);
// True when the process holds open a file made unnamed (O_TMPFILE) in the
// folder dir: an output on its way, which has no name there yet.
bool HoldsUnnamedFile(pid_t pid, const std::string& dir);

// A picture read from a binary PPM (P6) or PGM (P5) with maxval 255.
struct Picture {
  int width = 0;
  int height = 0;
  int channels = 0;  // 3 for PPM, 1 for PGM
  Bytes pixels;      // rows from the top, channels bytes per pixel
};
// Reads a P5/P6 file; returns a picture of width 0 when the file is no such picture.
Picture ReadPNM(const std::string& path);
void WritePPM(const std::string& path, int width, int height, const Bytes& rgb);

// The settings of a terminal as a shell leaves it: cooked, echoing, with the
// usual control characters (Ctrl-C interrupts, Ctrl-Z suspends).
termios ShellTermios();

// The parts one after the other; `Append` adds more to the end of `to`.
Bytes Cat(std::initializer_list<Bytes> parts);
Bytes Cat(const std::vector<Bytes>& parts);
void Append(Bytes& to, const Bytes& more);

// A copy of `base` with `change` applied: a case of a table, told by what it
// changes in a plain fixture.
template <class T, class Change>
T With(T base, Change change) {
  change(base);
  return base;
}

// Little-endian and big-endian byte builders for hand-made fixtures.
void PutLE16(Bytes& b, uint16_t v);
void PutLE32(Bytes& b, uint32_t v);
void PutBE16(Bytes& b, uint16_t v);

}  // namespace testutil
