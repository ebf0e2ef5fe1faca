// The emulated PC of the browser player: the same linear memory, DPMI host,
// video BIOS, retrace port and keyboard that the programs see on Linux, with
// the page as the machine around them. The page owns the clock, the keyboard
// and the screen between programs; each program runs in an instance of its
// own (a process), which suspends whenever it waits for time or a key.
#include <emscripten.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/dos/console.h"
#include "platform/dos/keyboard.h"
#include "platform/dos/scancodes.h"
#include "platform/dos/time.h"
#include "platform/pc/block.h"
#include "platform/pc/clock.h"
#include "platform/pc/pc.h"
#include "platform/pc/teletype.h"
#include "player/celshow.h"

// The page's side of the machine (web/player.js gives them to each instance).
// Times are nanoseconds of the page's emulated clock, as doubles (exact to 2^53).
EM_JS(double, web_now, (), { return Module.pc.now(); });
// Suspends the program until the clock reaches when_ns.
EM_JS(void, web_sleep_until, (double when_ns), {
  Asyncify.handleSleep(function(wakeUp) { Module.pc.sleep(when_ns, false, wakeUp); });
});
// Suspends the program until a key comes or the clock reaches when_ns.
EM_JS(void, web_wait_key, (double when_ns), {
  Asyncify.handleSleep(function(wakeUp) { Module.pc.sleep(when_ns, true, wakeUp); });
});
// The keyboard buffer: scan code << 8 | character, or -1 when empty.
EM_JS(int, web_take_key, (), { return Module.pc.takeKey(); });
EM_JS(int, web_key_waiting, (), { return Module.pc.keyWaiting() ? 1 : 0; });
// A frame of the show was decoded: the pass (from 1), the frames that ended
// in this pass, and what the decoder returned.
EM_JS(void, web_frame, (int pass, int frame, int result), { Module.pc.frame(pass, frame, result); });
EM_JS(void, web_ended, (int status), { Module.pc.ended(status); });

namespace pc {
namespace {

constexpr uint32_t kFirstFreeSegment = 0x1000;
constexpr uint32_t kEndSegment = kConventionalEnd / 16;
constexpr uint16_t kFlatSelector = 0x0168;

// The screen's state as the page hands it from program to program.
struct ScreenRecord {
  uint32_t mode;
  uint32_t cursor;  // row << 8 | column
  uint8_t dac[256 * 3];
};

struct Machine {
  std::vector<uint8_t> linear = std::vector<uint8_t>(kLinearEnd);
  ScreenRecord screen{0x03, 0, {}};
  uint32_t next_segment = kFirstFreeSegment;
  uint16_t next_selector = 0x0200;
  uint32_t program_data_used = 0;
  bool endless_retrace = false;
  bool have_last = false;
  int64_t last_period = 0;
  bool last_in_retrace = false;
  std::map<int, RealModeHandler> handlers;
};
Machine& M() {
  static Machine m;
  return m;
}

uint8_t* Vram() { return M().linear.data() + kDisplayMemory; }

int64_t Now() { return static_cast<int64_t>(web_now()); }

// --- keyboard ---------------------------------------------------------------

bool TakeKey(uint8_t* scan, uint8_t* ch) {
  const int k = web_take_key();
  if (k < 0) return false;
  *scan = static_cast<uint8_t>(k >> 8);
  *ch = static_cast<uint8_t>(k);
  return true;
}
bool KeyWaiting() { return web_key_waiting() != 0; }
void WaitKey(int timeout_ms) { web_wait_key(static_cast<double>(Now() + int64_t{timeout_ms} * 1000000)); }
const dos::KeyboardController kKeyboard{TakeKey, KeyWaiting, WaitKey};

// --- console ------------------------------------------------------------------

// Text written to the console in mode 13h also appears on the screen at the
// BIOS cursor, as the BIOS teletype draws it.
void ConsoleToScreen(const char* bytes, size_t count) {
  ScreenRecord& s = M().screen;
  if (s.mode != 0x13) return;
  TeletypeCursor cursor{static_cast<uint8_t>(s.cursor >> 8), static_cast<uint8_t>(s.cursor)};
  const uint8_t colour = BrightestColour(s.dac);
  // The C runtime writes a line feed to the console as carriage return and line feed.
  size_t start = 0;
  for (size_t i = 0; i <= count; ++i) {
    if (i == count || bytes[i] == '\n') {
      TeletypeWrite(Vram(), cursor, colour, bytes + start, i - start);
      if (i < count) TeletypeWrite(Vram(), cursor, colour, "\r\n", 2);
      start = i + 1;
    }
  }
  s.cursor = static_cast<uint32_t>(cursor.row) << 8 | cursor.col;
}

// --- video BIOS ---------------------------------------------------------------

uint16_t Low16(uint32_t v) { return static_cast<uint16_t>(v & 0xFFFF); }
void SetLow16(uint32_t& reg, uint16_t v) { reg = (reg & 0xFFFF0000u) | v; }
void SetLow8(uint32_t& reg, uint8_t v) { reg = (reg & 0xFFFFFF00u) | v; }

void SetMode(uint8_t al) {
  const uint8_t mode = al & 0x7F;
  if (mode != 0x13 && mode != 0x03) return;  // modes this adapter does not offer
  if (!(al & 0x80)) std::memset(Vram(), 0, kVramSize);
  DefaultPalette(M().screen.dac);
  M().screen.cursor = 0;
  M().screen.mode = mode;
}

void SetDacBlock(uint16_t first, uint16_t count, uint32_t table) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t reg = first + i;
    if (reg > 255) break;
    const uint8_t* entry = Linear(table + 3 * i, 3);
    if (!entry) break;
    // the DAC keeps six bits of each value, as the hardware does
    for (int c = 0; c < 3; ++c) M().screen.dac[reg * 3 + c] = entry[c] & 0x3F;
  }
}

void VideoBios(RealModeCall& r) {
  const uint8_t ah = static_cast<uint8_t>(r.eax >> 8);
  const uint8_t al = static_cast<uint8_t>(r.eax);
  ScreenRecord& s = M().screen;
  switch (ah) {
    case 0x00:
      SetMode(al);
      break;
    case 0x02:  // set cursor position: DH row, DL column
      s.cursor = ((r.edx >> 8) & 0xFF) << 8 | (r.edx & 0xFF);
      break;
    case 0x03:  // get cursor position
      SetLow16(r.edx, static_cast<uint16_t>(s.cursor));
      SetLow16(r.ecx, 0x0607);
      break;
    case 0x0F:  // get video mode
      SetLow8(r.eax, static_cast<uint8_t>(s.mode));
      r.eax = (r.eax & 0xFFFF00FFu) | ((s.mode == 0x13 ? 40u : 80u) << 8);
      break;
    case 0x10:
      if (al == 0x12) SetDacBlock(Low16(r.ebx), Low16(r.ecx), uint32_t{r.es} * 16 + Low16(r.edx));
      break;
    default:
      break;
  }
}

// --- DPMI host ----------------------------------------------------------------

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
  const uint32_t paragraphs = Low16(r.ebx);
  const uint32_t largest = kEndSegment - M().next_segment;
  if (paragraphs == 0 || paragraphs > largest) {
    Fail(r, 0x0008);  // insufficient memory
    SetLow16(r.ebx, static_cast<uint16_t>(largest > 0xFFFF ? 0xFFFF : largest));
    return;
  }
  SetLow16(r.eax, static_cast<uint16_t>(M().next_segment));
  SetLow16(r.edx, M().next_selector);
  M().next_selector = static_cast<uint16_t>(M().next_selector + 8);
  M().next_segment += paragraphs;
  r.carry = 0;
}

void SimulateRealModeInterrupt(Registers& r, const SegmentRegisters& segs) {
  if (Low16(r.ecx) != 0) return Fail(r, 0x8021);        // no protected-mode stack words to copy
  if (segs.es != kFlatSelector) return Fail(r, 0x8022);  // ES:EDI must reach the structure
  uint8_t* p = Linear(r.edi, kRealModeCallSize);
  if (!p) return Fail(r, 0x8021);
  RealModeCall call;
  LoadCall(p, call);
  const int intno = static_cast<int>(r.ebx & 0xFF);
  auto hook = M().handlers.find(intno);
  if (hook != M().handlers.end()) {
    hook->second(call);
  } else if (intno == 0x10) {
    VideoBios(call);
  } else {
    call.flags |= kCarryFlag;  // nothing answers this interrupt
  }
  StoreCall(call, p);
  r.carry = 0;
}

}  // namespace

uint8_t* Linear(uint32_t address, size_t count) {
  if (count == 0 || address >= kLinearEnd || count > kLinearEnd - address) return nullptr;
  return M().linear.data() + address;
}

uint32_t ProgramData(size_t size) {
  constexpr uint32_t kArea = kLinearEnd - kProgramData;
  const uint32_t start = (M().program_data_used + 15) & ~15u;
  if (size == 0 || size > kArea - start) return 0;
  M().program_data_used = start + static_cast<uint32_t>(size);
  return kProgramData + start;
}

uint16_t DataSelector() { return kFlatSelector; }

// The retrace of the page's clock, read as on the Linux PC: a read that would
// see the same state of the same period as the read before sleeps to the next edge.
uint8_t inp(uint16_t port) {
  if (port != 0x3DA) return 0xFF;  // nothing else is wired
  if (M().endless_retrace) return 0x08;
  Machine& m = M();
  const int64_t t = Now();
  int64_t period = t >= 0 ? t / kRetracePeriodNs : -1;
  bool in_retrace = t - period * kRetracePeriodNs < kRetraceLengthNs;
  if (m.have_last && period == m.last_period && in_retrace == m.last_in_retrace) {
    if (in_retrace) {
      web_sleep_until(static_cast<double>(period * kRetracePeriodNs + kRetraceLengthNs));
      in_retrace = false;
    } else {
      ++period;
      web_sleep_until(static_cast<double>(period * kRetracePeriodNs));
      in_retrace = true;
    }
  }
  m.have_last = true;
  m.last_period = period;
  m.last_in_retrace = in_retrace;
  return in_retrace ? 0x08 : 0x00;
}

void int386x(int intno, const Registers* in, Registers* out, SegmentRegisters* segs) {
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
  if (handler) M().handlers[intno] = std::move(handler);
  else M().handlers.erase(intno);
}

void SetDeviceAutostart(bool) {}  // the page is the display: there is no device to start

void SetEndlessRetrace(bool on) { M().endless_retrace = on; }

void ResetConventionalMemory() { M().next_segment = kFirstFreeSegment; }

ScreenState Screen() { return ScreenState{static_cast<uint8_t>(M().screen.mode), Vram(), M().screen.dac}; }

}  // namespace pc

namespace dos {

void delay(long milliseconds) {
  if (milliseconds <= 0) return;
  web_sleep_until(static_cast<double>(pc::Now() + int64_t{milliseconds} * 1000000));
}

}  // namespace dos

// What the page calls.
extern "C" {

// The screen record (mode, cursor, DAC) and display memory, which the page
// copies in before a program starts and out while it runs.
EMSCRIPTEN_KEEPALIVE void* web_screen() { return &pc::M().screen; }
EMSCRIPTEN_KEEPALIVE uint8_t* web_vram() { return pc::Vram(); }

// What the BIOS stores for a key with make code scan (grey: the separate
// cursor block) in the given shift state: scan code << 8 | character, or -1.
EMSCRIPTEN_KEEPALIVE int web_bios_key(int scan, int grey, int shifts) {
  dos::BiosKey key;
  if (!dos::BiosKeyFor(static_cast<uint8_t>(scan), grey != 0, static_cast<unsigned>(shifts), &key)) return -1;
  return key.scan << 8 | key.ch;
}

// Runs celshow with the arguments, separated by line feeds (the program's name first).
EMSCRIPTEN_KEEPALIVE int web_main(const char* joined) {
  dos::SetKeyboardController(&pc::kKeyboard);
  dos::SetConsoleHook(pc::ConsoleToScreen);
  std::vector<std::string> args;
  std::string arg;
  for (const char* p = joined; *p; ++p) {
    if (*p == '\n') {
      args.push_back(arg);
      arg.clear();
    } else {
      arg += *p;
    }
  }
  args.push_back(arg);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int status = CelshowMain(static_cast<int>(args.size()), argv.data());
  web_ended(status);
  return status;
}

}  // extern "C"

// The frame decoder as the player calls it in the browser: the same decoder,
// with every frame reported to the page so that it can tell where the show is.
// The page's build names the player's call WebAnimateFrame.
#include "player/celshowa.h"

int32_t WebAnimateFrame(const uint8_t* frame, size_t remaining) {
  // Each pass starts at the first record of the loaded file, where the first call is.
  static const uint8_t* first = nullptr;
  static int pass = 0;
  static int frames = 0;
  if (first == nullptr) first = frame;
  if (frame == first) {
    ++pass;
    frames = 0;
  }
  const int32_t result = AnimateFrame(frame, remaining);
  if (result > 0) ++frames;
  web_frame(pass, frames, result);
  return result;
}
