// File services of the DOS runtime that POSIX lacks under the same name, file
// names as the file system resolves them, and files replaced whole.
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

// True when the name itself is a symbolic link, whatever it leads to.
bool IsLink(const char* name);

// What a name refers to, links followed: nothing, a regular file, or anything
// else (a device, a pipe, a folder).
enum class FileKind { kMissing, kRegular, kOther };
FileKind GetFileKind(const char* name);

// Creates an empty file under a hidden temporary name in the folder of name,
// to be put in its place by ReplaceName once it is complete. It gets the
// permissions of the file that name holds now, or those of a new file (read
// and write for all, less the umask). Returns its handle and sets *temporary,
// or returns -1 when the folder takes no new file.
int CreateBeside(const char* name, std::string* temporary);

// Puts the file temporary in the place of name in one step: whoever opens name
// finds the old file or the whole new one. A link at name is itself replaced,
// never the file it leads to. 0 on success, -1 on failure.
int ReplaceName(const std::string& temporary, const char* name);

// Until KeepOnSignal, a signal that ends the program (Ctrl-C, kill, a hang-up,
// a closed pipe) first removes the file at path; it then ends the program as
// it would have. One path at a time.
void RemoveOnSignal(const std::string& path);
void KeepOnSignal();

}  // namespace dos
