// The emulated PC as the programs see it: a flat 32-bit linear address space
// (conventional memory, the display memory at 0xA0000, the program's own data
// above 1 MB), the VGA input status port, and int386x with the DPMI host and
// the video BIOS behind it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pc/real_mode_call.h"
#include "platform/pc/vga.h"

namespace pc {

// Linear addresses.
inline constexpr uint32_t kDisplayMemory = 0xA0000;
inline constexpr size_t kVramSize = 0x10000;           // 64 KiB of display memory from kDisplayMemory
inline constexpr uint32_t kConventionalEnd = 0xA0000;  // end of DOS memory
inline constexpr uint32_t kProgramData = 0x100000;     // the program's data, above 1 MB
inline constexpr uint32_t kLinearEnd = 0x110000;

// Host pointer to the byte at a linear address, for count bytes from it; null when
// any of them lies outside the emulated address space.
uint8_t* Linear(uint32_t address, size_t count = 1);

// Reserves size bytes of the program's data area (above 1 MB, reached with the
// flat data selector) for an object that the program hands the DPMI host by its
// linear address; 0 when the area is full. Never released.
uint32_t ProgramData(size_t size);
// The flat data selector (base 0) with which ES:EDI reaches such an object.
uint16_t DataSelector();

// I/O port input. 0x3DA is the VGA input status register 1, bit 3 the vertical
// retrace. A read that would see the same state of the same retrace period as
// the read before sleeps until the next edge and returns the state after it, so
// polling for the retrace costs no CPU and never misses one.
uint8_t inp(uint16_t port);

// The register records of int386x: the general registers with the carry flag
// after the call, and the segment registers.
struct Registers {
  uint32_t eax, ebx, ecx, edx, esi, edi;
  uint32_t carry;
};
struct SegmentRegisters {
  uint16_t es, cs, ss, ds, fs, gs;
};

// Raises a protected-mode interrupt. 0x31 is the DPMI host: 0x0100 allocates
// DOS memory (BX paragraphs; AX = segment, DX = selector; on failure carry,
// AX = 8 and BX = largest free block), 0x0300 simulates a real-mode interrupt
// (BL = interrupt, CX = 0, ES:EDI = the call structure of real_mode_call.h). in and out may
// be the same record. Other interrupts are refused with carry set.
void int386x(int intno, const Registers* in, Registers* out, SegmentRegisters* segs);

// A view of the screen as it is now (for tests and the device).
ScreenState Screen();

}  // namespace pc
