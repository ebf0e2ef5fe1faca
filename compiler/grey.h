// Grey levels: one byte per pixel, a multiple of 4 from 0 to 252.
#pragma once

#include "compiler/image.h"

// Turns Width * Height pixels of red, green, blue into one grey byte each, in
// place from the start of Data: the largest component with its two low bits cleared.
void ConvertImage(Image* image);
