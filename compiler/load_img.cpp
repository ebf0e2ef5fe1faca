// Placeholder until the IMG reader lands: refuses every file as of no known type.
#include "compiler/codes.h"
#include "compiler/load.h"

int ReadIMG(const char*, ImagePtr*) { return code::kBadImageType; }
