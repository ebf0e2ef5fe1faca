// The frame decoder: puts one frame of a loaded animation file on the screen.
#pragma once

#include <cstddef>
#include <cstdint>

#include "show/records.h"  // the record tags of the animation file

// Waits for the vertical retrace, then applies the records from frame on to
// display memory. Returns the frame's length in 16-bit words with its
// AnimEndFrame (at least 1), -2 at AnimEnd, -1 for an unknown tag or for a
// record that the remaining bytes of the loaded data cannot hold. Never reads
// more than remaining bytes from frame, and never stores outside the 64000-byte
// screen: the part of a record that lies beyond the last pixel pair is dropped.
int32_t AnimateFrame(const uint8_t* frame, size_t remaining);
