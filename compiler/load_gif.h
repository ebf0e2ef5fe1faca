// The GIF reader's body, on a stream that is already open: ReadGIF opens the
// named file and goes on here. The fuzz target feeds memory streams this way.
#pragma once

#include <cstdio>

#include "compiler/image.h"

// Reads from the stream's current position with the given scratch record (a
// record without a buffer); the same codes and the same effect on the
// caller's Image as ReadGIF. The stream stays open.
int ReadGIFStream(FILE* file, ImagePtr scratch, ImagePtr* image);
