// The block file: made, checked, mapped and reset.
#include "platform/shared/block.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/pc/dac.h"
#include "platform/pc/machine.h"
#include "platform/shared/monotonic.h"

namespace pc {
namespace {

// A block matches only when all four stamp words are this build's and the file is exactly
// kBlockSize bytes; OpenBlock treats any mismatch as another layout.
bool HeaderMatches(const BlockHeader* h, off_t file_size) {
  return h->magic == kBlockMagic && h->version == kBlockVersion && h->size == kBlockSize &&
         h->vram_offset == kHeaderSize && file_size == static_cast<off_t>(kBlockSize);
}

}  // namespace

// The whole file is mapped shared, so every process sees the others' writes. The header is at
// offset 0, display memory at kHeaderSize, then the terminal page, then the picture ring. On
// failure the block is left untouched.
bool MapBlock(int fd, Block* block) {
  void* p = mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return false;
  block->header = static_cast<BlockHeader*>(p);
  block->vram = static_cast<uint8_t*>(p) + kHeaderSize;
  block->terminal = reinterpret_cast<TerminalPage*>(static_cast<uint8_t*>(p) + kTerminalOffset);
  block->pictures = reinterpret_cast<LatchedPicture*>(static_cast<uint8_t*>(p) + kPicturesOffset);
  return true;
}

bool OpenBlock(const Folder& folder, OpenMode mode, Block* block, std::string* why, int index) {
  const std::string name = BlockName(index);
  const std::string path = folder.path + "/" + name;
  // There are two passes. The second follows a lost creation race or an unlinked block of another
  // layout. If it also ends in continue, the call reports that no block could be made.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // O_NOFOLLOW makes a symbolic link fail with ELOOP, which is reported below.
    int fd = openat(folder.fd, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    bool fresh = false;
    if (fd < 0 && errno == ENOENT && mode == OpenMode::kCreate) {
      // O_EXCL lets only one creator win; the 0600 mode passes the private-file check below.
      fd = openat(folder.fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      fresh = fd >= 0;
      if (fd < 0 && errno == EEXIST) continue;  // made by someone else meanwhile: look again
    }
    if (fd < 0) {
      if (errno == ELOOP)
        *why = Describe("the display block is a symbolic link", path);
      else if (errno == ENOENT)
        *why = Describe("no display block", path);
      else
        *why = Describe(Reason("cannot open the display block"), path);
      return false;
    }
    struct stat st;
    // Fresh files are checked too. The file must be regular, owned by our effective user, have one
    // link, and give no group or other permission bits.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1 ||
        (st.st_mode & 077) != 0) {
      close(fd);
      *why = Describe("the display block is not a private regular file of ours", path);
      return false;
    }
    // A fresh file is empty, so it is sized before mapping. Touching mapped pages past the end of
    // a file raises SIGBUS. If sizing fails, the empty file is unlinked.
    if (fresh && ftruncate(fd, static_cast<off_t>(kBlockSize)) != 0) {
      close(fd);
      unlinkat(folder.fd, name.c_str(), 0);
      *why = Describe("cannot size the display block", path);
      return false;
    }
    // The size is checked before mapping so that a short file is never read through the mapping.
    if (!fresh && st.st_size != static_cast<off_t>(kBlockSize)) {
      // another layout: replace it by a fresh block
      close(fd);
      if (mode != OpenMode::kCreate) {
        *why = Describe("the display block has another layout", path);
        return false;
      }
      unlinkat(folder.fd, name.c_str(), 0);
      continue;
    }
    Block b;
    b.fd = fd;
    // The inode is kept for BlockStillInPlace.
    b.inode = st.st_ino;
    b.index = index;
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
      unlinkat(folder.fd, name.c_str(), 0);
      continue;
    }
    *block = b;
    return true;
  }
  *why = Describe("cannot make a display block", path);
  return false;
}

// This accepts a default Block (null header, fd -1) and resets to one, so a second call does
// nothing.
void CloseBlock(Block* block) {
  if (block->header) munmap(block->header, kBlockSize);
  if (block->fd >= 0) close(block->fd);
  *block = Block{};
}

bool BlockStillInPlace(const Folder& folder, const Block& block) {
  struct stat st;
  // A name that was removed, or now names another file, gives false. AT_SYMLINK_NOFOLLOW stops a
  // link put in its place from matching.
  return fstatat(folder.fd, BlockName(block.index).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_ino == block.inode;
}

TypedKey TypeKey(BlockHeader& h, uint8_t scan, uint8_t ch) {
  if (h.mode.load(std::memory_order_acquire) != 0x13) return TypedKey::kNoShow;
  return RingPush(h.ring, scan, ch) ? TypedKey::kQueued : TypedKey::kBufferFull;
}

void InitRobustMutex(pthread_mutex_t* m) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
}

void InitBlock(Block* block) {
  BlockHeader* h = block->header;
  // This also zeroes the magic, so no header check can match before the end of this function.
  std::memset(static_cast<void*>(h), 0, kHeaderSize);
  h->size = kBlockSize;
  h->vram_offset = kHeaderSize;
  h->epoch_ns.store(MonotonicNs());
  h->mode.store(0x03);
  InitRobustMutex(&h->clock_lock);
  InitRobustMutex(&h->dac_lock);
  // Starting at -1 lets edge 0 pass the edge > latched_edge test in the clock.
  h->latched_edge = -1;
  for (int i = 0; i < kRingSize; ++i) h->ring.seq[i].store(static_cast<uint32_t>(i));
  DefaultPalette(h->dac);
  // The picture ring is left as is. With pictures zeroed above, Latch compares against no earlier
  // slot.
  std::memset(block->vram, 0, kVramSize);
  std::memset(static_cast<void*>(block->terminal), 0, kTerminalSize);
  InitRobustMutex(&block->terminal->request_lock);
  InitRobustMutex(&block->terminal->held_lock);
  h->version = kBlockVersion;
  // The fence orders every store above before the magic's store.
  std::atomic_thread_fence(std::memory_order_release);
  h->magic = kBlockMagic;  // last: a block is valid once its magic is there
}

void EndShowOnScreen(const Block& block) {
  // The Machine borrows the block's state and memory, so the mode set acts on the shared screen.
  Machine screen;
  screen.state = block.header;
  screen.vram = block.vram;
  ModeSetState(screen, 0x03);
  RingClear(block.header->ring);
}

}  // namespace pc
