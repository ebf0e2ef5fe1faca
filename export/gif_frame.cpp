// The frame coder of the GIF writer (export/gif_writer.cpp).
#include "export/gif_frame.h"

#include <algorithm>

namespace cel::gif {

namespace {

// The unchanged pixels of a frame settled before it is coded, row by row: a
// run of unchanged pixels of one colour next to a changed pixel of that
// colour keeps its colour (the run of that colour goes on, as where a bar
// moves by less than its width); every other unchanged pixel is the
// transparent index. Where the coder would choose pixel by pixel, it looks
// only a few pixels ahead and leaves such runs broken; on a still textured
// backdrop the long runs of the transparent index code best.
void Settle(std::vector<uint8_t>* pixels, const std::vector<uint8_t>& keep, int transparent, int width) {
  uint8_t* px = pixels->data();
  const uint8_t t = static_cast<uint8_t>(transparent);
  for (size_t row = 0; row < pixels->size(); row += size_t(width)) {
    const size_t end = row + size_t(width);
    for (size_t i = row; i < end;) {
      if (!keep[i]) {
        ++i;
        continue;
      }
      size_t e = i;
      while (e < end && keep[e] && px[e] == px[i]) ++e;
      const bool joins = (i > row && !keep[i - 1] && px[i - 1] == px[i]) || (e < end && !keep[e] && px[e] == px[i]);
      if (!joins) std::fill(px + i, px + e, t);
      i = e;
    }
  }
}

// The rows of a rectangle `height` high in interlaced order (every 8th
// from 0, every 8th from 4, every 4th from 2, every 2nd from 1).
std::vector<uint8_t> Interlace(const std::vector<uint8_t>& rows, int width, int height) {
  std::vector<uint8_t> out(rows.size());
  if (rows.empty()) return out;
  static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
  size_t at = 0;
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = kStart[pass]; y < height; y += kStep[pass]) {
      std::copy_n(&rows[size_t(y) * width], width, &out[at]);
      at += size_t(width);
    }
  }
  return out;
}

void Done(Job* job) {
  job->pixels = {};
  job->keep = {};
}

}  // namespace

// Codes the image in the order of rows, with the table and the way of the
// unchanged pixels that the job asks for; a probe tries every order with
// every way of a full table (the first way alone where the table never
// fills: they code alike), then the other way of the unchanged pixels with
// the best of those, and keeps the smallest.
void CodeFrame(LzwCoder& coder, Job* job) {
  const Rect& r = job->rect;
  std::vector<uint8_t> settled;  // the pixels settled, once wanted
  const std::vector<uint8_t> none;
  bool filled = false;  // the table filled in some way tried
  auto code = [&](bool interlaced, FullTable full, bool settle, std::vector<uint8_t>* out) {
    settle = settle && !job->keep.empty();
    if (settle && settled.empty()) {
      settled = job->pixels;
      Settle(&settled, job->keep, job->transparent, r.width);
    }
    const std::vector<uint8_t>& pixels = settle ? settled : job->pixels;
    const std::vector<uint8_t>& keep = settle ? none : job->keep;
    if (interlaced)
      coder.Code(Interlace(pixels, r.width, r.height), Interlace(keep, r.width, r.height), job->transparent,
                 job->min_bits, full, out);
    else
      coder.Code(pixels, keep, job->transparent, job->min_bits, full, out);
    filled = filled || coder.Filled();
  };
  code(job->interlaced, job->full, job->settled, &job->code);
  if (!job->probe) return Done(job);
  std::vector<uint8_t> other;
  const auto take = [&](bool interlaced, FullTable full, bool settle) {
    other.clear();
    code(interlaced, full, settle, &other);
    if (other.size() >= job->code.size()) return;
    job->code.swap(other);
    job->interlaced = interlaced;
    job->full = full;
    job->settled = settle;
  };
  const bool first_order = job->interlaced;
  const FullTable first = job->full;
  const bool settle = job->settled;
  for (bool interlaced : {first_order, !first_order}) {
    for (FullTable full : {FullTable::kClearSlowly, FullTable::kClearQuickly, FullTable::kKeep}) {
      if ((interlaced != first_order || full != first) && (filled || full == first)) take(interlaced, full, settle);
    }
  }
  if (!job->keep.empty()) take(job->interlaced, job->full, !job->settled);
  Done(job);
}

}  // namespace cel::gif
