#include "compiler/load.h"

#include "compiler/codes.h"

int ReadImage(const char* name, ImagePtr* image) {
  switch (GetFileType(name)) {
    case kTypeIPI: return ReadIPI(name, image);
    case kTypeTGA: return ReadTGA(name, image);
    case kTypeBMP: return ReadBMP(name, image);
    case kTypeIMG: return ReadIMG(name, image);
    case kTypeGIF: return ReadGIF(name, image);
    case kTypePCX: return ReadPCX(name, image);
    case kTypePNG: return ReadPNG(name, image);
    case kTypeJPEG: return ReadJPEG(name, image);
    default: return code::kBadImageType;
  }
}
