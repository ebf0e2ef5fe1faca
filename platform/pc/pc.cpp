// The emulated PC: its memory, its ports, the DPMI host and the video BIOS.
#include "platform/pc/pc.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "platform/dos/console.h"
#include "platform/dos/keyboard.h"
#include "platform/dos/terminal_keys.h"
#include "platform/dos/time.h"
#include "platform/pc/block.h"
#include "platform/pc/clock.h"
#include "platform/pc/device_start.h"
#include "platform/pc/teletype.h"

namespace pc {
namespace {

// The first 64 KiB of conventional memory hold the interrupt vectors, the
// BIOS data and DOS itself; DOS blocks come from above.
constexpr uint32_t kFirstFreeSegment = 0x1000;
constexpr uint32_t kEndSegment = kConventionalEnd / 16;
constexpr uint16_t kFlatSelector = 0x0168;

struct Machine {
  bool booted = false;
  uint8_t* linear = nullptr;   // kLinearEnd bytes; display memory mapped over 0xA0000
  Block block;
  int clock_slot = -1;         // this program's place in the PC's clock
  bool terminal_keys = false;  // keys are read from the program's terminal
  std::string folder;          // empty when the screen is private
  uint32_t next_segment = kFirstFreeSegment;
  uint16_t next_selector = 0x0200;
  uint32_t program_data_used = 0;
  bool autostart = true;
  bool endless_retrace = false;
  // the state of the retrace seen by the last read of port 0x3DA
  bool have_last = false;
  int64_t last_period = 0;
  bool last_in_retrace = false;
  std::map<int, RealModeHandler> handlers;
};
Machine g_pc;

const char* ProgramName() { return program_invocation_short_name; }

// A block of our own when the shared one can't be used: the program runs, but
// nothing of its screen is shown or kept.
bool PrivateBlock(Block* block) {
  int fd = memfd_create("celshow-screen", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(kBlockSize)) != 0) return false;
  void* p = mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return false;
  block->fd = fd;
  block->header = static_cast<BlockHeader*>(p);
  block->vram = static_cast<uint8_t*>(p) + kHeaderSize;
  block->pictures = reinterpret_cast<LatchedPicture*>(static_cast<uint8_t*>(p) + kPicturesOffset);
  InitBlock(block);
  return true;
}

void Boot() {
  if (g_pc.booted) return;
  g_pc.booted = true;
  void* p = mmap(nullptr, kLinearEnd, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    std::fprintf(stderr, "%s: cannot map the emulated memory\n", ProgramName());
    std::_Exit(1);
  }
  g_pc.linear = static_cast<uint8_t*>(p);
  std::string why;
  std::string folder = PrivateFolder(&why);
  bool shared = false;
  if (!folder.empty()) {
    int lock = StartLock(folder);
    shared = OpenBlock(folder, OpenMode::kCreate, &g_pc.block, &why);
    StartUnlock(lock);
  }
  if (shared) {
    g_pc.folder = folder;
  } else {
    std::fprintf(stderr, "%s: %s: not used; the show runs unseen\n", ProgramName(), why.c_str());
    if (!PrivateBlock(&g_pc.block)) {
      std::fprintf(stderr, "%s: cannot make the emulated screen\n", ProgramName());
      std::_Exit(1);
    }
  }
  // Display memory at 0xA0000 is the block's, so that the linear space stays flat.
  void* v = mmap(g_pc.linear + kDisplayMemory, kVramSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED,
                 g_pc.block.fd, static_cast<off_t>(kHeaderSize));
  if (v == MAP_FAILED) {
    std::fprintf(stderr, "%s: cannot map the display memory\n", ProgramName());
    std::_Exit(1);
  }
  g_pc.clock_slot = JoinClock(g_pc.block);
  std::atexit([] { LeaveClock(g_pc.block, g_pc.clock_slot); });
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
    dos::TerminalKeysStart(0);
  }
  dos::TerminalKeysPoll([](dos::BiosKey k) { RingPush(Header().ring, k.scan, k.ch); });
}

bool TakeKey(uint8_t* scan, uint8_t* ch) {
  TerminalKeysToBuffer();
  return RingPop(Header().ring, scan, ch);
}
bool KeyWaiting() {
  TerminalKeysToBuffer();
  return !RingEmpty(Header().ring);
}
void WaitKey(int timeout_ms) {
  // The window's keys wake the buffer's futex, the terminal's wake a poll: wait
  // on the terminal in short slices and look at the buffer between them. On the
  // virtual clock the wait lasts until a key comes: it takes no PC time.
  constexpr int kSliceMs = 20;
  constexpr int64_t kDeviceCheckNs = 100000000;
  BlockHeader& h = Header();
  BeginWait(g_pc.block, g_pc.clock_slot, kForever, kProgramWaitingForKey);
  const int64_t end = MonotonicNs() + int64_t{timeout_ms} * 1000000;
  int64_t check = MonotonicNs() + kDeviceCheckNs;
  for (;;) {
    TerminalKeysToBuffer();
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
}
const dos::KeyboardController kKeyboard{TakeKey, KeyWaiting, WaitKey};
// Plugged in whenever the emulated PC is part of the program.
[[maybe_unused]] const bool g_keyboard_plugged = (dos::SetKeyboardController(&kKeyboard), true);

// --- delay ----------------------------------------------------------------------

// delay runs on the PC's clock, so that on the virtual clock it takes no real time.
void Delay(long milliseconds) {
  if (milliseconds <= 0) return;
  Header();
  WaitUntil(g_pc.block, g_pc.clock_slot, PcTime(*g_pc.block.header) + int64_t{milliseconds} * 1000000);
}
[[maybe_unused]] const bool g_delay_plugged = (dos::SetDelayHook(Delay), true);

// --- console ------------------------------------------------------------------

// What a program writes to the console while the screen is in mode 13h also
// appears on the screen, at the BIOS cursor, as the BIOS teletype draws it.
void ConsoleToScreen(const char* bytes, size_t count) {
  if (!g_pc.booted) return;  // the PC was never switched on: there is no screen to draw on
  BlockHeader& h = *g_pc.block.header;
  if (h.mode.load(std::memory_order_acquire) != 0x13) return;
  const uint32_t c = h.cursor.load();
  TeletypeCursor cursor{static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
  const uint8_t colour = BrightestColour(h.dac);
  // The C runtime writes a line feed to the console as carriage return and line feed.
  size_t start = 0;
  for (size_t i = 0; i <= count; ++i) {
    if (i == count || bytes[i] == '\n') {
      TeletypeWrite(g_pc.block.vram, cursor, colour, bytes + start, i - start);
      if (i < count) TeletypeWrite(g_pc.block.vram, cursor, colour, "\r\n", 2);
      start = i + 1;
    }
  }
  h.cursor.store(static_cast<uint32_t>(cursor.row) << 8 | cursor.col);
}
[[maybe_unused]] const bool g_console_hooked = (dos::SetConsoleHook(ConsoleToScreen), true);

// --- video BIOS -------------------------------------------------------------

uint16_t Low16(uint32_t v) { return static_cast<uint16_t>(v & 0xFFFF); }
void SetLow16(uint32_t& reg, uint16_t v) { reg = (reg & 0xFFFF0000u) | v; }
void SetLow8(uint32_t& reg, uint8_t v) { reg = (reg & 0xFFFFFF00u) | v; }

// Said once: the device runs, but without a window nobody sees the show.
void NothingVisible() {
  static bool said = false;
  if (said) return;
  said = true;
  std::fprintf(stderr, "%s: no display can be reached (see DISPLAY, WAYLAND_DISPLAY); the show runs unseen\n",
               ProgramName());
}

void SetMode(uint8_t al) {
  uint8_t mode = al & 0x7F;
  bool keep_memory = (al & 0x80) != 0;
  if (mode != 0x13 && mode != 0x03) return;  // modes this adapter does not offer
  BlockHeader& h = Header();
  // Under the start lock, so that a device deciding to end on text mode and a
  // program switching to graphics never miss each other.
  int lock = g_pc.folder.empty() ? -1 : StartLock(g_pc.folder);
  if (!keep_memory) std::memset(g_pc.block.vram, 0, kVramSize);
  h.dac_serial.fetch_add(1, std::memory_order_acq_rel);  // odd: being changed
  DefaultPalette(h.dac);
  h.dac_serial.fetch_add(1, std::memory_order_release);
  h.cursor.store(0);
  h.mode.store(mode, std::memory_order_release);
  h.mode_serial.fetch_add(1, std::memory_order_release);
  if (mode == 0x13 && g_pc.autostart && !g_pc.folder.empty()) {
    if (!DeviceAlive(g_pc.block)) StartDevice(g_pc.folder, g_pc.block);
    if (DeviceAlive(g_pc.block) && h.device_state.load() == kDeviceNoDisplay) NothingVisible();
  }
  StartUnlock(lock);
  if (mode == 0x13) TerminalKeysToBuffer();
}

void SetDacBlock(uint16_t first, uint16_t count, uint32_t table) {
  BlockHeader& h = Header();
  h.dac_serial.fetch_add(1, std::memory_order_acq_rel);  // odd: being changed
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t reg = first + i;
    if (reg > 255) break;
    const uint8_t* entry = Linear(table + 3 * i, 3);
    if (!entry) break;
    // the DAC keeps six bits of each value, as the hardware does
    for (int c = 0; c < 3; ++c) h.dac[reg * 3 + c] = entry[c] & 0x3F;
  }
  h.dac_serial.fetch_add(1, std::memory_order_release);
}

void VideoBios(RealModeCall& r) {
  uint8_t ah = static_cast<uint8_t>(r.eax >> 8);
  uint8_t al = static_cast<uint8_t>(r.eax);
  switch (ah) {
    case 0x00:
      SetMode(al);
      break;
    case 0x02:  // set cursor position: DH row, DL column
      Header().cursor.store(static_cast<uint32_t>((r.edx >> 8) & 0xFF) << 8 | (r.edx & 0xFF));
      break;
    case 0x03: {  // get cursor position
      uint32_t c = Header().cursor.load();
      SetLow16(r.edx, static_cast<uint16_t>(c));
      SetLow16(r.ecx, 0x0607);
      break;
    }
    case 0x0F:  // get video mode
      SetLow8(r.eax, static_cast<uint8_t>(Header().mode.load()));
      r.eax = (r.eax & 0xFFFF00FFu) | ((Header().mode.load() == 0x13 ? 40u : 80u) << 8);
      break;
    case 0x10:
      if (al == 0x12) SetDacBlock(Low16(r.ebx), Low16(r.ecx), uint32_t{r.es} * 16 + Low16(r.edx));
      break;
    default:
      break;
  }
}

void RealModeInterrupt(int intno, RealModeCall& r) {
  auto hook = g_pc.handlers.find(intno);
  if (hook != g_pc.handlers.end()) {
    hook->second(r);
  } else if (intno == 0x10) {
    VideoBios(r);
  } else {
    r.flags |= kCarryFlag;  // nothing answers this interrupt
  }
}

// --- DPMI host --------------------------------------------------------------

void LoadCall(const uint8_t* p, RealModeCall& r) {
  uint32_t d[8];
  std::memcpy(d, p, 32);
  r.edi = d[0], r.esi = d[1], r.ebp = d[2], r.reserved = d[3], r.ebx = d[4], r.edx = d[5], r.ecx = d[6], r.eax = d[7];
  uint16_t w[9];
  std::memcpy(w, p + 32, 18);
  r.flags = w[0], r.es = w[1], r.ds = w[2], r.fs = w[3], r.gs = w[4], r.ip = w[5], r.cs = w[6], r.sp = w[7], r.ss = w[8];
}

void StoreCall(const RealModeCall& r, uint8_t* p) {
  const uint32_t d[8] = {r.edi, r.esi, r.ebp, r.reserved, r.ebx, r.edx, r.ecx, r.eax};
  std::memcpy(p, d, 32);
  const uint16_t w[9] = {r.flags, r.es, r.ds, r.fs, r.gs, r.ip, r.cs, r.sp, r.ss};
  std::memcpy(p + 32, w, 18);
}

void Fail(Registers& r, uint16_t code) {
  SetLow16(r.eax, code);
  r.carry = 1;
}

void AllocateDosMemory(Registers& r) {
  uint32_t paragraphs = Low16(r.ebx);
  uint32_t largest = kEndSegment - g_pc.next_segment;
  if (paragraphs == 0 || paragraphs > largest) {
    Fail(r, 0x0008);  // insufficient memory
    SetLow16(r.ebx, static_cast<uint16_t>(largest > 0xFFFF ? 0xFFFF : largest));
    return;
  }
  SetLow16(r.eax, static_cast<uint16_t>(g_pc.next_segment));
  SetLow16(r.edx, g_pc.next_selector);
  g_pc.next_selector = static_cast<uint16_t>(g_pc.next_selector + 8);
  g_pc.next_segment += paragraphs;
  r.carry = 0;
}

void SimulateRealModeInterrupt(Registers& r, const SegmentRegisters& segs) {
  if (Low16(r.ecx) != 0) return Fail(r, 0x8021);        // no protected-mode stack words to copy
  if (segs.es != kFlatSelector) return Fail(r, 0x8022);  // ES:EDI must reach the structure
  uint8_t* p = Linear(r.edi, kRealModeCallSize);
  if (!p) return Fail(r, 0x8021);
  RealModeCall call;
  LoadCall(p, call);
  RealModeInterrupt(static_cast<int>(r.ebx & 0xFF), call);
  StoreCall(call, p);
  r.carry = 0;
}

}  // namespace

uint8_t* Linear(uint32_t address, size_t count) {
  Boot();
  if (count == 0 || address >= kLinearEnd || count > kLinearEnd - address) return nullptr;
  return g_pc.linear + address;
}

uint32_t ProgramData(size_t size) {
  Boot();
  constexpr uint32_t kArea = kLinearEnd - kProgramData;
  uint32_t start = (g_pc.program_data_used + 15) & ~15u;
  if (size == 0 || size > kArea - start) return 0;
  g_pc.program_data_used = start + static_cast<uint32_t>(size);
  return kProgramData + start;
}

uint16_t DataSelector() { return kFlatSelector; }

uint8_t inp(uint16_t port) {
  if (port != 0x3DA) return 0xFF;  // nothing else is wired
  if (g_pc.endless_retrace) return 0x08;
  const int64_t t = PcTime(Header());
  int64_t period = RetraceIndex(t);
  bool in_retrace = period >= 0 && t - RetraceTime(period) < kRetraceLengthNs;
  if (g_pc.have_last && period == g_pc.last_period && in_retrace == g_pc.last_in_retrace) {
    // The same state as last time: sleep to the next edge instead of spinning.
    if (in_retrace) {
      WaitUntil(g_pc.block, g_pc.clock_slot, RetraceTime(period) + kRetraceLengthNs);
      in_retrace = false;
    } else {
      ++period;
      WaitUntil(g_pc.block, g_pc.clock_slot, RetraceTime(period));
      in_retrace = true;
    }
  }
  g_pc.have_last = true;
  g_pc.last_period = period;
  g_pc.last_in_retrace = in_retrace;
  return in_retrace ? 0x08 : 0x00;
}

void int386x(int intno, const Registers* in, Registers* out, SegmentRegisters* segs) {
  Boot();
  Registers r = *in;
  if (intno != 0x31) {
    r.carry = 1;
  } else {
    switch (Low16(r.eax)) {
      case 0x0100:
        AllocateDosMemory(r);
        break;
      case 0x0300:
        SimulateRealModeInterrupt(r, *segs);
        break;
      default:
        Fail(r, 0x8001);  // unsupported function
        break;
    }
  }
  *out = r;
}

void SetRealModeHandler(int intno, RealModeHandler handler) {
  if (handler) g_pc.handlers[intno] = std::move(handler);
  else g_pc.handlers.erase(intno);
}

void SetDeviceAutostart(bool on) { g_pc.autostart = on; }

void SetEndlessRetrace(bool on) { g_pc.endless_retrace = on; }

void ResetConventionalMemory() { g_pc.next_segment = kFirstFreeSegment; }

ScreenState Screen() {
  BlockHeader& h = Header();
  return ScreenState{static_cast<uint8_t>(h.mode.load(std::memory_order_acquire)), g_pc.block.vram, h.dac};
}

}  // namespace pc
