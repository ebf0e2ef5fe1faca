// The reader of the block of facts on any bytes, taken as the end of a show:
// nothing is read outside them, and a block it names lies in them, at their end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "show/facts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // an exact copy, so that any read past its end is caught
  const std::vector<uint8_t> file(data, data + size);
  facts::ShowFacts found;
  const facts::Reading r = facts::Read(file, &found);
  if (r.bytes != 0 && (r.bytes > size || r.offset != size - r.bytes)) std::abort();
  if (r.found == facts::Found::kIntact && r.bytes == 0) std::abort();
  return 0;
}
