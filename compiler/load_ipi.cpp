// Placeholder until the IPI reader lands: refuses every file as of no known type.
#include "compiler/codes.h"
#include "compiler/load.h"

int ReadIPI(const char*, ImagePtr*) { return code::kBadImageType; }
