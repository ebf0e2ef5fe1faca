// The emulated PC: its memory, its ports, the DPMI host and the video BIOS.
#include "platform/pc/pc.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <span>
#include <string>

#include "platform/dos/console.h"
#include "platform/dos/keyboard.h"
#include "platform/dos/scancodes.h"
#include "platform/dos/terminal_keys.h"
#include "platform/dos/time.h"
#include "platform/shared/block.h"
#include "platform/shared/clock.h"
#include "platform/shared/device_start.h"
#include "platform/shared/locks.h"
#include "platform/pc/machine.h"
#include "platform/shared/monotonic.h"
#include "platform/pc/retrace.h"
#include "platform/pc/sound.h"
#include "platform/shared/sound_link.h"
#include "platform/shared/terminal_link.h"

namespace pc {
namespace {

struct SharedPc {
  bool booted = false;
  Machine core;  // its linear space has display memory mapped over 0xA0000
  Block block;
  int clock_slot = -1;         // this program's place in the PC's clock
  int64_t running_since = 0;   // PC time at which the program last went on from a wait
  bool terminal_keys = false;  // keys are read from the program's terminal
  Folder folder;               // none when the screen is private
  std::string terminal;        // the terminal handed to the device; empty for none
  bool autostart = true;
  bool endless_retrace = false;
  int device_probe = -1;      // asks in a signal handler whether a device runs
  bool device_shows = false;  // a device showed this program's screen when last looked at
  bool screen_died = false;   // and has gone since: the show ends
  bool esc_owed = false;      // the Esc that tells the show so, until the buffer takes it
  RetracePort retrace;
  Schedule schedule;          // the PC time the program should be at (retrace.h)
  int64_t frame_period = -1;  // the retrace period of the clock in which the program last saw a retrace begin
  uint32_t sound = 0;         // the sound this program gave (its id in the block); 0 for none
  bool sound_pass = false;    // a pass has begun: the next frame drawn starts the sound
};
SharedPc g_pc;

void SetMode(uint8_t al);
void PlugIntoDos();
void TerminalKeysToBuffer();
void GiveTerminalBackForStop();
void TakeTerminalAgainAfterStop();
void EndShowIfInterrupted();
bool ScreenDied();
void StopSound();
void SoundWaitsForPictures(int64_t jump);

const char* ProgramName() { return program_invocation_short_name; }

// A block of our own when the shared one can't be used: the program runs, but
// nothing of its screen is shown or kept.
bool PrivateBlock(Block* block) {
  int fd = memfd_create("celshow-screen", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(kBlockSize)) != 0) return false;
  if (!MapBlock(fd, block)) return false;
  block->fd = fd;
  InitBlock(block);
  return true;
}

// A segmented show whose device died while it waited for its next segment
// has ended with its screen: the segment that comes finds text mode, as after
// a show ended by Esc, and the terminal that the device covered is given back
// (Boot does so next). Under the start lock.
void EndShowOfDeadDevice(Block& block) {
  BlockHeader& h = *block.header;
  if (h.mode.load() != 0x13 || h.device_state.load() == kDeviceNone || DeviceAlive(block)) return;
  EndShowOnScreen(block);
  h.device_state.store(kDeviceNone);
}

void Boot() {
  if (g_pc.booted) return;
  g_pc.booted = true;
  void* p = mmap(nullptr, kLinearEnd, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    std::fprintf(stderr, "%s: cannot map the emulated memory\n", ProgramName());
    std::_Exit(1);
  }
  g_pc.core.linear = static_cast<uint8_t*>(p);
  MachineReset(g_pc.core);
  g_pc.core.set_mode = SetMode;
  std::string why;
  Folder folder = PrivateFolder(&why);
  // The terminal we run in may show the screen, and tells which segmented
  // show a segment belongs to.
  TerminalRequest request;
  if (g_pc.autostart) request = RequestFromEnvironment(ProgramName());
  bool shared = false;
  if (folder) {
    int lock = StartLock(folder);
    shared = ClaimPc(folder, request.path, &g_pc.block, &why);
    if (shared && g_pc.autostart) EndShowOfDeadDevice(g_pc.block);
    StartUnlock(lock);
  }
  if (shared) {
    g_pc.folder = folder;
  } else {
    CloseFolder(&folder);
    std::fprintf(stderr, "%s: %s: not used; %s\n", ProgramName(), why.c_str(), kRunsUnseen);
    if (!PrivateBlock(&g_pc.block)) {
      std::fprintf(stderr, "%s: cannot make the emulated screen\n", ProgramName());
      std::_Exit(1);
    }
  }
  // Display memory at 0xA0000 is the block's, so that the linear space stays flat.
  void* v = mmap(g_pc.core.linear + kDisplayMemory, kVramSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED,
                 g_pc.block.fd, static_cast<off_t>(kHeaderSize));
  if (v == MAP_FAILED) {
    std::fprintf(stderr, "%s: cannot map the display memory\n", ProgramName());
    std::_Exit(1);
  }
  g_pc.core.state = g_pc.block.header;
  g_pc.core.vram = g_pc.block.vram;
  if (shared && g_pc.autostart) {
    // A device killed while it covered a terminal has left it covered, and a
    // program killed in a show has left its terminal raw.
    UncoverAfterDeadDevice(g_pc.block);
    RestoreSettingsLeftRaw(*g_pc.block.terminal, 0);
    // Hand our terminal to the device, which takes it up when it starts, or
    // now, when it already shows a terminal.
    g_pc.terminal = request.path;
    HandOver(*g_pc.block.terminal, request);
    // a program killed while stopped (Ctrl-Z) has left the terminal given back
    g_pc.block.terminal->suspended.store(0, std::memory_order_release);
  }
  g_pc.clock_slot = JoinClock(g_pc.block);
  g_pc.running_since = PcTime(*g_pc.block.header);
  std::atexit([] { LeaveClock(g_pc.block, g_pc.clock_slot); });
  std::atexit(StopSound);  // the program's sound ends with it, before it leaves the clock
  PlugIntoDos();
  if (shared && g_pc.autostart) {
    // From the start of a show on, Ctrl-C and its kin end it cleanly (as Esc,
    // and at exit with text mode), and Ctrl-Z gives the terminal back.
    g_pc.device_probe = OpenDeviceProbe(g_pc.block);
    // a segment that goes on with a show on the screen
    g_pc.device_shows = g_pc.block.header->mode.load() == 0x13 && DeviceHoldsLock(g_pc.device_probe);
    dos::SetStopHooks(GiveTerminalBackForStop, TakeTerminalAgainAfterStop);
    std::atexit(EndShowIfInterrupted);  // runs before the clock is left
    TerminalKeysToBuffer();
  }
}

BlockHeader& Header() {
  Boot();
  return *g_pc.block.header;
}

// --- keyboard -------------------------------------------------------------

// There is one keyboard: keys typed in the program's terminal join the keys of
// the window in the keyboard buffer, so that a key left unread stays for the
// next program in either case. The terminal is read (raw, without echo) from
// the first look at the keyboard or the first graphics mode set, and Ctrl-C
// or SIGTERM come as Esc from then on.
// Tests of the programs' code (no device started) leave the terminal alone.
void TerminalKeysToBuffer() {
  static bool started = false;
  if (!started && g_pc.autostart) {
    started = true;
    g_pc.terminal_keys = true;
    if (dos::TerminalKeysStart(0) && g_pc.booted && g_pc.folder) {
      // kept, so that the terminal can be put right if this program is killed
      termios settings;
      if (dos::TerminalKeysSavedSettings(&settings)) SaveSettings(*g_pc.block.terminal, 0, settings);
    }
  }
  dos::TerminalKeysPoll([](dos::BiosKey k) { RingPush(Header().ring, k.scan, k.ch); });
}

// The keys of the terminal, and the Esc of a screen that died.
void KeysToBuffer() {
  TerminalKeysToBuffer();
  ScreenDied();
}

bool TakeKey(uint8_t* scan, uint8_t* ch) {
  KeysToBuffer();
  return RingPop(Header().ring, scan, ch);
}
bool KeyWaiting() {
  KeysToBuffer();
  return !RingEmpty(Header().ring);
}
void WaitKey(int timeout_ms) {
  // The window's keys wake the buffer's futex, the terminal's wake a poll: wait
  // on the terminal in short slices and look at the buffer, and whether the
  // device still holds its lock, between them. On the virtual clock the wait
  // lasts until a key comes: it takes no PC time.
  constexpr int kSliceMs = 20;
  constexpr int64_t kDeviceCheckNs = 100000000;
  BlockHeader& h = Header();
  BeginWait(g_pc.block, g_pc.clock_slot, kForever, kProgramWaitingForKey);
  const int64_t end = MonotonicNs() + int64_t{timeout_ms} * 1000000;
  int64_t check = MonotonicNs() + kDeviceCheckNs;
  for (;;) {
    KeysToBuffer();
    if (!RingEmpty(h.ring)) break;
    const int64_t now = MonotonicNs();
    int slice = kSliceMs;
    if (h.clock_virtual.load()) {
      if (now >= check) {
        RescueClock(g_pc.block);
        check = now + kDeviceCheckNs;
      }
    } else {
      const int64_t left_ms = (end - now) / 1000000;
      if (left_ms <= 0) break;
      slice = static_cast<int>(std::min<int64_t>(left_ms, kSliceMs));
    }
    if (g_pc.terminal_keys) {
      if (dos::TerminalKeysWait(slice)) continue;
    } else {
      RingWait(h.ring, slice);
    }
  }
  EndWait(g_pc.block, g_pc.clock_slot);
  g_pc.running_since = PcTime(h);
  g_pc.schedule.Forget();
}
const dos::KeyboardController kKeyboard{TakeKey, KeyWaiting, WaitKey};

// --- delay ----------------------------------------------------------------------

// A delay on the real clock looks at the device's lock this often.
constexpr int64_t kDeviceLookNs = 50000000;

bool DelayCut() { return dos::TerminalKeysInterruptPending() || ScreenDied(); }

// Sleeps until the CLOCK_MONOTONIC time deadline, or until the delay is cut:
// at once on a signal, at the next look at the device's lock when it died.
void SleepUnlessCut(int64_t deadline) {
  for (;;) {
    if (DelayCut()) return;
    const int64_t now = MonotonicNs();
    if (now >= deadline) return;
    dos::SleepUnlessInterrupted(deadline - now > kDeviceLookNs ? now + kDeviceLookNs : deadline);
  }
}

// A wait for the retrace or a delay, on the program's schedule: it sleeps
// only when its end lies ahead; one that has passed ends at once, and the
// program catches up.
void WaitOnSchedule(int64_t until, const WaitCut* cut) {
  const BlockHeader& h = *g_pc.block.header;
  if (until > PcTime(h)) {
    WaitUntil(g_pc.block, g_pc.clock_slot, until, cut);
    g_pc.running_since = PcTime(h);
  }
  const int64_t jump = g_pc.schedule.Reached(until, PcTime(h));
  if (jump > 0) SoundWaitsForPictures(jump);
}

// The port's wait, on the schedule; but a program that catches up still
// shows every picture, one a retrace: when it saw a retrace begin in this
// period of the clock already, it sleeps to the next one before it goes on.
void WaitForPort(int64_t until) {
  const BlockHeader& h = *g_pc.block.header;
  const int64_t now = PcTime(h);
  if (until <= now && until == RetraceTime(RetraceIndex(until)) && RetraceIndex(now) == g_pc.frame_period) {
    WaitUntil(g_pc.block, g_pc.clock_slot, RetraceTime(g_pc.frame_period + 1));
    g_pc.running_since = PcTime(h);
  }
  WaitOnSchedule(until, nullptr);
}

// delay runs on the PC's clock, so that on the virtual clock it takes no real
// time, and from the program's schedule, so that a program that came late
// makes the time up. It is cut short by a pending SIGINT, SIGTERM or SIGHUP,
// or by the death of the device, which the program takes as Esc right after
// it: however long the delay, the show ends at once.
void Delay(long milliseconds) {
  if (milliseconds <= 0) return;
  Header();
  static const WaitCut kCut{DelayCut, SleepUnlessCut};
  const int64_t now = g_pc.schedule.Time(PcTime(*g_pc.block.header));
  // a delay past what 64 bits of nanoseconds reach lasts until a signal ends it
  const int64_t until = milliseconds >= (kForever - now) / 1000000 ? kForever : now + int64_t{milliseconds} * 1000000;
  WaitOnSchedule(until, &kCut);
}

// --- console ------------------------------------------------------------------

// What a program writes to the console while the screen is in mode 13h also
// appears on the screen, at the BIOS cursor, as the BIOS teletype draws it.
void ConsoleToScreen(const char* bytes, size_t count) { MachineConsoleText(g_pc.core, bytes, count); }

// True while the device's picture covers our own terminal.
bool PictureCoversOurTerminal() {
  if (!g_pc.booted || g_pc.terminal.empty()) return false;
  const TerminalPage& page = *g_pc.block.terminal;
  return page.up.load(std::memory_order_acquire) &&
         std::string(page.up_path, strnlen(page.up_path, sizeof page.up_path)) == g_pc.terminal;
}

// Text written while the picture covers the terminal would scribble over it:
// it is held and comes out, in order, when the terminal is given back.
bool HoldConsoleText(const char* bytes, size_t count) {
  if (!PictureCoversOurTerminal()) return false;
  if (UncoverAfterDeadDevice(g_pc.block)) return false;
  HoldText(*g_pc.block.terminal, bytes, count);
  return true;
}

// The PC, once on, is the DOS runtime's keyboard, the clock of its delay and
// the screen its console text appears on. Until then the runtime has no
// keyboard, and its console and delay go to the host alone; no program looks at
// the keyboard or waits before it has set a video mode, which switches the PC on.
void PlugIntoDos() {
  dos::SetKeyboardController(&kKeyboard);
  dos::SetDelayHook(Delay);
  dos::SetConsoleHook(ConsoleToScreen);
  dos::SetConsoleDivert(HoldConsoleText);
}

// Until the device has taken on the mode set, or the terminal is free again.
void WaitForTerminalBackUnlatched(uint32_t mode_serial) {
  const int64_t give_up = MonotonicNs() + 10 * int64_t{1000000000};
  int64_t next_probe = 0;
  while (PictureCoversOurTerminal()) {
    const int32_t ahead = static_cast<int32_t>(g_pc.block.terminal->shown_mode_serial.load() - mode_serial);
    if (ahead >= 0) return;  // the device has taken on this mode set, or a later one
    const int64_t now = MonotonicNs();
    if (now >= next_probe) {
      if (UncoverAfterDeadDevice(g_pc.block)) return;
      next_probe = now + 20000000;
    }
    if (now > give_up) return;  // a terminal that takes nothing: the program goes on
    SleepUntilNs(now + 1000000);
  }
}

// After text mode is set, waits until the device has given our terminal back,
// so that what the program prints next lands on the shell's screen.
void WaitForTerminalBack(uint32_t mode_serial) {
  if (!PictureCoversOurTerminal()) return;
  // a wait of the program: the device latches text mode at the next retrace
  BeginWait(g_pc.block, g_pc.clock_slot, kForever, kProgramWaiting);
  WaitForTerminalBackUnlatched(mode_serial);
  EndWait(g_pc.block, g_pc.clock_slot);
}

// --- signals ------------------------------------------------------------------

// In the signal handler of Ctrl-Z, just before the program stops: the picture
// leaves our terminal, so that the shell's prompt lands on the shell's screen.
// Waits for the device to give the terminal back, or to die.
void GiveTerminalBackForStop() {
  TerminalPage& page = *g_pc.block.terminal;
  if (g_pc.terminal.empty()) return;
  page.suspended.store(1, std::memory_order_release);
  const timespec kMoment{0, 2000000};
  while (page.up.load(std::memory_order_acquire) &&
         strncmp(page.up_path, g_pc.terminal.c_str(), sizeof page.up_path) == 0 && DeviceHoldsLock(g_pc.device_probe)) {
    nanosleep(&kMoment, nullptr);
  }
}

// In the same handler, when the program goes on (fg): the picture comes back.
void TakeTerminalAgainAfterStop() { g_pc.block.terminal->suspended.store(0, std::memory_order_release); }

// A program asked to end by Ctrl-C, SIGTERM or SIGHUP, or whose screen died,
// ends the whole show, whatever segments were to follow: text mode, and the
// terminal given back, as after a complete show. A segment that runs after
// that finds text mode.
void EndShowIfInterrupted() {
  if (!dos::TerminalKeysInterrupted() && !g_pc.screen_died) return;
  if (g_pc.block.header->mode.load(std::memory_order_acquire) != 0x13) return;
  SetMode(0x03);
}

// --- a device that died -------------------------------------------------------

// A show never outlives its screen. A device that has gone, killed, stopped,
// or ended because its window was taken away, leaves a screen that nobody
// sees and keys that nobody types; judged by its lock, which the kernel drops
// with it. The show then gets an Esc here, at its next look at the keyboard
// or during a wait, however long (a second Esc, when the device gave one on
// its way out, is dropped with the rest at text mode). True once that happened.
bool ScreenDied() {
  if (g_pc.device_shows && !DeviceHoldsLock(g_pc.device_probe)) {
    g_pc.device_shows = false;
    g_pc.screen_died = true;
    g_pc.esc_owed = true;
  }
  // a full buffer takes it at a later look
  if (g_pc.esc_owed && RingPush(g_pc.block.header->ring, dos::kScanEsc, 27)) g_pc.esc_owed = false;
  return g_pc.screen_died;
}

// --- sound -------------------------------------------------------------------

// The program's sound plays no more from now on (the screen went back to
// text mode, or the program ends); the device hears of it through the block.
void StopSound() {
  if (g_pc.sound == 0) return;
  g_pc.sound_pass = false;
  BlockHeader& h = *g_pc.block.header;
  SoundState s = ReadSoundState(h);
  if (s.id != g_pc.sound || s.stop != kForever) return;
  s.stop = PcTime(h);
  PublishSound(h, s);
}

// The pictures fell more than kMostBehindNs behind their schedule, which
// jumped ahead to the clock: the sound, which went on, waits for them from
// now on (its start moves on as far), so that they play in step again.
void SoundWaitsForPictures(int64_t jump) {
  if (g_pc.sound == 0) return;
  BlockHeader& h = *g_pc.block.header;
  SoundState s = ReadSoundState(h);
  if (s.id != g_pc.sound || s.start == kForever || s.stop != kForever) return;
  s.start += jump;
  s.waited += jump;
  PublishSound(h, s);
}

// The first frame of a pass is drawn in the retrace period that the program
// has just seen begin, and shown from the next retrace on, when it is latched:
// the sound's sample 0 goes there.
void SoundFromFrameOf(int64_t period) {
  g_pc.sound_pass = false;
  BlockHeader& h = *g_pc.block.header;
  SoundState s = ReadSoundState(h);
  if (s.id != g_pc.sound) return;  // another program's sound has come since
  s.start = RetraceTime(period + 1);
  s.stop = kForever;
  PublishSound(h, s);
}

// --- video BIOS -------------------------------------------------------------

// Said once: the device runs, but without a window nobody sees the show.
void NothingVisible() {
  static bool said = false;
  if (said) return;
  said = true;
  std::fprintf(stderr,
               "%s: no display can be reached (see DISPLAY, WAYLAND_DISPLAY) and no terminal shows pictures; "
               "%s (CELSHOW_SCREEN chooses window, terminal or none)\n",
               ProgramName(), kRunsUnseen);
}

void SetMode(uint8_t al) {
  BlockHeader& h = Header();
  // Under the start lock, so that a device deciding to end on text mode and a
  // program switching to graphics never miss each other.
  int lock = g_pc.folder ? StartLock(g_pc.folder) : -1;
  const uint8_t mode = ModeSetState(g_pc.core, al);
  // Keys belong to the show they were typed to: a graphics mode set begins a
  // show, text mode ends it, and what is left in the buffer either way is
  // nobody's (at the prompt, the shell would have taken it).
  if (mode != 0) {
    RingClear(h.ring);
    g_pc.esc_owed = false;
  }
  const uint32_t serial = h.mode_serial.load(std::memory_order_acquire);  // this mode set's
  if (mode == 0x13 && g_pc.autostart && g_pc.folder) {
    if (!DeviceAlive(g_pc.block)) {
      // what a device that died left of itself is not this show's
      h.device_state.store(kDeviceNone);
      StartDevice(g_pc.folder, g_pc.block);
    }
    g_pc.device_shows = DeviceHoldsLock(g_pc.device_probe);
    g_pc.screen_died = false;
    if (g_pc.device_shows && h.device_state.load() == kDeviceNoDisplay) NothingVisible();
  }
  // the device ends with text mode, on purpose
  if (mode == 0x03) g_pc.device_shows = false;
  StartUnlock(lock);
  if (mode == 0x03) StopSound();
  if (mode == 0x13) TerminalKeysToBuffer();
  if (mode == 0x03 && g_pc.folder) WaitForTerminalBack(serial);
  // a show begins or ends: what comes next is timed from the clock
  g_pc.schedule.Forget();
}

}  // namespace

Machine& TheMachine() {
  Boot();
  return g_pc.core;
}

uint8_t inp(uint16_t port) {
  if (port != 0x3DA) return 0xFF;  // nothing else is wired
  if (g_pc.endless_retrace) return 0x08;
  const BlockHeader& h = Header();
  // the port as it is at the program's time: the next retrace of its
  // schedule, at once when that one has passed
  const RetraceRead r = ReadRetracePort(g_pc.retrace, g_pc.schedule.Time(PcTime(h)), WaitForPort);
  // a retrace that began while the program ran, without a wait in between
  // (the program came late, into it or past it), latches what the program
  // drew before, as a wait into it would have: at that retrace on the clock,
  // which is when the picture was there to be seen
  const int64_t edge = RetraceIndex(PcTime(h));
  if (r.in_retrace && r.new_period && edge >= 0 && g_pc.running_since < RetraceTime(edge)) {
    LatchAtRetrace(g_pc.block, edge);
  }
  if (r.in_retrace && r.new_period) g_pc.frame_period = edge;
  if (r.in_retrace && g_pc.sound_pass) SoundFromFrameOf(r.period);
  return r.in_retrace ? 0x08 : 0x00;
}

void SetShowSound(const uint8_t* ogg, size_t size) {
  BlockHeader& h = Header();
  const SoundState before = ReadSoundState(h);
  SoundState s;  // none
  if (size > 0 && g_pc.folder) {
    // a new id each time, so that the device never takes one sound for another
    s.id = h.sound_serial.load() / 2 + 1;
    s.owner = getpid();
    std::string why;
    if (!WriteSoundFile(g_pc.folder, SoundFileName(g_pc.block.index, s.id), ogg, size, &why)) {
      std::fprintf(stderr, "%s: %s; the show plays without its sound\n", ProgramName(), why.c_str());
      s = SoundState{};
    }
  }
  // the sound an earlier program gave, when no device took it
  if (before.id != 0 && g_pc.folder) RemoveSoundFile(g_pc.folder, SoundFileName(g_pc.block.index, before.id));
  g_pc.sound = s.id;
  g_pc.sound_pass = false;
  PublishSound(h, s);
}

void SoundOfShow(const uint8_t* file, size_t size, long long speed, const char* name) {
  const std::vector<uint8_t> sound = SoundAtSpeed(file, size, speed, ProgramName(), name);
  SetShowSound(sound.data(), sound.size());
}

void SoundWithNextFrame() {
  Header();
  if (g_pc.sound != 0) g_pc.sound_pass = true;
}

void SetDeviceAutostart(bool on) { g_pc.autostart = on; }

void SetEndlessRetrace(bool on) { g_pc.endless_retrace = on; }

void StallClock(int64_t ns) {
  BlockHeader& h = Header();
  ClockLock lock(h);
  if (h.clock_virtual.load()) h.virtual_now.fetch_add(ns, std::memory_order_release);
}

ScreenState Screen() {
  BlockHeader& h = Header();
  return ScreenState{static_cast<uint8_t>(h.mode.load(std::memory_order_acquire)), g_pc.block.vram, h.dac};
}

}  // namespace pc
