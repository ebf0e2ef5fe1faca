// The animation-record builder moved to tests/support/anim_builder.h; this
// name stays for tests written before the move.
#pragma once

#include "tests/support/anim_builder.h"
