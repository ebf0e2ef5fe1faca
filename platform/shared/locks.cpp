/*
 * Takes and probes the PC's locks: open-file-description byte locks on the block file, and a flock
 * on start.lock. A probe asks through a second description of the block, so locks held by this
 * very process show up too. ClaimPc scans the blocks, then takes the show byte of the one it
 * picks.
 */
#include "platform/shared/locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace pc {
namespace {

// Bytes 1 to kMaxPrograms are the clock's slots, so the show's byte comes right after them.
constexpr off_t kShowByte = 1 + kMaxPrograms;

bool ByteLocked(int probe_fd, off_t byte) {
  // Asks who holds the lock without taking it, so that probing never gets in
  // the way of its holder taking it.
  struct flock lk {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = byte;
  lk.l_len = 1;
  // F_OFD_GETLK reports F_UNLCK when a write lock could be placed; anything else means some
  // description holds the byte. A missing probe counts as unlocked.
  return probe_fd >= 0 && fcntl(probe_fd, F_OFD_GETLK, &lk) == 0 && lk.l_type != F_UNLCK;
}

bool LockByte(const Block& block, off_t byte) {
  struct flock lk {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = byte;
  lk.l_len = 1;
  // F_OFD_SETLK does not block: it fails at once when another description holds the byte.
  return fcntl(block.fd, F_OFD_SETLK, &lk) == 0;
}

}  // namespace

int StartLock(const Folder& folder) {
  int fd = openat(folder.fd, kStartLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // flock blocks until the lock is free; only a signal may cut the wait, and then it starts over.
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

int OpenDeviceProbe(const Block& block) {
  if (block.fd < 0) return -1;
  // A separate open file description, so that the device sees its own lock too.
  std::string self = "/proc/self/fd/" + std::to_string(block.fd);
  return open(self.c_str(), O_RDONLY | O_CLOEXEC);
}

bool DeviceHoldsLock(int probe_fd) { return ByteLocked(probe_fd, 0); }

bool DeviceAlive(const Block& block) {
  int probe = OpenDeviceProbe(block);
  if (probe < 0) return false;
  const bool alive = DeviceHoldsLock(probe);
  close(probe);
  return alive;
}

bool LockAsDevice(const Block& block) { return LockByte(block, 0); }

bool ShowOnThePc(const Block& block) {
  int probe = OpenDeviceProbe(block);
  const bool on = ByteLocked(probe, kShowByte);
  if (probe >= 0) close(probe);
  return on;
}

bool ClaimPc(const Folder& folder, const std::string& terminal, Block* block, std::string* why) {
  int chosen = -1, open_chain = -1, free = -1, missing = -1;
  for (int i = 0; i < kMostPcs && chosen < 0; ++i) {
    Block b;
    std::string ignored;
    if (!OpenBlock(folder, OpenMode::kExisting, &b, &ignored, i)) {
      if (missing < 0) missing = i;  // none there, or of another layout: made afresh
      continue;
    }
    if (!ShowOnThePc(b)) {
      const TerminalPage& page = *b.terminal;
      const bool graphics = b.header->mode.load() == 0x13;
      const std::string handed(page.path, strnlen(page.path, sizeof page.path));
      if (graphics && handed == terminal) {
        chosen = i;
      } else if (graphics && handed.empty()) {
        if (open_chain < 0) open_chain = i;
      } else if (free < 0 && (!graphics || !DeviceAlive(b))) {
        free = i;
      }
    }
    CloseBlock(&b);
  }
  // The first block of each kind is kept. With block 0 showing, block 1 missing and block 2 in
  // text mode, missing is 1 and free is 2, so block 2 is chosen.
  if (chosen < 0) chosen = open_chain >= 0 ? open_chain : free >= 0 ? free : missing;
  if (chosen < 0) {
    *why = "every one of the " + std::to_string(kMostPcs) + " screens shows a show";
    return false;
  }
  if (!OpenBlock(folder, OpenMode::kCreate, block, why, chosen)) return false;
  if (!LockByte(*block, kShowByte)) {
    CloseBlock(block);
    *why = "the screen was taken meanwhile";
    return false;
  }
  return true;
}

}  // namespace pc
