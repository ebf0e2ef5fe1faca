// A PC of the program's own: the screen lives in the process and is seen by
// nobody, no display device is started, no key is ever waiting, and the
// vertical retrace is a counter that each read of port 0x3DA moves on by half
// a period, so that a program that waits for the retrace runs as fast as it
// can draw. Needs nothing of the host system beyond memory, so that the frame
// decoder can run anywhere on it.
#include "platform/pc/local.h"
#include "platform/pc/machine.h"
#include "platform/pc/sound.h"

namespace pc {
namespace {

InProcessPc g_local;
uint64_t g_reads = 0;  // reads of port 0x3DA; an odd count has just seen a retrace begin

void SetMode(uint8_t al) { ModeSetState(g_local.core, al); }

void Boot() { BootInProcess(g_local, SetMode); }

}  // namespace

Machine& TheMachine() {
  Boot();
  return g_local.core;
}

uint8_t inp(uint16_t port) {
  if (port != 0x3DA) return 0xFF;  // nothing else is wired
  Boot();
  return (g_reads++ & 1) ? 0x00 : 0x08;
}

uint64_t RetracesBegun() { return (g_reads + 1) / 2; }

void SetDeviceAutostart(bool) {}  // there is never a device

void SetEndlessRetrace(bool) {}  // the retrace never holds a program up anyway

// A screen that nobody sees has nobody to hear its sound.
void SoundOfShow(const uint8_t*, size_t, long long, const char*) {}
void SetShowSound(const uint8_t*, size_t) {}
void SoundWithNextFrame() {}

ScreenState Screen() {
  Boot();
  const MachineState& s = *g_local.state;
  return ScreenState{static_cast<uint8_t>(s.mode.load()), g_local.core.vram, s.dac};
}

}  // namespace pc
