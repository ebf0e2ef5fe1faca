/*
 * filelength reads the size with fstat on the open handle, -1 on failure.
 */
#include "platform/dos/files.h"

#include <sys/stat.h>

namespace dos {

long filelength(int handle) {
  struct stat st;
  if (fstat(handle, &st) != 0) return -1;
  return static_cast<long>(st.st_size);
}

}  // namespace dos
