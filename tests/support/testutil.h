// Helpers shared by the tests: temporary folders, running the real programs
// and Debian's tools, files as bytes, and PPM/PGM pictures.
#pragma once

#include <termios.h>

#include <cstdint>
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
  std::string cwd;                          // empty: the current folder
  std::map<std::string, std::string> env;   // added to (or replacing in) the environment
  std::string input;                        // written to standard input, then closed
  int timeout_ms = 60000;                   // killed (SIGKILL) after this
};

// Runs argv[0] (searched in PATH when it has no slash) with the arguments.
RunResult Run(const std::vector<std::string>& argv, const RunOptions& options = {});
// Runs a command line through /bin/sh -c.
RunResult Shell(const std::string& command, const RunOptions& options = {});
// True when a program of that name is in PATH.
bool HaveTool(const std::string& name);

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);
void WriteFile(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);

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

// Little-endian and big-endian byte builders for hand-made fixtures.
void PutLE16(Bytes& b, uint16_t v);
void PutLE32(Bytes& b, uint32_t v);
void PutBE16(Bytes& b, uint16_t v);

}  // namespace testutil
