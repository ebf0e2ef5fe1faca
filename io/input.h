// Inputs opened safely, and file names as the file system resolves them: one
// home for every program that reads a show, a picture, a clip or a page's
// parts. Outputs are written through io/output_file.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace io {

// What the file open on the handle is when it is not a regular file ("a
// folder", "a FIFO", "a device", "a socket"); null for a regular file. Only a
// regular file holds still to be read whole: the others may block, never end
// or change under the reader.
const char* NotARegularFile(int handle);

// The full name of the file that a name refers to, links followed; empty when
// no such file exists.
std::string ResolvedName(const char* name);

// True when the name itself is a symbolic link, whatever it leads to.
bool IsLink(const char* name);

// What a name refers to, links followed: nothing, a regular file, or anything
// else (a device, a pipe, a folder).
enum class FileKind { kMissing, kRegular, kOther };
FileKind GetFileKind(const char* name);

// Opens a show or a picture to be read. The open never waits (a FIFO with no
// writer would hold it up for ever), and only a regular file is kept, so that
// nothing can hold the reading up either. The handle, or -1 with the reason in
// *why: the system's, or "not a regular file (a FIFO)" and the like.
int OpenInput(const char* name, std::string* why);

// Reads a whole input opened as OpenInput opens it into *data; false with the
// reason in *why.
bool ReadInput(const char* name, std::vector<uint8_t>* data, std::string* why);

}  // namespace io
