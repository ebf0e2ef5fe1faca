// The CRC-32 of the block of facts in the page: the page's own (Debian's
// pako, which the studio's page holds), as zlib is not built for the
// browser. The compile runs in one go, so it must be had at once, not from
// one of the browser's streams.
#include <emscripten.h>

#include "compiler/facts.h"

EM_JS(uint32_t, studio_crc32, (uint32_t crc, const uint8_t* bytes, size_t length), {
  return Module.studio.crc32(crc, HEAPU8, bytes, length);
});

namespace facts {

uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t length) { return studio_crc32(crc, bytes, length); }

}  // namespace facts
