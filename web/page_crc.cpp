// The CRC-32 of the block of facts in the browser: Debian's pako, which every
// module's loader holds (web/crc32.cmake), as zlib is not built for the
// browser. The facts are read and written in one go, so it must be had at
// once, not from one of the browser's streams.
#include <emscripten.h>

#include "show/facts.h"

// JavaScript inside, laid out by hand
// clang-format off
EM_JS(uint32_t, page_crc32, (uint32_t crc, const uint8_t* bytes, size_t length), {
  return pageCrc32(crc, HEAPU8, length, bytes) >>> 0;
});
// clang-format on

namespace show::facts {

uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t length) { return page_crc32(crc, bytes, length); }

}  // namespace show::facts
