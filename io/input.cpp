/*
 * Opens and reads inputs so that only a regular file is ever read: OpenInput opens without
 * waiting, refuses any handle NotARegularFile names, then clears the non-blocking flag, and
 * ReadInput reads whatever OpenInput returns to its end. ResolvedName, IsLink and GetFileKind
 * judge a name by realpath, lstat and stat.
 */
#include "io/input.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace io {

const char* NotARegularFile(int handle) {
  struct stat st;
  // A handle fstat can't examine counts as not regular, so OpenInput refuses it as "unknown".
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

bool IsLink(const char* name) {
  struct stat st;
  return lstat(name, &st) == 0 && S_ISLNK(st.st_mode);
}

FileKind GetFileKind(const char* name) {
  struct stat st;
  // stat follows links, so a link to a regular file is kRegular.
  if (stat(name, &st) != 0) return FileKind::kMissing;
  return S_ISREG(st.st_mode) ? FileKind::kRegular : FileKind::kOther;
}

int OpenInput(const char* name, std::string* why) {
  const int handle = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (handle < 0) {
    *why = std::strerror(errno);
    return -1;
  }
  // The handle, not the name, is checked, so a name changed after opening can't slip another kind
  // in.
  if (const char* kind = NotARegularFile(handle)) {
    *why = std::string("not a regular file (") + kind + ")";
    close(handle);
    return -1;
  }
  // a regular file never blocks; the flag goes so that reads need not care
  fcntl(handle, F_SETFL, fcntl(handle, F_GETFL) & ~O_NONBLOCK);
  return handle;
}

bool ReadInput(const char* name, std::vector<uint8_t>* data, std::string* why) {
  const int fd = OpenInput(name, why);
  if (fd < 0) return false;
  data->clear();
  struct stat st;
  // The size only reserves space; reading continues until read returns 0.
  if (fstat(fd, &st) == 0 && st.st_size > 0) data->reserve(static_cast<size_t>(st.st_size));
  uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    data->insert(data->end(), buffer, buffer + n);
  }
  close(fd);
  return true;
}

}  // namespace io
