// The PC's clock: the emulated vertical retrace, the pictures latched at its
// edges, and the programs' waits (for the retrace, a delay or a key).
//
// PC time is nanoseconds since retrace 0. On the real clock it is
// CLOCK_MONOTONIC less the epoch in the shared block. On the virtual clock it
// is a number in the block that only the display device moves: when every
// program that uses the PC is waiting, it jumps to the next thing waited for,
// so that waits take no real time and a show runs exactly, whatever the load.
//
// The picture of retrace period P is the screen as the programs left it when P
// ended. A running program may be in the middle of a frame, so nobody latches
// while one runs: the picture is latched at the first edge after the last
// running program began to wait, by whoever gets there first, the device at
// the edge or a program that leaves its wait (before it draws again).
#pragma once

#include <cstdint>
#include <functional>

#include "platform/shared/block.h"
#include "platform/pc/retrace.h"

namespace pc {

inline constexpr int64_t kForever = INT64_MAX;

int64_t PcTime(const BlockHeader& h);

// Holds the block's clock lock (robust: the lock of a program that died is taken over).
class ClockLock {
 public:
  explicit ClockLock(BlockHeader& h);
  ~ClockLock();
  ClockLock(const ClockLock&) = delete;
  ClockLock& operator=(const ClockLock&) = delete;

 private:
  BlockHeader& h_;
};

// --- a program on the PC ----------------------------------------------------------

// Takes part in the clock: a slot of the block, held by a lock on the block
// file that dies with the process. The program counts as running until its
// first wait. -1 when every slot is taken (the program then runs unseen by the clock).
int JoinClock(const Block& block);
void LeaveClock(const Block& block, int slot);

// Waits until PC time `until` (kForever: until cut short). When cut is given,
// the wait ends early once cut() says so; sleep_real sleeps on the real clock
// until a CLOCK_MONOTONIC time, or until cut() holds.
struct WaitCut {
  bool (*cut)();
  void (*sleep_real)(int64_t deadline_ns);
};
void WaitUntil(const Block& block, int slot, int64_t until, const WaitCut* cut = nullptr);

// A wait of the program's own making (for a key): begun with the PC time that
// ends it (kForever for none) and kProgramWaiting or kProgramWaitingForKey,
// ended when the program goes on. A program waiting for a key holds the
// virtual clock once a key is in the buffer, until it has gone on.
void BeginWait(const Block& block, int slot, int64_t until, ProgramState state);
void EndWait(const Block& block, int slot);

// When the clock is virtual and its device has died, the PC goes back to the
// real clock, so that no program waits for ever. True when that happened.
bool RescueClock(const Block& block);

// A program that sees retrace `edge` begin goes on to draw the next frame: what
// it drew before is latched for that edge now, if nobody has latched it yet
// (it may have been running when the edge came, late on a busy machine).
void LatchAtRetrace(const Block& block, int64_t edge);

// --- the device ---------------------------------------------------------------------

// Under the lock: frees the slots of programs that died (found with probe_fd,
// an open file description of the block's own). True when a program is left.
bool ReapPrograms(const Block& block, int probe_fd);
// Under the lock: latches the picture that is due at PC time now, if any.
// final latches it even when its edge is still ahead (the device is ending).
void LatchDue(const Block& block, int64_t now, bool final);

// Switches the block to the virtual clock at PC time 0, or back to the real
// clock with the retrace going on in step.
void UseVirtualClock(const Block& block);
void UseRealClock(const Block& block);

// Under the lock, on the virtual clock: when every program waits, moves the
// clock to the earliest of the times they wait for, the retrace at which the
// screen they left is latched, and next_event; latches the picture due, and
// wakes the programs whose time has come. False when the clock stays (no
// program, a program runs, a key waits to be read, or nothing is waited for).
bool AdvanceVirtualClock(const Block& block, int64_t next_event);

// Wakes the programs that wait for the virtual clock (after it moved or stopped).
void WakeClockWaiters(const Block& block);
// Sleeps until a program begins or ends a wait, or timeout_ms have passed.
// seen is the value of activity read before the state was looked at.
void WaitForActivity(const Block& block, uint32_t seen, int timeout_ms);

}  // namespace pc
