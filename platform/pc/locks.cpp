#include "platform/pc/locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace pc {

int StartLock(const Folder& folder) {
  int fd = openat(folder.fd, kStartLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close(fd);
      return -1;
    }
  }
  return fd;
}

void StartUnlock(int fd) {
  if (fd >= 0) close(fd);  // closing drops the flock
}

bool DeviceAlive(const Block& block) {
  if (block.fd < 0) return false;
  // Asks who holds the device's lock without taking it, so that probing never
  // gets in the way of a device that is taking its lock. A separate open file
  // description, so that the device sees its own lock too.
  std::string self = "/proc/self/fd/" + std::to_string(block.fd);
  int probe = open(self.c_str(), O_RDONLY | O_CLOEXEC);
  if (probe < 0) return false;
  struct flock lk {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = 0;
  lk.l_len = 1;
  bool alive = fcntl(probe, F_OFD_GETLK, &lk) == 0 && lk.l_type != F_UNLCK;
  close(probe);
  return alive;
}

bool LockAsDevice(const Block& block) {
  struct flock lk {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = 0;
  lk.l_len = 1;
  return fcntl(block.fd, F_OFD_SETLK, &lk) == 0;
}

}  // namespace pc
