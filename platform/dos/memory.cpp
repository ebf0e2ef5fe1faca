/*
 * Malloc turns down zero and oversized requests before calling malloc.
 */
#include "platform/dos/memory.h"

namespace dos {

void* Malloc(size_t size) {
  if (size == 0 || size > kMaxBlock) return nullptr;
  return std::malloc(size);
}

}  // namespace dos
