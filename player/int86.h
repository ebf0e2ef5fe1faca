// The real-mode interrupt bridge: video BIOS calls from protected mode through
// the DPMI host, and DOS memory that the BIOS can read by segment and offset.
#pragma once

#include <cstdint>

#include "platform/pc/pc.h"

// The register records of the bridge: eax, ebx, ecx, edx, esi, edi, carry; and
// es, cs, ss, ds, fs, gs.
using RegisterSet = pc::Registers;
using SegmentSet = pc::SegmentRegisters;

// Runs real-mode interrupt intno with the general registers of in; out gets the
// registers after it (out.carry: whether the DPMI host refused the call). in is
// used for the DPMI call and changes; in and out may be the same record.
void int86(int intno, RegisterSet* in, RegisterSet* out);
// int86 with the segment registers: es, ds, fs, gs go in and come back.
void int86x(int intno, RegisterSet* in, RegisterSet* out, SegmentSet* segs);
// A block of conventional memory of at least size bytes: its linear address
// (segment * 16), or 0 when DOS has no such block.
uint32_t DMalloc(int size);
