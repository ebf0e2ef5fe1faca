// Memory as the DOS extender's runtime gives it: malloc gives no block for a
// request of 0 bytes, and no single block is larger than the extender's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace dos {

// The largest block that one request can get (the extender's free memory).
inline constexpr size_t kMaxBlock = size_t{1} << 30;

// A block from Malloc, released with free.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t[], FreeDeleter>;

// Null for 0 bytes, for more than kMaxBlock, and when no memory is left.
void* Malloc(size_t size);
// Malloc as an owning buffer.
inline Buffer MallocBuffer(size_t size) { return Buffer(static_cast<uint8_t*>(Malloc(size))); }

}  // namespace dos
