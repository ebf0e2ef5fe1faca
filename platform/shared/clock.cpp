#include "platform/shared/clock.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/pc/dac.h"
#include "platform/shared/locks.h"
#include "platform/shared/monotonic.h"

namespace pc {
namespace {

// How often a program that waits for the virtual clock makes sure its device still lives.
constexpr int kDeviceCheckMs = 100;

// Slot i is held by a lock on byte 1 + i of the block file (byte 0 is the device's).
off_t SlotByte(int slot) { return 1 + slot; }

bool LockByte(int fd, off_t byte, short type, int cmd) {
  struct flock lk {};
  lk.l_type = type;
  lk.l_whence = SEEK_SET;
  lk.l_start = byte;
  lk.l_len = 1;
  return fcntl(fd, cmd, &lk) == 0;
}

bool SlotHeld(int probe_fd, int slot) {
  struct flock lk {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = SlotByte(slot);
  lk.l_len = 1;
  return fcntl(probe_fd, F_OFD_GETLK, &lk) == 0 && lk.l_type != F_UNLCK;
}

// True when the futex word was woken or changed; false when the time ran out.
bool FutexWait(std::atomic<uint32_t>* word, uint32_t seen, int timeout_ms) {
  timespec ts{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
  long r = syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT, seen, &ts, nullptr, 0);
  return !(r != 0 && errno == ETIMEDOUT);
}

void FutexWakeAll(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, 1 << 30, nullptr, nullptr, 0);
}

bool AnyRunning(const BlockHeader& h) {
  for (const ProgramSlot& p : h.programs) {
    if (p.pid.load(std::memory_order_relaxed) != 0 && p.state.load(std::memory_order_relaxed) == kProgramRunning) {
      return true;
    }
  }
  return false;
}

void Stir(BlockHeader& h) {
  h.activity.fetch_add(1, std::memory_order_release);
  FutexWakeAll(&h.activity);
}

// The screen as it is now goes into the ring as the picture of the given edge,
// with what changed since the picture before it, unless it is that picture again.
void Latch(const Block& block, int64_t edge) {
  BlockHeader& h = *block.header;
  h.latched_edge = edge;
  const uint32_t mode = h.mode.load(std::memory_order_acquire);
  uint8_t dac[sizeof h.dac];
  CopyDac(h, dac);
  const uint64_t written = h.pictures.load(std::memory_order_relaxed);
  ScreenRect changed = kWholeScreen;
  if (written > 0) {
    const LatchedPicture& last = PictureSlot(block, written);
    if (last.mode == mode && mode != 0x13) return;
    if (last.mode == mode && std::memcmp(last.dac, dac, sizeof last.dac) == 0) {
      changed = ChangedRect(last.vram, block.vram);
      if (changed.empty()) return;
    }
  }
  const uint64_t number = written + 1;
  LatchedPicture& p = PictureSlot(block, number);
  p.number.store(0, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  p.edge = edge;
  p.mode = mode;
  p.mode_serial = h.mode_serial.load(std::memory_order_acquire);
  p.changed = changed;
  std::memcpy(p.dac, dac, sizeof p.dac);
  std::memcpy(p.vram, block.vram, kScreenBytes);
  p.number.store(number, std::memory_order_release);
  h.pictures.store(number, std::memory_order_release);
}

// Under the lock, when the last program has left the PC: on the virtual clock
// nobody waits for the retrace at which the screen it left is latched, so the
// clock goes there now, as the device would on the real clock. Done here, not
// later, so that the next program to come never finds it still pending.
void SettleWhenEmpty(const Block& block) {
  BlockHeader& h = *block.header;
  if (!h.clock_virtual.load()) return;
  for (const ProgramSlot& p : h.programs) {
    if (p.pid.load() != 0) return;
  }
  const int64_t due = RetraceIndex(h.quiet_since) + 1;
  if (due <= h.latched_edge) return;
  h.virtual_now.store(std::max(h.virtual_now.load(), RetraceTime(due)), std::memory_order_release);
  Latch(block, due);
}

}  // namespace

int64_t PcTime(const BlockHeader& h) {
  if (h.clock_virtual.load(std::memory_order_acquire)) return h.virtual_now.load(std::memory_order_acquire);
  return MonotonicNs() - h.epoch_ns.load(std::memory_order_relaxed);
}

ClockLock::ClockLock(BlockHeader& h) : h_(h) {
  if (pthread_mutex_lock(&h_.clock_lock) == EOWNERDEAD) pthread_mutex_consistent(&h_.clock_lock);
}
ClockLock::~ClockLock() { pthread_mutex_unlock(&h_.clock_lock); }

int JoinClock(const Block& block) {
  BlockHeader& h = *block.header;
  ClockLock lock(h);
  for (int i = 0; i < kMaxPrograms; ++i) {
    // the lock is free when the slot is, or when its program died
    if (!LockByte(block.fd, SlotByte(i), F_WRLCK, F_OFD_SETLK)) continue;
    h.programs[i].wake_at = kForever;
    h.programs[i].state.store(kProgramRunning, std::memory_order_relaxed);
    h.programs[i].pid.store(getpid(), std::memory_order_release);
    Stir(h);
    return i;
  }
  return -1;
}

void LeaveClock(const Block& block, int slot) {
  if (slot < 0) return;
  BlockHeader& h = *block.header;
  {
    ClockLock lock(h);
    const bool was_running = h.programs[slot].state.load() == kProgramRunning;
    h.programs[slot].state.store(kProgramFree);
    h.programs[slot].pid.store(0);
    if (was_running && !AnyRunning(h)) h.quiet_since = PcTime(h);
    SettleWhenEmpty(block);
    LockByte(block.fd, SlotByte(slot), F_UNLCK, F_OFD_SETLK);
  }
  Stir(h);
}

void BeginWait(const Block& block, int slot, int64_t until, ProgramState state) {
  if (slot < 0) return;
  BlockHeader& h = *block.header;
  {
    ClockLock lock(h);
    ProgramSlot& p = h.programs[slot];
    p.wake_at = until;
    p.state.store(state, std::memory_order_release);
    if (!AnyRunning(h)) h.quiet_since = PcTime(h);
  }
  Stir(h);
}

void EndWait(const Block& block, int slot) {
  if (slot < 0) return;
  BlockHeader& h = *block.header;
  ClockLock lock(h);
  ProgramSlot& p = h.programs[slot];
  if (p.state.load() == kProgramRunning) return;  // woken by the clock, which latched what was due
  // whatever was due is latched before the program draws again
  LatchDue(block, PcTime(h), false);
  p.state.store(kProgramRunning, std::memory_order_release);
}

void LatchAtRetrace(const Block& block, int64_t edge) {
  BlockHeader& h = *block.header;
  ClockLock lock(h);
  if (edge > h.latched_edge) Latch(block, edge);
}

bool RescueClock(const Block& block) {
  if (!block.header->clock_virtual.load() || DeviceAlive(block)) return false;
  UseRealClock(block);
  return true;
}

void WaitUntil(const Block& block, int slot, int64_t until, const WaitCut* cut) {
  BlockHeader& h = *block.header;
  auto cut_short = [&] { return cut && cut->cut(); };
  while (PcTime(h) < until && !cut_short()) {
    BeginWait(block, slot, until, kProgramWaiting);
    if (!h.clock_virtual.load(std::memory_order_acquire)) {
      const int64_t epoch = h.epoch_ns.load();
      const int64_t deadline = until > kForever - epoch ? kForever : epoch + until;
      if (cut) {
        cut->sleep_real(deadline);
      } else {
        SleepUntilNs(deadline);
      }
    } else {
      for (;;) {
        const uint32_t tick = h.clock_tick.load(std::memory_order_acquire);
        if (!h.clock_virtual.load(std::memory_order_acquire)) break;
        if (slot >= 0 && h.programs[slot].state.load(std::memory_order_acquire) == kProgramRunning) break;
        if (h.virtual_now.load(std::memory_order_acquire) >= until || cut_short()) break;
        // a signal ends the futex wait too, so that cut() is looked at again
        if (!FutexWait(&h.clock_tick, tick, kDeviceCheckMs)) RescueClock(block);
      }
    }
    EndWait(block, slot);
  }
}

bool ReapPrograms(const Block& block, int probe_fd) {
  BlockHeader& h = *block.header;
  bool any = false, freed_running = false;
  for (int i = 0; i < kMaxPrograms; ++i) {
    ProgramSlot& p = h.programs[i];
    if (p.pid.load() == 0) continue;
    if (SlotHeld(probe_fd, i)) {
      any = true;
      continue;
    }
    freed_running |= p.state.load() == kProgramRunning;
    p.state.store(kProgramFree);
    p.pid.store(0);
  }
  if (freed_running && !AnyRunning(h)) h.quiet_since = PcTime(h);
  if (freed_running) SettleWhenEmpty(block);
  return any;
}

void LatchDue(const Block& block, int64_t now, bool final) {
  BlockHeader& h = *block.header;
  if (AnyRunning(h)) return;  // a frame may be half drawn: it is latched once its program waits
  const int64_t edge = RetraceIndex(h.quiet_since) + 1;
  if (edge <= h.latched_edge) return;
  if (!final && RetraceTime(edge) > now) return;
  Latch(block, edge);
}

void UseVirtualClock(const Block& block) {
  BlockHeader& h = *block.header;
  {
    ClockLock lock(h);
    h.virtual_now.store(0);
    h.quiet_since = 0;
    h.latched_edge = -1;
    h.clock_virtual.store(1, std::memory_order_release);
  }
  WakeClockWaiters(block);
}

void UseRealClock(const Block& block) {
  BlockHeader& h = *block.header;
  {
    ClockLock lock(h);
    if (h.clock_virtual.load()) {
      // the retrace goes on in step with the virtual one
      const int64_t now = h.virtual_now.load();
      h.epoch_ns.store(MonotonicNs() - now);
      h.clock_virtual.store(0, std::memory_order_release);
    }
  }
  WakeClockWaiters(block);
}

bool AdvanceVirtualClock(const Block& block, int64_t next_event) {
  BlockHeader& h = *block.header;
  if (!h.clock_virtual.load()) return false;
  int64_t until = next_event;
  bool any = false;
  for (const ProgramSlot& p : h.programs) {
    if (p.pid.load() == 0) continue;
    any = true;
    const uint32_t state = p.state.load();
    if (state == kProgramRunning) return false;
    if (state == kProgramWaitingForKey && !RingEmpty(h.ring)) return false;  // it is about to go on
    if (state == kProgramWaiting) until = std::min(until, p.wake_at);
  }
  if (!any) return false;  // no program on the PC: the clock stands until the next one comes
  // the retrace at which the screen the programs left is latched, as the
  // device would latch it at that edge on the real clock
  const int64_t due = RetraceIndex(h.quiet_since) + 1;
  if (due > h.latched_edge) until = std::min(until, RetraceTime(due));
  // a program that waits for a key that never comes stops the clock
  if (until == kForever) return false;
  const int64_t now = std::max(until, h.virtual_now.load());
  h.virtual_now.store(now, std::memory_order_release);
  LatchDue(block, now, false);
  for (ProgramSlot& p : h.programs) {
    if (p.pid.load() != 0 && p.state.load() == kProgramWaiting && p.wake_at <= now) {
      p.state.store(kProgramRunning, std::memory_order_release);
    }
  }
  return true;
}

void WakeClockWaiters(const Block& block) {
  BlockHeader& h = *block.header;
  h.clock_tick.fetch_add(1, std::memory_order_release);
  FutexWakeAll(&h.clock_tick);
}

void WaitForActivity(const Block& block, uint32_t seen, int timeout_ms) {
  FutexWait(&block.header->activity, seen, timeout_ms);
}

}  // namespace pc
