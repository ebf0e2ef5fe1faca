// The frame difference encoder: the pixel pairs that changed since the
// picture before, as AnimWord records (an isolated pair) and AnimRun records
// (two or more adjacent pairs), in the order of their positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace show {

// Appends to records the change records that turn the previous picture
// (cellSize bytes, cellWords pairs) into the current one, leaving out changes
// of a pixel no larger than diffmin. Nothing when the pictures are the same.
// The frame's AnimEndFrame is the caller's.
void EncodeChanges(const uint8_t* previous, const uint8_t* current, size_t cellSize, size_t cellWords, unsigned diffmin,
                   std::vector<uint8_t>* records);

}  // namespace show
