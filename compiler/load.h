// ReadImage and the readers. Each returns 0 and replaces the caller's
// picture, or returns a status code and leaves the caller's Image untouched.
#pragma once

#include <cstdint>
#include <span>

#include "compiler/image.h"

int ReadImage(const char* name, ImagePtr* image);

int ReadIPI(const char* name, ImagePtr* image);
int ReadTGA(const char* name, ImagePtr* image);
int ReadBMP(const char* name, ImagePtr* image);
int ReadIMG(const char* name, ImagePtr* image);
int ReadGIF(const char* name, ImagePtr* image);
int ReadPCX(const char* name, ImagePtr* image);
int ReadPNG(const char* name, ImagePtr* image);
int ReadJPEG(const char* name, ImagePtr* image);

// The reader of the file type on bytes in memory, taken as the whole file:
// the same codes and the same effect on the caller's Image as reading a file
// that holds them (202 for a type without a reader).
int ReadImageData(FileType type, std::span<const uint8_t> bytes, ImagePtr* image);
