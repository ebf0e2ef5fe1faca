#include "player/int86.h"

#include <cstring>

namespace {

// The one real-mode call structure, in the program's data where the DPMI host
// reaches it through the flat data selector. Calls must not overlap.
uint32_t RMI = 0;

pc::RealModeCall& Call() {
  static pc::RealModeCall call;
  return call;
}

uint32_t RmiAddress() {
  if (RMI == 0) RMI = pc::ProgramData(pc::kRealModeCallSize);
  return RMI;
}

void Store(const pc::RealModeCall& r) { pc::PackRealModeCall(r, pc::Linear(RmiAddress(), pc::kRealModeCallSize)); }

void Load(pc::RealModeCall& r) { r = pc::UnpackRealModeCall(pc::Linear(RmiAddress(), pc::kRealModeCallSize)); }

// The call structure cleared (EBP, flags and every segment 0; SS:SP 0 asks the
// host for a real-mode stack), then the caller's general registers put into it.
void Prepare(const RegisterSet* in) {
  pc::RealModeCall& c = Call();
  std::memset(&c, 0, sizeof c);
  c.eax = in->eax, c.ebx = in->ebx, c.ecx = in->ecx;
  c.edx = in->edx, c.esi = in->esi, c.edi = in->edi;
}

// The in record turned into the DPMI call that runs the interrupt: function
// 0x0300 with the interrupt number, and ES:EDI pointing at the call structure.
void SetUpDpmiCall(int intno, RegisterSet* in) {
  in->eax = (in->eax & 0xFFFF0000u) | 0x0300;
  in->ebx = (in->ebx & 0xFFFF0000u) | (static_cast<uint32_t>(intno) & 0xFF);  // BH = 0: no flags
  in->ecx &= 0xFFFF0000u;                                                     // no stack words
  in->edi = RmiAddress();
}

void CopyOut(RegisterSet* out) {
  const pc::RealModeCall& c = Call();
  out->eax = c.eax, out->ebx = c.ebx, out->ecx = c.ecx;
  out->edx = c.edx, out->esi = c.esi, out->edi = c.edi;
}

}  // namespace

void int86(int intno, RegisterSet* in, RegisterSet* out) {
  Prepare(in);
  Store(Call());
  SegmentSet segs{};
  segs.es = pc::DataSelector();
  SetUpDpmiCall(intno, in);
  pc::int386x(0x31, in, out, &segs);
  Load(Call());
  CopyOut(out);
}

void int86x(int intno, RegisterSet* in, RegisterSet* out, SegmentSet* segs) {
  Prepare(in);
  pc::RealModeCall& c = Call();
  c.es = segs->es, c.ds = segs->ds, c.fs = segs->fs, c.gs = segs->gs;
  Store(c);
  segs->es = pc::DataSelector();
  segs->ds = 0, segs->fs = 0, segs->gs = 0;
  SetUpDpmiCall(intno, in);
  pc::int386x(0x31, in, out, segs);
  Load(c);
  CopyOut(out);
  segs->es = c.es, segs->ds = c.ds, segs->fs = c.fs, segs->gs = c.gs;
}

uint32_t DMalloc(int size) {
  // BX holds at most 0xFFFF paragraphs: a larger request must not wrap to a small block.
  if (size < 0 || size / 16 + 1 > 0xFFFF) return 0;
  RegisterSet regs{};
  regs.eax = 0x0100;
  regs.ebx = static_cast<uint32_t>(size / 16 + 1);
  SegmentSet segs{};
  pc::int386x(0x31, &regs, &regs, &segs);
  // A refused allocation leaves an error code in AX, not a segment.
  if (regs.carry) return 0;
  return (regs.eax & 0xFFFF) * 16;
}
