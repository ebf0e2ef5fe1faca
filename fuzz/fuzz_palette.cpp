// The colours of a colour show on any pictures: two screens of RGBA made from
// the bytes (the second the first moved by a few bytes, or the same screen
// again), counted, the palette chosen, and each screen mapped with and
// without dithering. Checked: the registers are 6-bit, and a screen mapped
// again after another gives the same indices as the first time. Kept apart from the import target, which decodes
// and scales the pictures: the palette is the same code whatever the source
// was, and choosing one costs many times the rest of an import.
#include <cstddef>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "import/palette.h"
#include "import/picture.h"

namespace {

// A screen of opaque pixels from the bytes, repeated to fill it from shift on.
void Fill(const uint8_t* data, size_t size, size_t shift, std::vector<uint8_t>* screen) {
  for (size_t i = 0, n = screen->size() / 4; i < n; ++i)
    for (int c = 0; c < 3; ++c) (*screen)[4 * i + c] = data[(3 * i + c + shift) % size];
  for (size_t i = 3; i < screen->size(); i += 4) (*screen)[i] = 255;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t pixels = static_cast<size_t>(importer::kScreenPixels);
  std::vector<uint8_t> first(pixels * 4), second(pixels * 4);
  const size_t shift = data[0] % 8;  // 0: the same picture twice
  Fill(data + 1, size - 1, 0, &first);
  Fill(data + 1, size - 1, shift, &second);

  importer::Palette palette;
  std::string why;
  if (!palette.Add(first.data(), &why) || !palette.Add(second.data(), &why)) std::abort();
  if (!palette.Choose(&why)) return 0;
  const std::array<uint8_t, 768> registers = palette.Registers();
  for (uint8_t r : registers)
    if (r > 63) std::abort();
  std::vector<uint8_t> before(pixels), between(pixels), after(pixels);
  for (importer::Dither dither : {importer::Dither::kNone, importer::Dither::kOrdered}) {
    if (!palette.Map(first.data(), dither, before.data(), &why) ||
        !palette.Map(second.data(), dither, between.data(), &why) ||
        !palette.Map(first.data(), dither, after.data(), &why))
      std::abort();
    if (before != after) std::abort();
  }
  return 0;
}
