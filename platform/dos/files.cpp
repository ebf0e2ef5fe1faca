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

std::string ResolvedName(const char* name) {
  char resolved[PATH_MAX];
  if (!realpath(name, resolved)) return {};
  return resolved;
}

}  // namespace dos
