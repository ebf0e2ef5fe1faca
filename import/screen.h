// The screen's pixels as celimport's pictures count them, apart from the
// scaler (picture.h) and its libav headers: the palette and the colour
// frames, which the studio compiles too, need nothing more of it.
#pragma once

#include "import/fit.h"

namespace importer {

inline constexpr int kScreenPixels = fit::kScreenWidth * fit::kScreenHeight;

}  // namespace importer
