// The writer of the animation file. A cell's records are gathered here and go
// to the file in one write when the cell is done: one system call per cell
// instead of one per record, with the same bytes in the same order. A cell
// that fills the gathering buffer is handed over in more pieces, so no record
// is ever held back past its cell.
#include "compiler/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compiler/codes.h"
#include "compiler/errors.h"
#include "compiler/image.h"
#include "platform/dos/console.h"
#include "io/input.h"
#include "io/output_file.h"

namespace {

// More than the largest frame of a 320x200 cell: every third pair unchanged
// between runs of two is 10 bytes for 3 pairs, 106,670 bytes in all.
std::array<uint8_t, 128 * 1024> Gathered;
size_t GatheredBytes = 0;
int GatheredHandle = -1;
// A write to the gathering handle failed: what follows is dropped, and EndCell says so.
bool Failed = false;

// One write of everything gathered; a failed or short write is remembered.
void HandOver() {
  if (GatheredBytes == 0) return;
  ssize_t written = 0;
  if (!Failed) {
    do {
      written = write(GatheredHandle, Gathered.data(), GatheredBytes);
    } while (written < 0 && errno == EINTR);
  }
  if (written < 0 || static_cast<size_t>(written) != GatheredBytes) Failed = true;
  GatheredBytes = 0;
}

// The animation is written unnamed beside the output and takes its name only
// when the run succeeds: a failed run leaves the previous file as it was. The
// output module drops what was written on every way out but success
// (RemoveTemporary at exit, its own handlers on a signal).
io::OutputFile Output;

void RemoveTemporary() { Output.Abandon(); }

// An animation file begins with its first frame whole, or, in a colour
// show, with the palette that comes before it.
bool IsAnimation(int handle) {
  uint8_t tag[2];
  ssize_t got = read(handle, tag, sizeof tag);
  if (got == 0) return true;
  const uint16_t first = static_cast<uint16_t>(tag[0] | tag[1] << 8);
  return got == 2 && (first == AnimFull || first == AnimPalette);
}

}  // namespace

// Opens the output, or ends the run with code 3. Only an empty file or an
// earlier animation is ever replaced: with an unquoted wildcard the shell may
// have put a picture, or any other file, in the output's place. A name with a
// picture's extension is never replaced. A device or a pipe is written
// directly. An output is never written through a link: a link is refused,
// unless it leads to a device or a pipe (/dev/stdout), which is written.
int CreateOutput(const char* name, OutputRefused refused) {
  if (io::GetFileKind(name) == io::FileKind::kRegular && !io::IsLink(name)) {
    std::string target = io::ResolvedName(name);
    if (GetFileType(name) != kTypeUnknown || GetFileType(target.c_str()) != kTypeUnknown) {
      if (refused) refused(name, "an existing picture");
      dos::ConsolePrintf("The output [%s] is an existing picture and is left untouched (quote the wildcard).\n",
                         dos::Printable(name).c_str());
      ErrorExit(code::kCannotCreate);
    }
  }
  io::OutputRules rules;
  rules.replace = true;
  rules.only_writable = true;  // a file the user may not write is not replaced either
  rules.may_replace = IsAnimation;
  std::string why;
  if (!Output.Open(name, rules, &why)) {
    switch (Output.refusal()) {
      case io::OutputRefusal::kLink:
        if (refused) refused(name, "a link");
        dos::ConsolePrintf("The output [%s] is a link and is left untouched, with what it leads to (name a file).\n",
                           dos::Printable(name).c_str());
        break;
      case io::OutputRefusal::kContents:
        if (refused) refused(name, "an existing file that is not a show");
        dos::ConsolePrintf(
            "The output [%s] is an existing file, not an animation, and is left untouched (quote the wildcard).\n",
            dos::Printable(name).c_str());
        break;
      default: break;
    }
    ErrorExit(code::kCannotCreate);
  }
  static bool hooked = false;
  if (!hooked) std::atexit(RemoveTemporary);
  hooked = true;
  return Output.fd();
}

void CloseOutput(int handle) {
  if (EndCell(handle) != code::kOk) ErrorExit(code::kCannotWrite);
  std::string why;
  // a write that the file system only refuses when the file is closed is still a failed write
  if (!Output.Commit(&why)) ErrorExit(Output.WriteFailed() ? code::kCannotWrite : code::kCannotCreate);
}

size_t MyWrite(int handle, const void* buffer, size_t count) {
  if (handle != GatheredHandle) {
    HandOver();
    GatheredHandle = handle;
    Failed = false;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  size_t left = count;
  while (left > 0) {
    if (GatheredBytes == Gathered.size()) HandOver();
    size_t piece = std::min(left, Gathered.size() - GatheredBytes);
    std::memcpy(Gathered.data() + GatheredBytes, bytes, piece);
    GatheredBytes += piece;
    bytes += piece;
    left -= piece;
  }
  return count;
}

int EndCell(int handle) {
  if (handle != GatheredHandle) return code::kOk;
  HandOver();
  return Failed ? code::kCannotWrite : code::kOk;
}
