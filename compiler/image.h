// The Image record: a picture of 24-bit pixels (red, green, blue), rows from
// the top, and the file type of a cell told by its extension.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/dos/memory.h"

struct Image {
  uint16_t Width = 0;
  uint16_t Height = 0;
  dos::Buffer Data;  // Width * Height * 3 bytes, owned by the record
};
using ImagePtr = std::unique_ptr<Image>;

// File type numbers, by which ReadImage picks the reader from its table.
enum FileType : int {
  kTypeIPI = 0,
  kTypeTGA = 1,
  kTypeBMP = 2,
  kTypeIMG = 3,
  kTypeGIF = 4,
  kTypePCX = 5,
  kTypeUnknown = 6,
  kTypePNG = 7,
  kTypeJPEG = 8,
};

// A record without a buffer; null when it can't be had.
ImagePtr NewImageRecord();
// A record with an uninitialised buffer of width * height * 3 bytes; null on failure.
ImagePtr CreateImage(uint16_t width, uint16_t height);
// Releases the buffer and the record and leaves the caller's pointer null.
void DestroyImage(ImagePtr* image);
// The file type of a name, by its last four characters (five for .JPEG).
FileType GetFileType(const char* name);
