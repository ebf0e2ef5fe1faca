// The private per-user folder that holds the shared display block, the start
// lock and the device's log, and the policy that decides which folder may be used.
#pragma once

#include <string>

namespace pc {

// The private folder, held open: everything in it is reached through the
// descriptor, so that whatever happens to its path afterwards (renamed,
// replaced by a link) can never lead us into another folder.
struct Folder {
  int fd = -1;       // an O_DIRECTORY descriptor; -1 when there is none
  std::string path;  // what it was opened as, for messages
  explicit operator bool() const { return fd >= 0; }
};

// The private folder: $XDG_RUNTIME_DIR/celshow, else /tmp/celshow-<uid>.
// XDG_RUNTIME_DIR must be an absolute path to a folder of ours that no one else
// can write to (unless sticky), reached through folders that only root or we
// can change; a relative or empty value is not used (said once on standard
// error). The folder is created 0700 when missing, opened without following a
// link, and refused unless it is a directory of ours, mode exactly 0700.
// A refusal gives a folder without descriptor and the reason in *why.
Folder PrivateFolder(std::string* why);
void CloseFolder(Folder* folder);

inline constexpr const char* kBlockName = "display";
// Shows that run at once never share a PC: the folder holds up to kMostPcs of
// them, each a block file of its own: display, display.1, display.2, ...
inline constexpr int kMostPcs = 16;
std::string BlockName(int index);
inline constexpr const char* kStartLockName = "start.lock";
inline constexpr const char* kDeviceLogName = "celdisplay.log";

// A refusal as said on standard error: what, then the path as printable text;
// and what with the system's reason for the last failed call.
std::string Describe(const std::string& what, const std::string& path);
std::string Reason(const char* what);

}  // namespace pc
