// A show at a glance: the pixel pairs each frame changed, kept for pictures of
// them (celinfo's sparkline, its change plot and its contact sheet), and the
// outputs that celinfo writes of a show besides its description.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "export/show.h"

namespace cel {

// The pixel pairs that each frame changed, in bins of whole frames: one frame
// a bin up to kBins frames; beyond that, neighbouring bins are merged, each
// then holding twice the frames, so that a show of any length costs the
// same. A bin keeps the most pairs that one of its frames changed, the peaks
// being what make a show heavy.
class ChangeSeries : public show::ChangeCounter {
 public:
  static constexpr size_t kBins = 4096;
  void Add(int64_t pairs) override;
  int64_t frames() const { return frames_; }
  int64_t per_bin() const { return per_bin_; }
  const std::vector<int64_t>& most() const { return most_; }
  int64_t Peak() const;
  // The most pairs that a frame from first to end (from 0, end not included)
  // changed, to a bin's precision: each bin that holds one of them counts.
  int64_t MostIn(int64_t first, int64_t end) const;

 private:
  std::vector<int64_t> most_;
  int64_t per_bin_ = 1;
  int64_t frames_ = 0;
};

// The changes of a show as one line of block characters, columns wide: each
// column the most pairs that a frame of its stretch of the show changed, to
// eight heights of the show's peak (a frame that changed nothing is blank).
std::string Sparkline(const ChangeSeries& changes, int columns = 60);

// What celinfo learnt of one file (of the segments of one show, in order).
struct ShowFacts {
  std::string name;
  size_t bytes = 0;
  Census census;
  ChangeSeries changes;
};

// The pace (celshow's delay after each frame, in ms) at which the times of
// the show are told: the speed given on the command line (0 when none is),
// until a show carries its own.
int64_t ShowPace(const std::vector<ShowFacts>& shows, int64_t speed_option);

// A time from the start of the show as a label says it: "1.234 s", or
// "1:02.345" from a minute on.
std::string ClockText(double ms);

// The screen's 8x8 font, drawn into RGB pixels of a picture width wide: the
// text from left, top (scale times as large), clipped to the picture and to
// max_chars characters (the last three then dots). Bytes outside printable
// ASCII are drawn as the code page's characters of the same number.
void DrawText(uint8_t* rgb, int width, int height, int left, int top, const std::string& text, const uint8_t colour[3],
              int scale = 1, size_t max_chars = SIZE_MAX);

// The sheet and the plot that celinfo was asked for, and its -y.
class Glance {
 public:
  // The options, each checked at once: false when it is wrong (said on standard error).
  bool Sheet(const char* name);
  bool Grid(const char* text);  // COLSxROWS, 1 to 16 each
  bool Plot(const char* name);  // .svg or .png
  void Overwrite() { overwrite_ = true; }
  bool wanted() const { return !sheet_.empty() || !plot_.empty(); }
  // A file described: its facts are kept for the pictures when there are any to make.
  void Add(const std::string& name, size_t bytes, const Census& census, const ChangeSeries& changes);
  // A file that could not be read: the show is not whole, so no picture is made of it.
  void Missing() { missing_ = true; }
  // Writes what was asked for, of every file given as one show at speed_ms;
  // false when something was not written (said on standard error).
  bool Write(int64_t speed_ms);

 private:
  std::string sheet_, plot_;
  int columns_ = 4, rows_ = 4;
  bool overwrite_ = false;
  bool missing_ = false;
  std::vector<ShowFacts> shows_;
};

}  // namespace cel
