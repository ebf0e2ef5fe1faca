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
#include <cstring>
#include <string>

#include "compiler/codes.h"
#include "compiler/errors.h"
#include "compiler/image.h"
#include "platform/dos/console.h"
#include "platform/dos/files.h"

namespace {

// More than the largest frame of a 320x200 cell: every third pair unchanged
// between runs of two is 10 bytes for 3 pairs, 106,670 bytes in all.
std::array<uint8_t, 128 * 1024> Gathered;
size_t GatheredBytes = 0;
int GatheredHandle = -1;

// One write of everything gathered; a failed or short write ends the run.
void HandOver() {
  if (GatheredBytes == 0) return;
  ssize_t written;
  do {
    written = write(GatheredHandle, Gathered.data(), GatheredBytes);
  } while (written < 0 && errno == EINTR);
  if (written < 0 || static_cast<size_t>(written) != GatheredBytes) ErrorExit(code::kCannotWrite);
  GatheredBytes = 0;
}

void PutWord(uint8_t* at, size_t value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

}  // namespace

// Creates the output, or ends the run with code 3. An existing file with a
// picture's extension is never truncated: with an unquoted wildcard the shell
// may have put a cell in the output's place. A picture name is created
// exclusively; any other name must not lead to a picture through a link.
int CreateOutput(const char* name) {
  int flags = O_RDWR | O_CREAT | O_TRUNC;
  bool picture = GetFileType(name) != kTypeUnknown;
  if (picture) flags |= O_EXCL;
  std::string target = dos::ResolvedName(name);
  bool linked_picture = !picture && !target.empty() && GetFileType(target.c_str()) != kTypeUnknown;
  int handle = linked_picture ? -1 : open(name, flags, 0666);
  if (handle < 0) {
    if (linked_picture || (picture && errno == EEXIST))
      dos::ConsolePrintf("The output [%s] is an existing picture and is left untouched (quote the wildcard).\n",
                         dos::Printable(name).c_str());
    ErrorExit(code::kCannotCreate);
  }
  return handle;
}

void CloseOutput(int handle) {
  EndCell(handle);
  // a write that the file system only refuses when the file is closed is still a failed write
  if (close(handle) != 0) ErrorExit(code::kCannotWrite);
}

size_t MyWrite(int handle, const void* buffer, size_t count) {
  if (handle != GatheredHandle) {
    HandOver();
    GatheredHandle = handle;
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

void WriteTag(int handle, uint16_t tag) {
  uint8_t word[2];
  PutWord(word, tag);
  MyWrite(handle, word, sizeof word);
}

void WriteTagWords(int handle, uint16_t tag, size_t first, size_t second) {
  uint8_t record[6];
  PutWord(record, tag);
  PutWord(record + 2, first);
  PutWord(record + 4, second);
  MyWrite(handle, record, sizeof record);
}

void EndCell(int handle) {
  if (handle == GatheredHandle) HandOver();
}
