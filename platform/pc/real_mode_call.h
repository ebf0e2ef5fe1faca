// The real-mode call structure of DPMI function 0x0300: the registers a
// real-mode interrupt is run with and comes back with, 50 bytes in the
// program's memory at ES:EDI. The program fills it in and reads it back; the
// DPMI host reads it, runs the interrupt and writes it back. Both sides pack
// and unpack it here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pc {

struct RealModeCall {
  uint32_t edi, esi, ebp, reserved, ebx, edx, ecx, eax;
  uint16_t flags, es, ds, fs, gs, ip, cs, sp, ss;
};
inline constexpr size_t kRealModeCallSize = 50;
inline constexpr uint16_t kCarryFlag = 0x0001;

// Where each register lies in the structure: the eight doublewords first, in
// the order of PUSHAD's memory image, then the flags and the segment words.
namespace rmc {
inline constexpr size_t kEdi = 0x00, kEsi = 0x04, kEbp = 0x08, kReserved = 0x0C;
inline constexpr size_t kEbx = 0x10, kEdx = 0x14, kEcx = 0x18, kEax = 0x1C;
inline constexpr size_t kFlags = 0x20, kEs = 0x22, kDs = 0x24, kFs = 0x26, kGs = 0x28;
inline constexpr size_t kIp = 0x2A, kCs = 0x2C, kSp = 0x2E, kSs = 0x30;
static_assert(kSs + 2 == kRealModeCallSize);
}  // namespace rmc

// Writes the structure to the kRealModeCallSize bytes at p (little-endian, as
// the PC keeps it).
inline void PackRealModeCall(const RealModeCall& r, uint8_t* p) {
  const uint32_t d[8] = {r.edi, r.esi, r.ebp, r.reserved, r.ebx, r.edx, r.ecx, r.eax};
  std::memcpy(p + rmc::kEdi, d, sizeof d);
  const uint16_t w[9] = {r.flags, r.es, r.ds, r.fs, r.gs, r.ip, r.cs, r.sp, r.ss};
  std::memcpy(p + rmc::kFlags, w, sizeof w);
}

// Reads the structure from the kRealModeCallSize bytes at p.
inline RealModeCall UnpackRealModeCall(const uint8_t* p) {
  uint32_t d[8];
  std::memcpy(d, p + rmc::kEdi, sizeof d);
  uint16_t w[9];
  std::memcpy(w, p + rmc::kFlags, sizeof w);
  RealModeCall r;
  r.edi = d[0], r.esi = d[1], r.ebp = d[2], r.reserved = d[3];
  r.ebx = d[4], r.edx = d[5], r.ecx = d[6], r.eax = d[7];
  r.flags = w[0], r.es = w[1], r.ds = w[2], r.fs = w[3], r.gs = w[4];
  r.ip = w[5], r.cs = w[6], r.sp = w[7], r.ss = w[8];
  return r;
}

}  // namespace pc
