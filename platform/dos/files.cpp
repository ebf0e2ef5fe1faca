#include "platform/dos/files.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace dos {

long filelength(int handle) {
  struct stat st;
  if (fstat(handle, &st) != 0) return -1;
  return static_cast<long>(st.st_size);
}

const char* NotARegularFile(int handle) {
  struct stat st;
  if (fstat(handle, &st) != 0) return "unknown";
  if (S_ISREG(st.st_mode)) return nullptr;
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "not a file";
}

std::string ResolvedName(const char* name) {
  char resolved[PATH_MAX];
  if (!realpath(name, resolved)) return {};
  return resolved;
}

}  // namespace dos
