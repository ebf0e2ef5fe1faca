/*
 * Keeps a memory block that processes of one user share. PrivateFolder finds or makes a 0700
 * folder under XDG_RUNTIME_DIR or /tmp, reached only through folders that no one but root or us
 * can change. OpenBlock then opens, sizes and maps the block file inside that folder, and in
 * kCreate mode it replaces a block whose layout differs. InitBlock fills a fresh block and writes
 * its magic last, so a header check never accepts a half-made block. The device is whoever holds
 * the open-file-description lock on the block's first byte, and StartLock serialises start-up.
 * Keys pass through a bounded ring in the block: each slot carries a sequence number, and waiters
 * sleep on a futex at the tail.
 */
#include "platform/pc/block.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/dos/console.h"
#include "platform/pc/dac.h"

namespace pc {
namespace {

std::string Describe(const std::string& what, const std::string& path) {
  return what + ": " + dos::Printable(path);
}

// errno is read when this runs, so it must be called before any other call that could change
// errno.
std::string Reason(const char* what) { return std::string(what) + " (" + std::strerror(errno) + ")"; }

// No one but root and we can change what a folder holds: owned by one of us,
// and writable by nobody else unless sticky (where others cannot move our entries).
bool Trusted(const struct stat& st) {
  // For example, /tmp with mode 1777 owned by root passes, because its write bits for others come
  // with the sticky bit. A folder of ours with mode 0775 fails, because its group can write to it
  // and it is not sticky.
  const bool owner = st.st_uid == 0 || st.st_uid == geteuid();
  const bool shared = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
  return owner && !shared;
}

// "///a/b" gives "a/b", and a string of slashes only gives "".
std::string WithoutLeadingSlashes(const std::string& s) {
  const size_t first = s.find_first_not_of('/');
  return first == std::string::npos ? "" : s.substr(first);
}

// Opens an absolute folder name component by component from the root, each
// folder on the way one that only root or we can change, so that nobody else
// can swap a part of the way while we walk it. A link on the way (/var/run) is
// followed only when it lies in such a folder. An O_PATH descriptor, or -1
// with the reason.
int OpenTrustedWay(const std::string& name, std::string* why) {
  // Each link expansion counts toward this limit, so a loop of links ends with ELOOP.
  constexpr int kMostLinks = 40;
  std::string rest = name;  // what is still to walk, relative to fd
  std::string walked = "/";
  int fd = -1;
  int links = 0;
  for (;;) {
    // This runs at the start and whenever a link target is absolute: the walk begins again at the
    // root.
    if (!rest.empty() && rest[0] == '/') {
      if (fd >= 0) close(fd);
      fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
      walked = "/";
      rest = WithoutLeadingSlashes(rest);
    }
    struct stat st;
    // fd is -1 when the previous openat failed. The errno from that failure, or the one set at
    // 704, feeds the message, and walked already names the folder that failed.
    if (fd < 0 || fstat(fd, &st) != 0) {
      *why = Describe(Reason("cannot open the folder"), walked);
      if (fd >= 0) close(fd);
      return -1;
    }
    if (!Trusted(st)) {
      *why = Describe("others can change the folder", walked);
      close(fd);
      return -1;
    }
    // The caller owns the returned descriptor. Every folder, the last one included, has passed
    // Trusted.
    if (rest.empty()) return fd;
    size_t slash = rest.find('/');
    const std::string part = rest.substr(0, slash);
    rest = slash == std::string::npos ? "" : WithoutLeadingSlashes(rest.substr(slash));
    if (part == "." || part.empty()) continue;
    // With O_NOFOLLOW a link fails here (ELOOP, or ENOTDIR together with O_DIRECTORY) instead of
    // being followed unchecked.
    int next = openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && (errno == ELOOP || errno == ENOTDIR)) {
      // a link in a folder that nobody else can change: its target is as good as the way to it
      char target[PATH_MAX];
      // A plain file is not a link, so readlinkat fails on it and the step ends at 704 with
      // ENOTDIR.
      ssize_t n = readlinkat(fd, part.c_str(), target, sizeof target - 1);
      if (n > 0 && ++links <= kMostLinks) {
        // For example, walking "/var/run/user/5": "run" links to "/run", so rest becomes
        // "/run/user/5" and the walk restarts at the root. A relative target is walked from fd,
        // the folder that holds the link.
        rest = std::string(target, static_cast<size_t>(n)) + (rest.empty() ? "" : "/" + rest);
        continue;
      }
      errno = n > 0 ? ELOOP : ENOTDIR;
    }
    // walked is kept only for messages.
    if (walked.back() != '/') walked += "/";
    walked += part;
    close(fd);
    // next may be -1; the check at the top of the loop reports that.
    fd = next;
  }
}

// The folder that holds ours, and the name of ours in it.
int OpenParent(std::string* name, std::string* why) {
  const uid_t uid = geteuid();
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && xdg[0] == '/') {
    int fd = OpenTrustedWay(xdg, why);
    if (fd < 0) {
      *why = "XDG_RUNTIME_DIR is refused: " + *why;
      return -1;
    }
    struct stat st;
    // XDG_RUNTIME_DIR must itself belong to us, not just be reached safely.
    if (fstat(fd, &st) != 0 || st.st_uid != uid) {
      *why = Describe("XDG_RUNTIME_DIR is refused: it is not ours", xdg);
      close(fd);
      return -1;
    }
    *name = "celshow";
    return fd;
  }
  if (xdg) {
    // The warning is printed once per process, however often this is called.
    static bool said = false;
    if (!said) {
      said = true;
      std::fprintf(stderr, "%s: XDG_RUNTIME_DIR (%s) is not an absolute path; /tmp is used instead\n",
                   program_invocation_short_name, dos::Printable(xdg).c_str());
    }
  }
  *name = "celshow-" + std::to_string(uid);
  int fd = OpenTrustedWay("/tmp", why);
  if (fd < 0) *why = "/tmp is refused: " + *why;
  return fd;
}

// A folder that only we can enter: a real directory, ours, mode exactly 0700.
bool CheckFolder(int fd, const std::string& path, std::string* why) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *why = Describe(Reason("cannot inspect the private folder"), path);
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
  // The mask keeps the setuid, setgid and sticky bits, so a mode such as 02700 is refused too.
  if ((st.st_mode & 07777) != 0700) {
    *why = Describe("the private folder is open to others (its mode is not 0700)", path);
    return false;
  }
  return true;
}

// A block whose creator has not written the magic yet fails this check, as does a block of another
// layout.
bool HeaderMatches(const BlockHeader* h, off_t file_size) {
  return h->magic == kBlockMagic && h->version == kBlockVersion && h->size == kBlockSize &&
         h->vram_offset == kHeaderSize && file_size == static_cast<off_t>(kBlockSize);
}

bool MapBlock(int fd, Block* block) {
  // A shared mapping: every process that maps the file sees the others' writes. The four pointers
  // sit at fixed offsets into it.
  void* p = mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return false;
  block->header = static_cast<BlockHeader*>(p);
  block->vram = static_cast<uint8_t*>(p) + kHeaderSize;
  block->terminal = reinterpret_cast<TerminalPage*>(static_cast<uint8_t*>(p) + kTerminalOffset);
  block->pictures = reinterpret_cast<LatchedPicture*>(static_cast<uint8_t*>(p) + kPicturesOffset);
  return true;
}

long Futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout) {
  // The atomic's storage is the futex word. No private flag is passed, so waits and wakes reach
  // other processes that map the same file.
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, timeout, nullptr, 0);
}

}  // namespace

Folder PrivateFolder(std::string* why) {
  std::string name;
  int parent = OpenParent(&name, why);
  if (parent < 0) return {};
  char where[PATH_MAX];
  const std::string self = "/proc/self/fd/" + std::to_string(parent);
  ssize_t n = readlink(self.c_str(), where, sizeof where - 1);
  // The path is only for messages. It becomes "?/name" when /proc cannot name the parent; readlink
  // does not add a NUL, so n gives the length.
  const std::string path = (n > 0 ? std::string(where, static_cast<size_t>(n)) : std::string("?")) + "/" + name;
  // The umask may narrow 0700. An EEXIST folder is accepted here and checked below.
  const bool made = mkdirat(parent, name.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) {
    *why = Describe(Reason("cannot create the private folder"), path);
    close(parent);
    return {};
  }
  // O_NOFOLLOW makes a link planted in the folder's place fail with ELOOP.
  int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // Saved because close may overwrite errno before the message is chosen.
  const int open_errno = errno;
  close(parent);
  if (fd < 0) {
    errno = open_errno;
    if (errno == ELOOP) *why = Describe("the private folder is a symbolic link", path);
    else if (errno == ENOTDIR) *why = Describe("the private folder is not a directory", path);
    else *why = Describe(Reason("cannot open the private folder"), path);
    return {};
  }
  // ours, just made: make the mode exact whatever the umask
  if (made) {
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_uid == geteuid()) (void)!fchmod(fd, 0700);
  }
  if (!CheckFolder(fd, path, why)) {
    close(fd);
    return {};
  }
  return Folder{fd, path};
}

void CloseFolder(Folder* folder) {
  if (folder->fd >= 0) close(folder->fd);
  *folder = Folder{};
}

bool OpenBlock(const Folder& folder, OpenMode mode, Block* block, std::string* why) {
  const std::string path = folder.path + "/" + kBlockName;
  // Two attempts: a create race (838) or a stale layout (867, 886) makes the first attempt go
  // round again. A second such failure ends at 891.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = openat(folder.fd, kBlockName, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    bool fresh = false;
    if (fd < 0 && errno == ENOENT && mode == OpenMode::kCreate) {
      // O_EXCL lets exactly one process create the file. Only that creator sizes and initialises
      // it.
      fd = openat(folder.fd, kBlockName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      fresh = fd >= 0;
      if (fd < 0 && errno == EEXIST) continue;  // made by someone else meanwhile: look again
    }
    if (fd < 0) {
      if (errno == ELOOP) *why = Describe("the display block is a symbolic link", path);
      else if (errno == ENOENT) *why = Describe("no display block", path);
      else *why = Describe(Reason("cannot open the display block"), path);
      return false;
    }
    struct stat st;
    // A second hard link (nlink > 1) or any group or other permission bit refuses the file.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1 ||
        (st.st_mode & 077) != 0) {
      close(fd);
      *why = Describe("the display block is not a private regular file of ours", path);
      return false;
    }
    // ftruncate extends the new file with zero bytes to the full block size.
    if (fresh && ftruncate(fd, static_cast<off_t>(kBlockSize)) != 0) {
      close(fd);
      // The unsized file is removed so a later open does not find it.
      unlinkat(folder.fd, kBlockName, 0);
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
      unlinkat(folder.fd, kBlockName, 0);
      continue;
    }
    // b.fd and the mapping belong to b from here on. On failure, CloseBlock or close releases
    // them.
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
      unlinkat(folder.fd, kBlockName, 0);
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
  // Afterwards *block is reset to a default Block.
  if (block->fd >= 0) close(block->fd);
  *block = Block{};
}

int StartLock(const Folder& folder) {
  int fd = openat(folder.fd, kStartLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // flock waits until no other descriptor holds the lock; a wait interrupted by a signal is
  // retried. The lock file is created if missing and stays.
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
  // Byte 0 with length 1 is the same range that LockAsDevice takes. An OFD lock goes away when its
  // holder's open file description closes, which includes the holder's death, so a crashed device
  // reads as not alive.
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
  // F_OFD_SETLK does not wait: it fails while another description holds the byte, meaning another
  // device is running.
  return fcntl(block.fd, F_OFD_SETLK, &lk) == 0;
}

bool BlockStillInPlace(const Folder& folder, const Block& block) {
  struct stat st;
  // A block that was unlinked and replaced has a new inode, so this returns false.
  // AT_SYMLINK_NOFOLLOW makes a link put in its place report its own inode.
  return fstatat(folder.fd, kBlockName, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_ino == block.inode;
}

void InitBlock(Block* block) {
  BlockHeader* h = block->header;
  // Zeroing clears the magic too, so until 969 the block fails HeaderMatches.
  std::memset(static_cast<void*>(h), 0, kHeaderSize);
  h->size = kBlockSize;
  h->vram_offset = kHeaderSize;
  h->epoch_ns.store(MonotonicNs());
  h->mode.store(0x03);
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  // With a robust mutex, a process that locks it after its holder died gets EOWNERDEAD instead of
  // blocking forever.
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&h->clock_lock, &attr);
  pthread_mutexattr_destroy(&attr);
  h->latched_edge = -1;
  // seq[i] == i marks slot i free for the push at position i, which RingPush checks as diff == 0.
  for (int i = 0; i < kRingSize; ++i) h->ring.seq[i].store(static_cast<uint32_t>(i));
  DefaultPalette(h->dac);
  std::memset(block->vram, 0, kVramSize);
  std::memset(static_cast<void*>(block->terminal), 0, kTerminalSize);
  h->version = kBlockVersion;
  // The release fence makes every earlier write visible to a reader that sees the magic and then
  // acquires.
  std::atomic_thread_fence(std::memory_order_release);
  h->magic = kBlockMagic;  // last: a block is valid once its magic is there
}

bool RingPush(KeyRing& ring, uint8_t scan, uint8_t ch) {
  uint32_t pos = ring.tail.load(std::memory_order_relaxed);
  for (;;) {
    auto& slot = ring.seq[pos % kRingSize];
    uint32_t s = slot.load(std::memory_order_acquire);
    // With ring size N, a pop at p sets seq to p + N, so the push at p + N sees diff 0. Without
    // that pop, seq is still p + 1 from the push at p, and diff is 1 - N < 0, so the ring is full.
    // diff > 0 means another producer already took pos.
    int32_t diff = static_cast<int32_t>(s - pos);
    if (diff == 0) {
      // A failed compare_exchange_weak reloads pos with the current tail and the loop tries again.
      if (ring.tail.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        // Scan code in the high byte, character in the low: scan 0x1C with ch 13 gives 0x1C0D.
        ring.key[pos % kRingSize].store(static_cast<uint16_t>(scan << 8 | ch), std::memory_order_relaxed);
        slot.store(pos + 1, std::memory_order_release);
        // Wakes every waiter. The tail has moved, so a RingWait that read the old tail returns.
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
    // A slot is ready to pop when its seq is pos + 1, written by the push at pos. diff < 0 means
    // that push has not finished, so the ring reads as empty.
    int32_t diff = static_cast<int32_t>(s - (pos + 1));
    if (diff == 0) {
      if (ring.head.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        uint16_t k = ring.key[pos % kRingSize].load(std::memory_order_relaxed);
        // Frees the slot for the push one lap later, at position pos + kRingSize.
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
  // The answer is a snapshot and can change as soon as it is returned.
  return s != pos + 1;
}

void RingWait(KeyRing& ring, int timeout_ms) {
  // The tail is read before the empty check. A push in between changes the tail, so FUTEX_WAIT
  // returns at once instead of sleeping through it.
  uint32_t t = ring.tail.load(std::memory_order_acquire);
  if (!RingEmpty(ring)) return;
  // For example, 1500 ms gives {1, 500000000}. The wait also ends on a wake or a signal, so
  // callers look at the ring again.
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
  // clock_nanosleep returns the error number itself rather than setting errno. Because the
  // deadline is absolute, a restart after EINTR does not drift, and a past deadline returns at
  // once.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace pc
