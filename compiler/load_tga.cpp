// Placeholder until the TGA reader lands: refuses every file as of no known type.
#include "compiler/codes.h"
#include "compiler/load.h"

int ReadTGA(const char*, ImagePtr*) { return code::kBadImageType; }
