// The CRC-32 of the block of facts, by zlib.
#include <zlib.h>

#include "show/facts.h"

namespace show::facts {

uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t length) {
  return static_cast<uint32_t>(crc32_z(crc, bytes, length));
}

}  // namespace show::facts
