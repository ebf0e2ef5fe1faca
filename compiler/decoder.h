// The GIF LZW decoder: turns the image data sub-blocks of a GIF file into
// lines of pixel values and hands each finished line to a line sink.
// The code table, the bit reader and the block buffer are module state:
// one decode runs at a time.
#pragma once

#include <cstdint>

#include "compiler/reader.h"

// A line sink: gets count pixel values of one row and returns the number of
// bytes that one row of the destination occupies, which the decoder adds up
// to count rows. The count is 32 bits wide so that a row of a picture wider
// than 10922 pixels (more than 32767 bytes of RGB) is still counted right.
using LineSink = int32_t (*)(const uint8_t* line, uint16_t width, uint8_t* destination, uint16_t count, uint16_t row);

// The input reads -1 past its end, as the GIF reader's does.

// Sets up the code table for a stream whose LZW minimum code size is size (2 to 9).
int InitDecoder(int size);

// The next code of the stream (0 to 4095), or -1 when the file ends before it is complete.
int GetNextCode(ReaderInput& in);

// Decodes one image's data from the input's current position (its LZW minimum
// code size byte) up to the end-of-information code, delivering lines of
// line_length values to sink. Returns 0, or 206 (no line buffer), 209 (the
// file ends inside the data) or 215 (a bad minimum code size, or a corrupt
// code chain longer than the string stack).
int decoder(ReaderInput& in, uint16_t width, uint8_t* destination, uint16_t line_length, LineSink sink);
