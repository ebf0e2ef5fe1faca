// The emulated PC of the browser player: the machine core of every PC (linear
// memory, DPMI host, video BIOS), with the retrace port, the keyboard and the
// console on the page. The page owns the clock, the keyboard
// and the screen between programs; each program runs in an instance of its
// own (a process), which suspends whenever it waits for time or a key.
#include <emscripten.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/console.h"
#include "platform/dos/keyboard.h"
#include "platform/dos/scancodes.h"
#include "platform/dos/time.h"
#include "platform/pc/machine.h"
#include "platform/pc/pc.h"
#include "platform/pc/retrace.h"
#include "platform/pc/sound.h"
#include "player/celshow.h"
#include "show/show_bytes.h"

// The page's side of the machine (web/player.js gives them to each instance).
// Times are nanoseconds of the page's emulated clock, as doubles (exact to 2^53).
// JavaScript inside, laid out by hand
// clang-format off
EM_JS(double, web_now, (), { return Module.pc.now(); });
// Suspends the program until the clock reaches when_ns.
EM_JS(void, web_sleep_until, (double when_ns), {
  Asyncify.handleSleep(function(wakeUp) { Module.pc.sleep(when_ns, false, wakeUp); });
});
// Moves the clock on to when_ns at once, when the page is running the clock
// past that time just now (it would wake the program there straight away);
// 1 when it did, 0 when the program must sleep.
EM_JS(int, web_pass_time, (double when_ns), { return Module.pc.passTime(when_ns) ? 1 : 0; });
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
// The show's sound (an Ogg Opus stream; none for size 0), the PC time at which
// its sample 0 plays (the first frame of a pass), and the time it stops.
EM_JS(void, web_sound, (const uint8_t* bytes, int size), { Module.pc.sound(HEAPU8.slice(bytes, bytes + size)); });
EM_JS(void, web_sound_start, (double at_ns), { Module.pc.soundStart(at_ns); });
EM_JS(void, web_sound_stop, (double at_ns), { Module.pc.soundStop(at_ns); });
// clang-format on

namespace pc {
namespace {

InProcessPc g_web;
bool g_endless_retrace = false;
RetracePort g_retrace;
bool g_sound = false;       // the program gave a sound
bool g_sound_pass = false;  // a pass has begun: the next frame drawn starts the sound

int64_t Now();

void SetMode(uint8_t al) {
  // the sound stops when the screen goes back to text mode
  if (ModeSetState(g_web.core, al) == 0x03 && g_sound) {
    g_sound_pass = false;
    web_sound_stop(static_cast<double>(Now()));
  }
}

void ConsoleToScreen(const char* bytes, size_t count) { MachineConsoleText(g_web.core, bytes, count); }

// --- keyboard ---------------------------------------------------------------

int64_t Now() { return static_cast<int64_t>(web_now()); }

// Waits until the clock reaches when: suspended only when the page must give
// the clock a push first, which saves a suspension and a resumption, the
// dearest things the page does, at every wait that ends while the page runs
// the clock on.
void SleepUntil(int64_t when) {
  if (!web_pass_time(static_cast<double>(when))) web_sleep_until(static_cast<double>(when));
}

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

// The PC, once on, is the DOS runtime's keyboard, and text written to the
// console in mode 13h also appears on the screen.
void Boot() {
  if (g_web.booted) return;
  BootInProcess(g_web, SetMode);
  dos::SetKeyboardController(&kKeyboard);
  dos::SetConsoleHook(ConsoleToScreen);
}

MachineState& State() {
  Boot();
  return *g_web.state;
}

}  // namespace

Machine& TheMachine() {
  Boot();
  return g_web.core;
}

// The retrace of the page's clock, read as on the Linux PC.
uint8_t inp(uint16_t port) {
  if (port != 0x3DA) return 0xFF;  // nothing else is wired
  if (g_endless_retrace) return 0x08;
  const RetraceRead r = ReadRetracePort(g_retrace, Now(), SleepUntil);
  // the first frame of a pass is drawn in this period, and the page shows
  // what is drawn as its clock reaches it (there is no latch at the next retrace)
  if (r.in_retrace && g_sound_pass) {
    g_sound_pass = false;
    web_sound_start(static_cast<double>(RetraceTime(r.period)));
  }
  return r.in_retrace ? 0x08 : 0x00;
}

void SetShowSound(const uint8_t* ogg, size_t size) {
  Boot();
  g_sound = size > 0;
  g_sound_pass = false;
  web_sound(ogg, static_cast<int>(size));
}

void SoundOfShow(const uint8_t* file, size_t size, long long speed, const char* name) {
  const std::vector<uint8_t> sound = SoundAtSpeed(file, size, speed, "celshow", name);
  SetShowSound(sound.data(), sound.size());
}

void SoundWithNextFrame() {
  if (g_sound) g_sound_pass = true;
}

void SetDeviceAutostart(bool) {}  // the page is the display: there is no device to start

void SetEndlessRetrace(bool on) { g_endless_retrace = on; }

ScreenState Screen() {
  const MachineState& s = State();
  return ScreenState{static_cast<uint8_t>(s.mode.load()), g_web.core.vram, s.dac};
}

}  // namespace pc

namespace dos {

void delay(long milliseconds) {
  if (milliseconds <= 0) return;
  pc::SleepUntil(pc::Now() + int64_t{milliseconds} * 1000000);
}

}  // namespace dos

namespace {

// The player's frame hook in the browser: every frame is reported to the page,
// so that it can tell where the show is. Each pass starts at the first record
// of the loaded file, where the first frame is.
void ReportFrame(const uint8_t* frame, int32_t result) {
  static const uint8_t* first = nullptr;
  static int pass = 0;
  static int frames = 0;
  if (first == nullptr) first = frame;
  if (frame == first) {
    ++pass;
    frames = 0;
  }
  if (result > 0) ++frames;
  web_frame(pass, frames, result);
}

}  // namespace

// What the page calls.
extern "C" {

// The screen as the page hands it from program to program: the mode, the
// BIOS cursor (row << 8 | column), the DAC (768 bytes of 6-bit values) and
// display memory (64 KiB).
EMSCRIPTEN_KEEPALIVE uint32_t web_mode() { return pc::State().mode.load(); }
EMSCRIPTEN_KEEPALIVE uint32_t web_cursor() { return pc::State().cursor.load(); }
EMSCRIPTEN_KEEPALIVE void web_set_screen(uint32_t mode, uint32_t cursor) {
  pc::State().mode.store(mode);
  pc::State().cursor.store(cursor);
}
EMSCRIPTEN_KEEPALIVE uint8_t* web_dac() { return pc::State().dac; }
EMSCRIPTEN_KEEPALIVE uint8_t* web_vram() { return pc::TheMachine().vram; }

// What the BIOS stores for a key with make code scan (grey: the separate
// cursor block) in the given shift state: scan code << 8 | character, or -1.
EMSCRIPTEN_KEEPALIVE int web_bios_key(int scan, int grey, int shifts) {
  dos::BiosKey key;
  if (!dos::BiosKeyFor(static_cast<uint8_t>(scan), grey != 0, static_cast<unsigned>(shifts), &key)) return -1;
  return key.scan << 8 | key.ch;
}

// The pace stored in the block of facts of the show at path (in the
// instance's file system): celshow's speed in ms, or -1 for a show that
// stores none. The page plays a show at it when no speed is given.
EMSCRIPTEN_KEEPALIVE double web_stored_pace(const char* path) {
  show::ShowBytes file;
  std::string why;
  if (!file.Open(path, &why)) return -1;
  const show::StoredPlay stored = show::StoredFacts(file);
  return stored.pace ? static_cast<double>(*stored.pace) : -1;
}

// Runs celshow with the arguments, separated by line feeds (the program's name first).
EMSCRIPTEN_KEEPALIVE int web_main(const char* joined) {
  pc::Boot();  // the program's PC is on from the start: its keyboard, its console on the screen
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
  SetFrameHook(ReportFrame);
  const int status = CelshowMain(static_cast<int>(args.size()), argv.data());
  web_ended(status);
  return status;
}

}  // extern "C"
