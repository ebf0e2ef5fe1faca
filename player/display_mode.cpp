// Mode 13h with a palette of 64 grey levels, and text mode 3, set through the
// real-mode video BIOS.
#include "player/display_mode.h"

#include <cstring>

#include "platform/pc/pc.h"
#include "player/int86.h"

namespace {

// The conventional-memory block of the palette table: 0 until it is needed,
// and 0 again when DOS could not give it.
uint32_t PaletteBlock = 0;
bool PaletteBlockTried = false;

}  // namespace

void LoadPalette(const uint8_t* table) {
  if (!PaletteBlockTried) {
    PaletteBlockTried = true;
    PaletteBlock = DMalloc(static_cast<int>(pc::kPaletteBytes));
  }
  // Without DOS memory for the table the palette stays as it is.
  if (PaletteBlock == 0) return;
  std::memcpy(pc::Linear(PaletteBlock, pc::kPaletteBytes), table, pc::kPaletteBytes);
  RegisterSet regs{};
  RegisterSet out{};
  SegmentSet segs{};
  regs.eax = 0x1012;
  regs.ebx = 0;
  regs.ecx = 256;
  regs.edx = PaletteBlock % 16;
  segs.es = static_cast<uint16_t>(PaletteBlock / 16);
  int86x(0x10, &regs, &out, &segs);
}

void SetGraphicsMode() {
  RegisterSet regs{};
  regs.eax = 0x0013;
  int86(0x10, &regs, &regs);
  uint8_t grey[pc::kPaletteBytes];
  for (int i = 0; i < 256; ++i) std::memset(grey + 3 * i, i / 4, 3);
  LoadPalette(grey);
}

void RestoreTextMode() {
  RegisterSet regs{};
  regs.eax = 0x0003;
  int86(0x10, &regs, &regs);
}
