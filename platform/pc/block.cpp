#include "platform/pc/block.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace pc {
namespace {

std::string Describe(const std::string& what, const std::string& path) { return what + ": " + path; }

// A folder that only we can enter: a real directory, ours, mode exactly 0700.
bool CheckFolder(const std::string& path, std::string* why) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    *why = Describe(std::string("cannot inspect the private folder (") + std::strerror(errno) + ")", path);
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    *why = Describe("the private folder is a symbolic link", path);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *why = Describe("the private folder is not a directory", path);
    return false;
  }
  if (st.st_uid != geteuid()) {
    *why = Describe("the private folder belongs to another user", path);
    return false;
  }
  if ((st.st_mode & 07777) != 0700) {
    *why = Describe("the private folder is open to others (its mode is not 0700)", path);
    return false;
  }
  return true;
}

bool HeaderMatches(const BlockHeader* h, off_t file_size) {
  return h->magic == kBlockMagic && h->version == kBlockVersion && h->size == kBlockSize &&
         h->vram_offset == kHeaderSize && file_size == static_cast<off_t>(kBlockSize);
}

bool MapBlock(int fd, Block* block) {
  void* p = mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return false;
  block->header = static_cast<BlockHeader*>(p);
  block->vram = static_cast<uint8_t*>(p) + kHeaderSize;
  block->pictures = reinterpret_cast<LatchedPicture*>(static_cast<uint8_t*>(p) + kPicturesOffset);
  return true;
}

long Futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, timeout, nullptr, 0);
}

}  // namespace

std::string PrivateFolder(std::string* why) {
  std::string folder;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && xdg[0] == '/') {
    folder = std::string(xdg) + "/celshow";
  } else {
    folder = "/tmp/celshow-" + std::to_string(geteuid());
  }
  if (mkdir(folder.c_str(), 0700) == 0) {
    // ours, just made: make the mode exact whatever the umask
    if (chmod(folder.c_str(), 0700) != 0) {
      *why = Describe("cannot set the mode of the private folder", folder);
      return {};
    }
  } else if (errno != EEXIST) {
    *why = Describe(std::string("cannot create the private folder (") + std::strerror(errno) + ")", folder);
    return {};
  }
  if (!CheckFolder(folder, why)) return {};
  return folder;
}

std::string BlockPath(const std::string& folder) { return folder + "/display"; }

bool OpenBlock(const std::string& folder, OpenMode mode, Block* block, std::string* why) {
  const std::string path = BlockPath(folder);
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    bool fresh = false;
    if (fd < 0 && errno == ENOENT && mode == OpenMode::kCreate) {
      fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      fresh = fd >= 0;
      if (fd < 0 && errno == EEXIST) continue;  // made by someone else meanwhile: look again
    }
    if (fd < 0) {
      if (errno == ELOOP) *why = Describe("the display block is a symbolic link", path);
      else if (errno == ENOENT) *why = Describe("no display block", path);
      else *why = Describe(std::string("cannot open the display block (") + std::strerror(errno) + ")", path);
      return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1 ||
        (st.st_mode & 077) != 0) {
      close(fd);
      *why = Describe("the display block is not a private regular file of ours", path);
      return false;
    }
    if (fresh && ftruncate(fd, static_cast<off_t>(kBlockSize)) != 0) {
      close(fd);
      unlink(path.c_str());
      *why = Describe("cannot size the display block", path);
      return false;
    }
    if (!fresh && st.st_size != static_cast<off_t>(kBlockSize)) {
      // another layout: replace it by a fresh block
      close(fd);
      if (mode != OpenMode::kCreate) {
        *why = Describe("the display block has another layout", path);
        return false;
      }
      unlink(path.c_str());
      continue;
    }
    Block b;
    b.fd = fd;
    b.inode = st.st_ino;
    if (!MapBlock(fd, &b)) {
      close(fd);
      *why = Describe("cannot map the display block", path);
      return false;
    }
    if (fresh) {
      InitBlock(&b);
    } else if (!HeaderMatches(b.header, st.st_size)) {
      CloseBlock(&b);
      if (mode != OpenMode::kCreate) {
        *why = Describe("the display block has another layout", path);
        return false;
      }
      unlink(path.c_str());
      continue;
    }
    *block = b;
    return true;
  }
  *why = Describe("cannot make a display block", path);
  return false;
}

void CloseBlock(Block* block) {
  if (block->header) munmap(block->header, kBlockSize);
  if (block->fd >= 0) close(block->fd);
  *block = Block{};
}

int StartLock(const std::string& folder) {
  const std::string path = folder + "/start.lock";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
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

bool BlockStillInPlace(const std::string& folder, const Block& block) {
  struct stat st;
  return lstat(BlockPath(folder).c_str(), &st) == 0 && st.st_ino == block.inode;
}

void InitBlock(Block* block) {
  BlockHeader* h = block->header;
  std::memset(static_cast<void*>(h), 0, kHeaderSize);
  h->size = kBlockSize;
  h->vram_offset = kHeaderSize;
  h->epoch_ns.store(MonotonicNs());
  h->mode.store(0x03);
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&h->clock_lock, &attr);
  pthread_mutexattr_destroy(&attr);
  h->latched_edge = -1;
  for (int i = 0; i < kRingSize; ++i) h->ring.seq[i].store(static_cast<uint32_t>(i));
  DefaultPalette(h->dac);
  std::memset(block->vram, 0, kVramSize);
  h->version = kBlockVersion;
  std::atomic_thread_fence(std::memory_order_release);
  h->magic = kBlockMagic;  // last: a block is valid once its magic is there
}

bool RingPush(KeyRing& ring, uint8_t scan, uint8_t ch) {
  uint32_t pos = ring.tail.load(std::memory_order_relaxed);
  for (;;) {
    auto& slot = ring.seq[pos % kRingSize];
    uint32_t s = slot.load(std::memory_order_acquire);
    int32_t diff = static_cast<int32_t>(s - pos);
    if (diff == 0) {
      if (ring.tail.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        ring.key[pos % kRingSize].store(static_cast<uint16_t>(scan << 8 | ch), std::memory_order_relaxed);
        slot.store(pos + 1, std::memory_order_release);
        Futex(&ring.tail, FUTEX_WAKE, 1 << 30, nullptr);
        return true;
      }
    } else if (diff < 0) {
      return false;  // full: the key is dropped, as the BIOS drops it
    } else {
      pos = ring.tail.load(std::memory_order_relaxed);
    }
  }
}

bool RingPop(KeyRing& ring, uint8_t* scan, uint8_t* ch) {
  uint32_t pos = ring.head.load(std::memory_order_relaxed);
  for (;;) {
    auto& slot = ring.seq[pos % kRingSize];
    uint32_t s = slot.load(std::memory_order_acquire);
    int32_t diff = static_cast<int32_t>(s - (pos + 1));
    if (diff == 0) {
      if (ring.head.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        uint16_t k = ring.key[pos % kRingSize].load(std::memory_order_relaxed);
        slot.store(pos + kRingSize, std::memory_order_release);
        *scan = static_cast<uint8_t>(k >> 8);
        *ch = static_cast<uint8_t>(k & 0xFF);
        return true;
      }
    } else if (diff < 0) {
      return false;
    } else {
      pos = ring.head.load(std::memory_order_relaxed);
    }
  }
}

bool RingEmpty(const KeyRing& ring) {
  uint32_t pos = ring.head.load(std::memory_order_relaxed);
  uint32_t s = ring.seq[pos % kRingSize].load(std::memory_order_acquire);
  return s != pos + 1;
}

void RingWait(KeyRing& ring, int timeout_ms) {
  uint32_t t = ring.tail.load(std::memory_order_acquire);
  if (!RingEmpty(ring)) return;
  timespec ts{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
  Futex(&ring.tail, FUTEX_WAIT, t, &ts);
}

int64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void SleepUntilNs(int64_t when_ns) {
  timespec ts{static_cast<time_t>(when_ns / 1000000000), static_cast<long>(when_ns % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

void DefaultPalette(uint8_t dac[256 * 3]) {
  static const uint8_t kCga[16][3] = {
      {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
      {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
      {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
  static const uint8_t kGrey[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
  // the colour wheel: 24 hues, as steps 0..4 between the group's low and high level
  static const uint8_t kWheel[24][3] = {
      {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
      {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
      {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4}};
  static const uint8_t kLevels[9][5] = {
      {0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
      {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
      {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
  std::memset(dac, 0, 256 * 3);
  for (int i = 0; i < 16; ++i) std::memcpy(dac + 3 * i, kCga[i], 3);
  for (int i = 0; i < 16; ++i) std::memset(dac + 3 * (16 + i), kGrey[i], 3);
  for (int g = 0; g < 9; ++g) {
    for (int h = 0; h < 24; ++h) {
      uint8_t* e = dac + 3 * (32 + g * 24 + h);
      for (int c = 0; c < 3; ++c) e[c] = kLevels[g][kWheel[h][c]];
    }
  }
}

}  // namespace pc
