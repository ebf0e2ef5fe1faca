/*
 * Creates and frees Image records and tells a file's type from its name. CreateImage builds on
 * NewImageRecord and gives the record a buffer of three bytes a pixel. GetFileType compares the
 * name's last four characters, ignoring case, with a table of extensions, and checks five
 * characters for .JPEG.
 */
#include "compiler/image.h"

#include <cstring>
#include <new>
#include <strings.h>

ImagePtr NewImageRecord() { return ImagePtr(new (std::nothrow) Image); }

ImagePtr CreateImage(uint16_t width, uint16_t height) {
  ImagePtr image = NewImageRecord();
  if (!image) return nullptr;
  // Widened to size_t before multiplying: 640 by 480 gives 921600 bytes.
  image->Data = dos::MallocBuffer(size_t{width} * height * 3);
  // Returning null lets the unique_ptr free the record, and Width and Height are only set once the
  // buffer exists.
  if (!image->Data) return nullptr;
  image->Width = width;
  image->Height = height;
  return image;
}

void DestroyImage(ImagePtr* image) { image->reset(); }

FileType GetFileType(const char* name) {
  size_t length = std::strlen(name);
  // The shortest name with a type is one character and a four-character extension, such as
  // "A.GIF"; ".GIF" alone is unknown.
  if (length < 5) return kTypeUnknown;
  const char* tail = name + length - 4;
  struct Ext {
    const char* text;
    FileType type;
  };
  static constexpr Ext kExtensions[] = {
      {".IMG", kTypeIMG}, {".GIF", kTypeGIF}, {".TGA", kTypeTGA}, {".BMP", kTypeBMP},
      {".IPI", kTypeIPI}, {".PCX", kTypePCX}, {".PNG", kTypePNG}, {".JPG", kTypeJPEG},
  };
  for (const Ext& ext : kExtensions)
    if (strcasecmp(tail, ext.text) == 0) return ext.type;
  // The length test keeps tail - 1 inside the name: "A.JPEG" is the shortest match.
  if (length >= 6 && strcasecmp(tail - 1, ".JPEG") == 0) return kTypeJPEG;
  return kTypeUnknown;
}
