// One GIF frame's image data coded (the writer's frames are coded on its
// worker threads, each by this alone): the changed rectangle's pixels, in
// the order of rows, with the way of a full LZW table and of the unchanged
// pixels that the frame asks for, or, for a probe, with whichever of them
// codes smallest.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "export/gif_lzw.h"

namespace cel::gif {

struct Rect {
  int left = 0, top = 0, width = 0, height = 0;
};

using Palette = std::array<uint32_t, 256>;  // 0xRRGGBB by index

// One frame as it goes into the file: cut and marked, then coded.
struct Job {
  Rect rect;
  std::vector<uint8_t> pixels, keep;  // keep: may be written as the transparent index
  int transparent = -1;
  int min_bits = 8;
  int64_t delay = 0;
  bool local = false;  // brings its own table (palette)
  Palette palette{};
  // The order of the rows changes which runs of pixels the coder meets
  // together, so either may be the smaller; so may any way of a full
  // table. Every few frames a probe is coded in each; the frames after it
  // take what won, as soon as its result is certain to be known whatever the
  // number of threads. A small frame is a probe of its own (it costs little
  // to code it every way), whose result serves it alone.
  int64_t index = 0;  // the frame's number in the file
  bool probe = false;
  bool guides = false;  // a probe whose way the frames after it take
  bool interlaced = false;
  FullTable full = FullTable::kClearSlowly;  // what becomes of a full LZW table
  bool settled = false;                      // the unchanged pixels settled before coding (Settle)
  std::vector<uint8_t> code;                 // the LZW sub-blocks
  bool done = false;
};

// Codes the job's image into job->code (a probe: and says what won in it),
// and lets its pixels go.
void CodeFrame(LzwCoder& coder, Job* job);

}  // namespace cel::gif
