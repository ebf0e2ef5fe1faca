// Placeholder until the PCX reader lands: refuses every file as of no known type.
#include "compiler/codes.h"
#include "compiler/load.h"

int ReadPCX(const char*, ImagePtr*) { return code::kBadImageType; }
