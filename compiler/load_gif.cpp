// Placeholder until the GIF reader lands: refuses every file as of no known type.
#include "compiler/codes.h"
#include "compiler/load.h"

int ReadGIF(const char*, ImagePtr*) { return code::kBadImageType; }
