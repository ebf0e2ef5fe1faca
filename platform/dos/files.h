// File services of the DOS runtime that POSIX lacks under the same name, and
// file names as the file system resolves them.
#pragma once

#include <string>

namespace dos {

// Length in bytes of the file open on the handle; -1 when it has none.
long filelength(int handle);

// What the file open on the handle is when it is not a regular file ("a
// folder", "a FIFO", "a device", "a socket"); null for a regular file. Only a
// regular file holds still to be read whole: the others may block, never end
// or change under the reader.
const char* NotARegularFile(int handle);

// The full name of the file that a name refers to, links followed; empty when
// no such file exists.
std::string ResolvedName(const char* name);

}  // namespace dos
