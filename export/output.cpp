#include "export/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace cel {

OutputFile::~OutputFile() {
  if (fd_ >= 0) close(fd_);
  if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
}

bool OutputFile::Open(const std::string& path, bool overwrite, std::string* why) {
  path_ = path;
  overwrite_ = overwrite;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    struct stat target;
    const bool to_device = stat(path.c_str(), &target) == 0 && (S_ISCHR(target.st_mode) || S_ISFIFO(target.st_mode));
    if (S_ISLNK(st.st_mode) && !to_device) {
      *why = "is a symbolic link; not written through";
      return false;
    }
    if (to_device) {
      // a terminal, a pipe or /dev/null: written as it is, nothing to rename
      fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
      if (fd_ < 0) {
        *why = std::strerror(errno);
        return false;
      }
      device_ = true;
      return true;
    }
    if (!S_ISREG(st.st_mode)) {
      *why = "exists and is not a regular file";
      return false;
    }
    if (!overwrite) {
      *why = "exists (give -y to overwrite it)";
      return false;
    }
  }
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string templ = folder + "." + base + ".XXXXXX";
  fd_ = mkostemp(templ.data(), O_CLOEXEC);
  if (fd_ < 0) {
    *why = std::strerror(errno);
    return false;
  }
  temp_ = templ;
  // as a new file made by the user would be (mkostemp makes it 0600)
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd_, 0666 & ~mask);
  return true;
}

bool OutputFile::Write(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool OutputFile::Commit(std::string* why) {
  if (device_) {
    committed_ = true;
    return true;
  }
  // No fsync: the rename guards against a failed or killed export, which is
  // the point here; waiting for the disk would cost more than the export.
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  // Without leave to overwrite, a name that appeared meanwhile is kept: link fails on it.
  if (overwrite_ ? rename(temp_.c_str(), path_.c_str()) != 0 : link(temp_.c_str(), path_.c_str()) != 0) {
    *why = errno == EEXIST ? "exists (give -y to overwrite it)" : std::strerror(errno);
    return false;
  }
  if (!overwrite_) unlink(temp_.c_str());
  committed_ = true;
  return true;
}

}  // namespace cel
