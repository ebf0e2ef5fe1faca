// The emulated PC's memory, DPMI host and video BIOS, whichever screen it drives.
#include "platform/pc/machine.h"

#include <cstring>

#include "platform/pc/dac.h"
#include "platform/pc/teletype.h"

namespace pc {
namespace {

// The first 64 KiB of conventional memory hold the interrupt vectors, the
// BIOS data and DOS itself; DOS blocks come from above.
constexpr uint32_t kFirstFreeSegment = 0x1000;
// One past the last paragraph of conventional memory; AllocateDosMemory hands out segments from
// next_segment up to this bound.
constexpr uint32_t kEndSegment = kConventionalEnd / 16;
// The one selector that DataSelector reports, and the only ES that SimulateRealModeInterrupt
// accepts for the call structure.
constexpr uint16_t kFlatSelector = 0x0168;
// Each DOS block gets the next selector, starting here and going up by 8.
constexpr uint16_t kFirstSelector = 0x0200;

// These helpers touch only the low bits, so the high half of a 32-bit register keeps whatever the
// caller had there.
uint16_t Low16(uint32_t v) { return static_cast<uint16_t>(v & 0xFFFF); }
void SetLow16(uint32_t& reg, uint16_t v) { reg = (reg & 0xFFFF0000u) | v; }
void SetLow8(uint32_t& reg, uint8_t v) { reg = (reg & 0xFFFFFF00u) | v; }

// --- video BIOS -------------------------------------------------------------

void SetDacBlock(Machine& m, uint16_t first, uint16_t count, uint32_t table) {
  MachineState& s = *m.state;
  // The change spans the whole loop, so CopyDac sees either none or all of the registers this call
  // writes, even when it stops early.
  DacChange change(s);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t reg = first + i;
    // Registers past 255 end the copy: first 250 with count 10 writes 250 to 255, six registers.
    if (reg > 255) break;
    // A table running off the linear space stops the copy; the registers already written keep
    // their new values.
    const uint8_t* entry = MachineLinear(m, table + 3 * i, 3);
    if (!entry) break;
    // the DAC keeps six bits of each value, as the hardware does
    for (int c = 0; c < 3; ++c) s.dac[reg * 3 + c] = entry[c] & 0x3F;
  }
}

void VideoBios(Machine& m, RealModeCall& r) {
  MachineState& s = *m.state;
  uint8_t ah = static_cast<uint8_t>(r.eax >> 8);
  uint8_t al = static_cast<uint8_t>(r.eax);
  switch (ah) {
    case 0x00:
      // Without a set_mode the request is ignored and nothing changes.
      if (m.set_mode) m.set_mode(al);
      break;
    case 0x02:  // set cursor position: DH row, DL column
      // With DH 5 and DL 10 the cursor is stored as 0x050A.
      s.cursor.store(static_cast<uint32_t>((r.edx >> 8) & 0xFF) << 8 | (r.edx & 0xFF));
      break;
    case 0x03: {  // get cursor position
      uint32_t c = s.cursor.load();
      SetLow16(r.edx, static_cast<uint16_t>(c));
      SetLow16(r.ecx, 0x0607);
      break;
    }
    case 0x0F:  // get video mode
      SetLow8(r.eax, static_cast<uint8_t>(s.mode.load()));
      // AH gets the text columns: 40 in mode 13h, 80 in any other mode.
      r.eax = (r.eax & 0xFFFF00FFu) | ((s.mode.load() == 0x13 ? 40u : 80u) << 8);
      break;
    case 0x10:
      // Only AL 0x12 is answered: BX first register, CX count, and the table at the real-mode
      // address ES*16+DX, so ES 0x1000 with DX 0x20 gives 0x10020.
      if (al == 0x12) SetDacBlock(m, Low16(r.ebx), Low16(r.ecx), uint32_t{r.es} * 16 + Low16(r.edx));
      break;
    default: break;
  }
}

void RealModeInterrupt(Machine& m, int intno, RealModeCall& r) {
  auto hook = m.handlers.find(intno);
  // A handler set with SetRealModeHandler wins even over the built-in video BIOS for interrupt
  // 0x10.
  if (hook != m.handlers.end()) {
    hook->second(r);
  } else if (intno == 0x10) {
    VideoBios(m, r);
  } else {
    r.flags |= kCarryFlag;  // nothing answers this interrupt
  }
}

// --- DPMI host --------------------------------------------------------------

void Fail(Registers& r, uint16_t code) {
  SetLow16(r.eax, code);
  r.carry = 1;
}

void AllocateDosMemory(Machine& m, Registers& r) {
  uint32_t paragraphs = Low16(r.ebx);
  // next_segment only grows, so this is the room that is left; blocks are never freed one by one,
  // only rewound all together.
  uint32_t largest = kEndSegment - m.next_segment;
  if (paragraphs == 0 || paragraphs > largest) {
    Fail(r, 0x0008);  // insufficient memory
    // A request of zero or too many paragraphs fails with the largest size that would succeed in
    // BX, capped at 0xFFFF.
    SetLow16(r.ebx, static_cast<uint16_t>(largest > 0xFFFF ? 0xFFFF : largest));
    return;
  }
  SetLow16(r.eax, static_cast<uint16_t>(m.next_segment));
  SetLow16(r.edx, m.next_selector);
  m.next_selector = static_cast<uint16_t>(m.next_selector + 8);
  // At next_segment 0x1000 a request for 0x100 paragraphs returns segment 0x1000 and leaves
  // next_segment at 0x1100.
  m.next_segment += paragraphs;
  r.carry = 0;
}

void SimulateRealModeInterrupt(Machine& m, Registers& r, const SegmentRegisters& segs) {
  if (Low16(r.ecx) != 0) return Fail(r, 0x8021);         // no protected-mode stack words to copy
  if (segs.es != kFlatSelector) return Fail(r, 0x8022);  // ES:EDI must reach the structure
  uint8_t* p = MachineLinear(m, r.edi, kRealModeCallSize);
  if (!p) return Fail(r, 0x8021);
  RealModeCall call = UnpackRealModeCall(p);
  // BL names the interrupt; the registers it returns are written back over the same structure in
  // linear memory.
  RealModeInterrupt(m, static_cast<int>(r.ebx & 0xFF), call);
  PackRealModeCall(call, p);
  r.carry = 0;
}

}  // namespace

void MachineReset(Machine& m) {
  m.next_segment = kFirstFreeSegment;
  m.next_selector = kFirstSelector;
  m.program_data_used = 0;
}

uint8_t* MachineLinear(Machine& m, uint32_t address, size_t count) {
  // The range is checked as count against the space left, so address plus count never overflows.
  if (count == 0 || address >= kLinearEnd || count > kLinearEnd - address) return nullptr;
  return m.linear + address;
}

uint32_t MachineProgramData(Machine& m, size_t size) {
  constexpr uint32_t kArea = kLinearEnd - kProgramData;
  // Objects start on 16-byte boundaries: with 0x23 bytes used, the next starts at 0x30. A zero
  // size or one that does not fit gives 0.
  uint32_t start = (m.program_data_used + 15) & ~15u;
  if (size == 0 || size > kArea - start) return 0;
  m.program_data_used = start + static_cast<uint32_t>(size);
  return kProgramData + start;
}

void MachineInt386x(Machine& m, int intno, const Registers* in, Registers* out, SegmentRegisters* segs) {
  // Works on a copy and writes out only at the end, so in and out may be the same object.
  Registers r = *in;
  if (intno != 0x31) {
    r.carry = 1;
  } else {
    switch (Low16(r.eax)) {
      case 0x0100: AllocateDosMemory(m, r); break;
      case 0x0300: SimulateRealModeInterrupt(m, r, *segs); break;
      default:
        Fail(r, 0x8001);  // unsupported function
        break;
    }
  }
  *out = r;
}

void MachineConsoleText(Machine& m, const char* bytes, size_t count) {
  MachineState& s = *m.state;
  if (s.mode.load(std::memory_order_acquire) != 0x13) return;
  const uint32_t c = s.cursor.load();
  TeletypeCursor cursor{static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
  const uint8_t colour = BrightestColour(s.dac);
  size_t start = 0;
  // Running i up to count writes the text after the last line feed: "ab\ncd" is written as "ab",
  // "\r\n", "cd".
  for (size_t i = 0; i <= count; ++i) {
    if (i == count || bytes[i] == '\n') {
      TeletypeWrite(m.vram, cursor, colour, bytes + start, i - start);
      if (i < count) TeletypeWrite(m.vram, cursor, colour, "\r\n", 2);
      start = i + 1;
    }
  }
  s.cursor.store(static_cast<uint32_t>(cursor.row) << 8 | cursor.col);
}

void BootInProcess(InProcessPc& pc, void (*set_mode)(uint8_t al)) {
  // A second call returns at once, and its set_mode is ignored.
  if (pc.booted) return;
  pc.booted = true;
  pc.linear = std::make_unique<uint8_t[]>(kLinearEnd);  // zeroed, as after power-on
  pc.state = std::make_unique<MachineState>();          // zeroed, so the DAC's lock is a mutex of the process
  MachineState& s = *pc.state;
  s.mode.store(0x03);
  DefaultPalette(s.dac);
  Machine& m = pc.core;
  m.linear = pc.linear.get();
  m.state = &s;
  m.vram = m.linear + kDisplayMemory;
  m.set_mode = set_mode;
  MachineReset(m);
}

uint8_t ModeSetState(Machine& m, uint8_t al) {
  uint8_t mode = al & 0x7F;
  // Bit 7 asks to keep display memory: al 0x93 sets mode 13h without clearing it.
  bool keep_memory = (al & 0x80) != 0;
  if (mode != 0x13 && mode != 0x03) return 0;  // modes this adapter does not offer
  MachineState& s = *m.state;
  if (!keep_memory) std::memset(m.vram, 0, kVramSize);
  {
    // The change ends with this scope, so the DAC lock is already given up when the cursor and
    // mode are stored.
    DacChange change(s);
    DefaultPalette(s.dac);
  }
  s.cursor.store(0);
  s.mode.store(mode, std::memory_order_release);
  // The mode is stored before mode_serial moves, so whoever sees the new serial also sees the new
  // mode.
  s.mode_serial.fetch_add(1, std::memory_order_release);
  return mode;
}

uint8_t* Linear(uint32_t address, size_t count) { return MachineLinear(TheMachine(), address, count); }

uint32_t ProgramData(size_t size) { return MachineProgramData(TheMachine(), size); }

uint16_t DataSelector() { return kFlatSelector; }

void int386x(int intno, const Registers* in, Registers* out, SegmentRegisters* segs) {
  MachineInt386x(TheMachine(), intno, in, out, segs);
}

void SetRealModeHandler(int intno, RealModeHandler handler) {
  Machine& m = TheMachine();
  if (handler)
    m.handlers[intno] = std::move(handler);
  else
    m.handlers.erase(intno);
}

// Only DOS blocks are rewound; selectors and the program's data area keep counting on, unlike
// MachineReset.
void ResetConventionalMemory() {
  Machine& m = TheMachine();
  m.next_segment = kFirstFreeSegment;
}

}  // namespace pc
