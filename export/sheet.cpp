#include "export/sheet.h"

#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "export/formats.h"
#include "platform/dos/console.h"
#include "platform/pc/retrace_rate.h"

namespace cel {
namespace {

constexpr int kMargin = 12;
constexpr int kGap = 8;
constexpr int kLabel = 14;       // the band under a cell that holds its label
constexpr int kHeaderScale = 2;  // the header's letters, twice the font's size
constexpr uint8_t kBackground[3] = {24, 24, 28};
constexpr uint8_t kEmptyCell[3] = {44, 44, 50};
constexpr uint8_t kText[3] = {220, 220, 220};
constexpr uint8_t kDamageText[3] = {255, 110, 110};
constexpr uint8_t kHeaderText[3] = {255, 255, 255};

// A name as the 8x8 font can draw it: printable ASCII stays, and every other
// character (of a name made printable first) is a question mark.
std::string FontText(const std::string& name) {
  std::string out;
  const std::string printable = dos::Printable(name);
  for (size_t i = 0; i < printable.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(printable[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    out += '?';
    while (i + 1 < printable.size() && (static_cast<unsigned char>(printable[i + 1]) & 0xC0) == 0x80) ++i;
  }
  return out;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
}

// Which frame of the show each picture that the playback gives is: the frames
// of each segment, and after a damaged segment's frames the part of the frame
// that its damage cut short (celshow draws it before it stops), when some
// whole frame came before it.
struct Shown {
  int64_t frame;  // from 1, across the segments
  bool damaged;
};
// The frame of the picture at index (from 0).
Shown ShownAt(const std::vector<ShowFacts>& shows, int64_t index) {
  int64_t whole = 0, seen = 0;
  for (const ShowFacts& s : shows) {
    if (index >= seen && index < seen + s.census.frames) return {whole + (index - seen) + 1, false};
    seen += s.census.frames;
    whole += s.census.frames;
    if (!s.census.intact && whole > 0) {
      if (index == seen) return {whole + 1, true};
      ++seen;
    }
  }
  return {index + 1, false};
}
// How many pictures the playback gives.
int64_t Pictures(const std::vector<ShowFacts>& shows) {
  int64_t whole = 0, pictures = 0;
  for (const ShowFacts& s : shows) {
    whole += s.census.frames;
    pictures += s.census.frames + (!s.census.intact && whole > 0 ? 1 : 0);
  }
  return pictures;
}

void Fill(std::vector<uint8_t>& rgb, int width, int x0, int y0, int w, int h, const uint8_t colour[3]) {
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) std::memcpy(&rgb[(size_t(y) * width + x) * 3], colour, 3);
}

struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

bool EncodePng(const std::vector<uint8_t>& rgb, int width, int height, std::string* png, std::string* why) {
  std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) {
    *why = "not enough memory";
    return false;
  }
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(width);
  ihdr.height = static_cast<uint32_t>(height);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  int error = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  if (!error) error = spng_set_ihdr(ctx.get(), &ihdr);
  if (!error) error = spng_encode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  size_t size = 0;
  void* bytes = error ? nullptr : spng_get_png_buffer(ctx.get(), &size, &error);
  if (!bytes) {
    *why = std::string("PNG: ") + spng_strerror(error);
    return false;
  }
  png->assign(static_cast<const char*>(bytes), size);
  std::free(bytes);
  return true;
}

}  // namespace

bool SheetPng(const std::vector<ShowFacts>& shows, int64_t speed_ms, int columns, int rows, std::string* png,
              std::string* why) {
  // the files read as they are played, not held whole
  std::vector<std::unique_ptr<ShowBytes>> files;
  std::vector<ShowBytes*> segments;
  for (const ShowFacts& show : shows) {
    files.push_back(std::make_unique<ShowBytes>());
    if (!files.back()->Open(show.name, why)) {
      *why = dos::Printable(show.name) + ": " + *why;
      return false;
    }
    segments.push_back(files.back().get());
  }
  // every frame a picture of its own, as celshow draws it
  auto playback = [&] {
    return shows.size() == 1
               ? std::make_unique<Playback>(segments[0], speed_ms, 1, false)
               : std::make_unique<Playback>(segments, std::vector<int64_t>(shows.size(), speed_ms), false);
  };
  // the pictures to come, known from the census: the frames are spaced before they are drawn
  const int64_t pictures = Pictures(shows);
  if (pictures == 0) {
    *why = "holds no frame; no sheet made";
    return false;
  }

  const int width = 2 * kMargin + columns * kSheetCellWidth + (columns - 1) * kGap;
  const int header = 8 * kHeaderScale;
  const int top = 2 * kMargin + header;
  const int height = top + rows * (kSheetCellHeight + kLabel) + (rows - 1) * kGap + kMargin;
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  Fill(rgb, width, 0, 0, width, height, kBackground);

  // the cells' frames, evenly spaced from the first to the last
  const int64_t cells = int64_t{columns} * rows;
  const int64_t used = std::min(cells, pictures);
  auto pick = [&](int64_t cell) { return used == 1 ? 0 : (cell * (pictures - 1) + (used - 1) / 2) / (used - 1); };
  ExportSettings at43;
  at43.aspect = true;
  Frame frame;
  Picture picture;
  int64_t periods = 0, index = 0, start = 0, cell = 0;
  // to the end of the show, whose length the header gives
  for (auto play = playback(); play->Next(&picture, &periods); ++index, start += periods) {
    if (cell >= used || index != pick(cell)) continue;
    const int x0 = kMargin + static_cast<int>(cell % columns) * (kSheetCellWidth + kGap);
    const int y0 = top + static_cast<int>(cell / columns) * (kSheetCellHeight + kLabel + kGap);
    ScaleFrame(picture, at43, &frame);
    for (int y = 0; y < frame.height; ++y) {
      uint8_t* out = &rgb[(size_t(y0 + y) * width + x0) * 3];
      for (int x = 0; x < frame.width; ++x)
        std::memcpy(out + 3 * x, &frame.rgb[3 * frame.index[size_t(y) * frame.width + x]], 3);
    }
    const Shown what = ShownAt(shows, index);
    std::string label = "frame " + std::to_string(what.frame) + "  " + ClockText(pc::PeriodsToMs(start));
    if (what.damaged) label += "  damaged";
    DrawText(rgb.data(), width, height, x0, y0 + kSheetCellHeight + (kLabel - 8) / 2, label,
             what.damaged ? kDamageText : kText, 1, kSheetCellWidth / 8);
    ++cell;
  }
  int64_t frames = 0;
  size_t bytes = 0;
  std::string names;
  for (const ShowFacts& s : shows) {
    frames += s.census.frames;
    bytes += s.bytes;
    names += (names.empty() ? "" : " + ") + BaseName(s.name);
  }
  const std::string line = FontText(names) + ": " + std::to_string(frames) + (frames == 1 ? " frame, " : " frames, ") +
                           ClockText(pc::PeriodsToMs(start)) + ", " + std::to_string(bytes) + " bytes";
  DrawText(rgb.data(), width, height, kMargin, kMargin, line, kHeaderText, kHeaderScale,
           static_cast<size_t>((width - 2 * kMargin) / (8 * kHeaderScale)));
  for (; cell < cells; ++cell) {
    const int x0 = kMargin + static_cast<int>(cell % columns) * (kSheetCellWidth + kGap);
    const int y0 = top + static_cast<int>(cell / columns) * (kSheetCellHeight + kLabel + kGap);
    Fill(rgb, width, x0, y0, kSheetCellWidth, kSheetCellHeight, kEmptyCell);
  }
  return EncodePng(rgb, width, height, png, why);
}

}  // namespace cel
