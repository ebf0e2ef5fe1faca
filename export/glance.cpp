/*
 * Keeps the pixel pairs each frame changed in at most kBins bins, which halve their resolution as
 * a show grows, and turns them into a sparkline of block characters; it also formats show times
 * and draws 8x8 font text into RGB pixels. Glance checks celinfo's picture options as each is
 * given, keeps each described file's facts through Add, and makes the sheet and the plot once
 * through Write. Options must come before Add, which keeps nothing while no picture is wanted. One
 * Missing call stops both pictures.
 */
#include "export/glance.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "export/output.h"
#include "export/plot.h"
#include "export/sheet.h"
#include "platform/dos/console.h"
#include "platform/pc/font8x8.h"

namespace cel {

// A new bin starts whenever frames_ is a multiple of per_bin_. Example: 4096 frames at one a bin
// fill every bin. Frame 4096 merges them into 2048 bins of two, is a multiple of 2 and so opens
// bin 2048. Frame 4097 only raises that bin.
void ChangeSeries::Add(int64_t pairs) {
  if (frames_ % per_bin_ == 0) {
    if (most_.size() == kBins) {
      // full: every two bins become one of twice the frames
      for (size_t i = 0; i < kBins / 2; ++i) most_[i] = std::max(most_[2 * i], most_[2 * i + 1]);
      most_.resize(kBins / 2);
      per_bin_ *= 2;
    }
  }
  // This is checked again because per_bin_ may have just doubled. After a merge, frames_ is kBins
  // times the old width, so it opens a new bin.
  if (frames_ % per_bin_ == 0)
    most_.push_back(pairs);
  else
    most_.back() = std::max(most_.back(), pairs);
  ++frames_;
}

int64_t ChangeSeries::Peak() const { return most_.empty() ? 0 : *std::max_element(most_.begin(), most_.end()); }

int64_t ChangeSeries::MostIn(int64_t first, int64_t end) const {
  int64_t most = 0;
  // The bins read run from first/per_bin_ to (end-1)/per_bin_, capped at the last bin. With
  // per_bin_ 2, frames 3 to 6 read bins 1 and 2. An empty series gives last_bin -1 and a result of
  // 0.
  const int64_t last_bin = std::min<int64_t>((end - 1) / per_bin_, static_cast<int64_t>(most_.size()) - 1);
  for (int64_t b = std::max<int64_t>(first, 0) / per_bin_; b <= last_bin; ++b) most = std::max(most, most_[b]);
  return most;
}

std::string Sparkline(const ChangeSeries& changes, int columns) {
  // These are eight heights from lowest to full, each several UTF-8 bytes, so the line's size in
  // bytes is not its column count.
  static const char* const kBlocks[] = {"\u2581", "\u2582", "\u2583", "\u2584", "\u2585", "\u2586", "\u2587", "\u2588"};
  const int64_t frames = changes.frames();
  const int64_t peak = changes.Peak();
  std::string line;
  if (frames == 0 || columns <= 0) return line;
  for (int c = 0; c < columns; ++c) {
    // the frames of this column's stretch of the show; a show shorter than the
    // line gives each frame as many columns as its time takes
    const int64_t first = frames * c / columns;
    // Example: 3 frames over 6 columns give columns 0 and 1 frames 0 to 1, and column 2 frames 1
    // to 2.
    const int64_t end = std::max(frames * (c + 1) / columns, first + 1);
    const int64_t most = changes.MostIn(first, end);
    if (most == 0 || peak == 0) {
      line += ' ';
    } else {
      // 1 to 8 eighths of the peak, rounded up: any change shows
      const int64_t level = (most * 8 + peak - 1) / peak;
      line += kBlocks[std::clamp<int64_t>(level, 1, 8) - 1];
    }
  }
  return line;
}

int64_t ShowPace(const std::vector<ShowFacts>&, int64_t speed_option) { return speed_option; }

std::string ClockText(double ms) {
  // The time is rounded to a whole millisecond first, so 59999.6 is told as 1:00.000, not 59.999
  // s.
  const int64_t total = static_cast<int64_t>(ms + 0.5);
  char text[40];
  if (total < 60000) {
    std::snprintf(text, sizeof text, "%d.%03d s", static_cast<int>(total / 1000), static_cast<int>(total % 1000));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02d.%03d", static_cast<long long>(total / 60000),
                  static_cast<int>(total / 1000 % 60), static_cast<int>(total % 1000));
  }
  return text;
}

void DrawText(uint8_t* rgb, int width, int height, int left, int top, const std::string& text, const uint8_t colour[3],
              int scale, size_t max_chars) {
  std::string shown = text;
  if (shown.size() > max_chars) {
    // With max_chars 5, abcdefg becomes ab...; below 3 only dots remain.
    shown.resize(max_chars >= 3 ? max_chars - 3 : 0);
    shown.append(std::min<size_t>(max_chars, 3), '.');
  }
  for (size_t i = 0; i < shown.size(); ++i) {
    const uint8_t* glyph = pc::kFont8x8[static_cast<uint8_t>(shown[i])];
    for (int row = 0; row < 8 * scale; ++row) {
      const int y = top + row;
      if (y < 0 || y >= height) continue;
      for (int col = 0; col < 8 * scale; ++col) {
        const int x = left + static_cast<int>(i) * 8 * scale + col;
        if (x < 0 || x >= width) continue;
        // Each font pixel, bit 0x80 leftmost, repeats as a scale by scale block. Only set bits are
        // written, so the picture shows through.
        if (glyph[row / scale] & (0x80 >> (col / scale))) std::memcpy(&rgb[(size_t(y) * width + x) * 3], colour, 3);
      }
    }
  }
}

namespace {

bool Lacks(const char* option, const char* name) {
  if (*name) return false;
  std::fprintf(stderr, "celinfo: %s needs a file name\n", option);
  return true;
}

}  // namespace

bool Glance::Sheet(const char* name) {
  if (Lacks("--sheet", name)) return false;
  sheet_ = name;
  return true;
}

bool Glance::Grid(const char* text) {
  // digits, an x, digits: nothing else
  int numbers[2] = {0, 0};
  const char* p = text;
  bool ok = true;
  for (int i = 0; i < 2 && ok; ++i) {
    if (i == 1) {
      ok = *p == 'x' || *p == 'X';
      if (ok) ++p;
    }
    const char* digits = p;
    // At most three digits are read, so 0004x4 stops before the fourth digit and fails for want of
    // the x. On failure the grid keeps its earlier size.
    while (ok && std::isdigit(static_cast<unsigned char>(*p)) && p - digits < 3)
      numbers[i] = numbers[i] * 10 + (*p++ - '0');
    ok = ok && p > digits && numbers[i] >= 1 && numbers[i] <= 16;
  }
  if (!ok || *p != '\0') {
    std::fprintf(stderr, "celinfo: --sheet-grid %s: give columns and rows as COLSxROWS, 1 to 16 each (4x4)\n",
                 dos::Printable(text).c_str());
    return false;
  }
  columns_ = numbers[0];
  rows_ = numbers[1];
  return true;
}

bool Glance::Plot(const char* name) {
  if (Lacks("--plot", name)) return false;
  PlotFormat format;
  if (!PlotFormatOf(name, &format)) {
    std::fprintf(stderr, "celinfo: --plot %s: the name ends in .svg or .png\n", dos::Printable(name).c_str());
    return false;
  }
  plot_ = name;
  return true;
}

void Glance::Add(const std::string& name, size_t bytes, const Census& census, const ChangeSeries& changes) {
  // Facts are kept only once an option asks for a picture.
  if (!wanted()) return;
  shows_.push_back(ShowFacts{name, bytes, census, changes});
}

namespace {

// Makes the output's bytes (false with why) and puts them under the name, as every output of ours is put.
template <class Make>
bool Output(const std::string& name, bool overwrite, Make make) {
  std::string why;
  OutputFile out;
  std::string bytes;
  // the name is looked at first: a refusal costs no drawing
  if (!out.Open(name, overwrite, &why) || !make(&bytes, &why) || !out.Write(bytes.data(), bytes.size()) ||
      !out.Commit(&why)) {
    // A step that sets no reason, such as Write, is described by errno.
    if (why.empty()) why = std::strerror(errno);
    std::fprintf(stderr, "celinfo: %s: %s\n", dos::Printable(name).c_str(), why.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool Glance::Write(int64_t speed_ms) {
  if (!wanted()) return true;
  if (missing_ || shows_.empty()) {
    std::fprintf(stderr, "celinfo: a file could not be read, so no sheet or plot of the show was made\n");
    return false;
  }
  const int64_t pace = ShowPace(shows_, speed_ms);
  bool ok = true;
  if (!sheet_.empty()) {
    // With &=, the plot is still tried after a failed sheet, and the result is false if either
    // output failed.
    ok &= Output(sheet_, overwrite_, [&](std::string* bytes, std::string* why) {
      return SheetPng(shows_, pace, columns_, rows_, bytes, why);
    });
  }
  if (!plot_.empty()) {
    PlotFormat format = PlotFormat::kSvg;
    // The result is ignored because Plot accepted only a name with a known extension.
    PlotFormatOf(plot_, &format);
    ok &= Output(plot_, overwrite_,
                 [&](std::string* bytes, std::string* why) { return ChangePlot(shows_, pace, format, bytes, why); });
  }
  return ok;
}

}  // namespace cel
