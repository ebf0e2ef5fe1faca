// Which way up a picture is shown: a mirror image or not, then a number of
// quarter turns clockwise. Cameras store a picture as the sensor saw it and
// say how to turn it (a JPEG's, PNG's, WebP's or TIFF's EXIF Orientation, a
// video's display matrix); the user may turn it further (--rotate, --flip).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "import/fit.h"

namespace importer {

struct Orientation {
  bool mirror = false;  // left and right swapped first
  int turns = 0;        // then turned clockwise this many quarter turns, 0 to 3

  bool Identity() const { return !mirror && turns == 0; }
  // Whether width and height change places.
  bool Sideways() const { return turns % 2 == 1; }
  bool operator==(const Orientation&) const = default;
};

// What EXIF Orientation 1 to 8 asks for to show the picture upright (1, or
// any value out of range, asks for nothing).
Orientation FromExif(int orientation);

// What a video's display matrix (nine 16.16 and 2.30 fixed-point numbers, as
// libavutil's display.h reads them) asks for: the nearest quarter turn.
Orientation FromDisplayMatrix(const int32_t matrix[9]);

// first, then second.
Orientation Then(Orientation first, Orientation second);

// The EXIF Orientation of a picture file open on fd (JPEG, PNG, WebP, TIFF),
// read with libexif; 1 when the file says nothing. The file's offset is not moved.
int ReadExifOrientation(int fd);

// Turns a picture of width x height pixels of bytes each (rows stride bytes
// apart) as orientation says, onto out (rows outStride bytes apart), where it
// stands with its width and height swapped if the turn is sideways.
void OrientInto(const uint8_t* from, int width, int height, size_t stride, int bytes, Orientation orientation,
                uint8_t* out, size_t outStride);

// The part of a stored picture of width x height that shows as the part
// shown of the picture turned as orientation says.
fit::Rect StoredRect(const fit::Rect& shown, Orientation orientation, int width, int height);

}  // namespace importer
