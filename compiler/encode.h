// The frame difference encoder.
#pragma once

#include <cstddef>

#include "compiler/image.h"

// Writes, through MyWrite, the change records (AnimWord, AnimRun) that turn the
// previous grey image into the new one, ignoring changes of grey no larger than
// diffmin. The frame's AnimEndFrame is the caller's.
void EncodeCell(int handle, const Image* previous, const Image* current, size_t cellSize, size_t cellWords,
                unsigned diffmin);
