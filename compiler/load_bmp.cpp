// Placeholder until the BMP reader lands: refuses every file as of no known type.
#include "compiler/codes.h"
#include "compiler/load.h"

int ReadBMP(const char*, ImagePtr*) { return code::kBadImageType; }
