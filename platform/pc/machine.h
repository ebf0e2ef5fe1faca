// The parts of the emulated PC that need nothing of the host system: the
// linear address space with its DOS memory, the DPMI host and the video BIOS.
// Two PCs are built on it: the shared one (platform/shared/shared_pc.cpp),
// whose screen lives in the display block that the device shows, and a
// program's own (local.cpp), whose screen lives in the process and is seen by
// nobody.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "platform/pc/machine_state.h"
#include "platform/pc/pc.h"
#include "platform/pc/test_switches.h"

namespace pc {

struct Machine {
  uint8_t* linear = nullptr;      // kLinearEnd bytes; display memory at 0xA0000
  MachineState* state = nullptr;  // mode, DAC, cursor
  uint8_t* vram = nullptr;        // kVramSize bytes, the same memory as linear + 0xA0000
  uint32_t next_segment = 0;      // set by MachineReset
  uint16_t next_selector = 0;
  uint32_t program_data_used = 0;
  std::map<int, RealModeHandler> handlers;
  // Sets a video mode (interrupt 0x10, AH = 0); the PC decides what else a mode set starts.
  void (*set_mode)(uint8_t al) = nullptr;
};

// The program's PC, switched on at the first call: each PC defines it, and the
// calls of pc.h that every PC answers alike (Linear, ProgramData, int386x, ...)
// go to it.
Machine& TheMachine();

// Forgets every DOS block and every object of the program's data area.
void MachineReset(Machine& m);
uint8_t* MachineLinear(Machine& m, uint32_t address, size_t count);
uint32_t MachineProgramData(Machine& m, size_t size);
void MachineInt386x(Machine& m, int intno, const Registers* in, Registers* out, SegmentRegisters* segs);

// What the program writes to the console, drawn on the screen while it is in
// mode 13h, at the BIOS cursor, as the BIOS teletype draws it (a line feed as
// carriage return and line feed, as the C runtime writes it to the console).
void MachineConsoleText(Machine& m, const char* bytes, size_t count);

// A PC whose memory and screen live in the process, seen by nobody else: the
// program's own (local.cpp) and the browser page's (web/web_pc.cpp).
struct InProcessPc {
  bool booted = false;
  Machine core;
  std::unique_ptr<uint8_t[]> linear;
  std::unique_ptr<MachineState> state;
};
// Switches it on at the first call (later calls do nothing): memory zeroed as
// after power-on, text mode, the standard palette; set_mode is the PC's mode set.
void BootInProcess(InProcessPc& pc, void (*set_mode)(uint8_t al));

// What a mode set does to the screen: display memory cleared (unless bit 7 of
// al asks to keep it), the default palette, the cursor home. Returns the mode,
// or 0 for a mode that this adapter does not offer (nothing is changed then).
uint8_t ModeSetState(Machine& m, uint8_t al);

}  // namespace pc
