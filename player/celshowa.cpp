/*
 * Decodes one frame of a loaded animation into display memory. After the retrace wait it walks the
 * records from the frame's start, checks each one against the bytes left before touching the
 * screen, and stops at a frame end or the show's end. celshow's loop moves on by the returned word
 * count, so that count must include every record and the end tag.
 */
#include "player/celshowa.h"

#include <cstring>

#include "platform/pc/pc.h"
#include "player/display_mode.h"

namespace {

// pixel pairs of the screen, as a record's position counts them
constexpr uint32_t kScreenWords = pc::kScreenBytes / 2;

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void WaitForRetrace() {
  // Spins until bit 3 of the VGA input status port is set; when it is set already, it returns at
  // once.
  while (!(pc::inp(0x3DA) & 0x08)) {
  }
}

}  // namespace

int32_t AnimateFrame(const uint8_t* frame, size_t remaining) {
  WaitForRetrace();
  uint8_t* screen = pc::Linear(pc::kDisplayMemory, pc::kScreenBytes);
  const uint8_t* p = frame;
  size_t left = remaining;
  uint32_t count = 0;  // bytes of the records handled in this call
  for (;;) {
    if (left < 2) return -1;  // the data ends inside a record: damaged
    const uint16_t tag = Word(p);
    if (tag == AnimWord) {
      if (left < 6) return -1;
      const uint32_t position = Word(p + 2);
      // A position off the screen stores nothing, but the record's six bytes are still passed
      // over.
      if (position < kScreenWords) std::memcpy(screen + 2 * position, p + 4, 2);
      p += 6, left -= 6, count += 6;
    } else if (tag == AnimRun) {
      if (left < 6) return -1;
      const uint32_t position = Word(p + 2);
      const uint32_t words = Word(p + 4);
      const size_t size = 6 + 2 * size_t{words};
      if (left < size) return -1;
      // Pairs beyond the last one of the screen are not stored.
      if (position < kScreenWords) {
        // Example: position 31998 with 5 words stores 2 pairs, while size still skips all 5, so
        // the next record is found.
        const uint32_t shown = words < kScreenWords - position ? words : kScreenWords - position;
        std::memmove(screen + 2 * position, p + 6, 2 * size_t{shown});
      }
      p += size, left -= size, count += static_cast<uint32_t>(size);
    } else if (tag == AnimFull) {
      if (left < 2 + pc::kScreenBytes) return -1;
      std::memcpy(screen, p + 2, pc::kScreenBytes);
      p += 2 + pc::kScreenBytes, left -= 2 + pc::kScreenBytes, count += 2 + pc::kScreenBytes;
    } else if (tag == AnimPalette) {
      if (left < 2 + pc::kPaletteBytes) return -1;
      LoadPalette(p + 2);
      p += 2 + pc::kPaletteBytes, left -= 2 + pc::kPaletteBytes, count += 2 + pc::kPaletteBytes;
    } else if (tag == AnimEnd) {
      return -2;
    } else if (tag == AnimEndFrame) {
      // The word count includes this two-byte tag: one AnimWord and then AnimEndFrame gives (6 +
      // 2) / 2 = 4, and the caller steps 8 bytes.
      return static_cast<int32_t>((count + 2) / 2);
    } else {
      return -1;
    }
  }
}
