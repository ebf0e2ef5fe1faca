// A show as celshow plays it, frame by frame, on a PC of the program's own:
// the player's own frame decoder draws each frame, the palette is the one
// celshow sets (and whatever palette records load), and each frame is held for
// the retrace periods that celshow gives it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/pc/vga.h"
#include "show/census.h"
#include "show/screen.h"
#include "show/show_bytes.h"

namespace cel {

// The screen, as celshow draws it.
inline constexpr int kWidth = show::kScreenWidth;
inline constexpr int kHeight = show::kScreenHeight;
inline constexpr size_t kPixels = show::kScreenPixels;

// A show's bytes and the facts at their end, and the census of its records,
// are the show library's (show/show_bytes.h, show/census.h).
using show::Census;
using show::CensusOfFile;
using show::CensusOfInput;
using show::CensusTaker;
using show::LoadFile;
using show::ShowBytes;
using show::StoredFacts;
using show::StoredPace;
using show::StoredPlay;
using show::TakeCensus;

// One picture on the screen: colour indices and the DAC widened to 8 bits per
// primary (pc::Widen6), as the display shows it.
struct Picture {
  std::array<uint8_t, kPixels> index;
  std::array<uint8_t, pc::kPaletteBytes> rgb;
  bool SameAs(const Picture& o) const { return index == o.index && rgb == o.rgb; }
  const uint8_t* Colour(int x, int y) const { return &rgb[3 * index[size_t(y) * kWidth + x]]; }
};

// Plays the data as celshow does with a repeat count: passes from the first
// frame to AnimEnd, each frame held for pc::PeriodsForDelay(speed) periods, and
// one period more at the end of every pass but the last (the decoder waits
// for a retrace before it meets AnimEnd, and again before the next pass's
// first frame). Consecutive frames that leave the screen as it was are merged
// into one picture that stays the longer, unless merge is false.
//
// Several files play as the segments of one show, as celshow plays them one
// after another as "FIRST", "NEXT"... "LAST": each once, the first on a fresh
// screen, every later one on the screen (and palette) that the one before
// left, with one period more at each change of segment, as between passes.
// A damaged segment ends where celshow stops it, and the next one follows.
class Playback {
 public:
  Playback(const std::vector<uint8_t>& data, int64_t speed_ms, int64_t passes, bool merge = true);
  Playback(std::vector<const std::vector<uint8_t>*> segments, int64_t speed_ms, bool merge = true);
  // Segments each at a speed of its own, as celshow is given one for each.
  Playback(std::vector<const std::vector<uint8_t>*> segments, std::vector<int64_t> speeds_ms, bool merge = true);
  // The same of shows however they are read (the caller keeps them).
  Playback(ShowBytes* show, int64_t speed_ms, int64_t passes, bool merge = true);
  Playback(std::span<ShowBytes* const> segments, std::vector<int64_t> speeds_ms, bool merge = true);

  // The next picture and the periods it stays; false at the end of the show
  // or at damage (see Damaged).
  bool Next(Picture* picture, int64_t* periods);

  // Where a pass met a record that it cannot take (an unknown tag, or a
  // record that the file ends inside): the segment (0 for a single file),
  // the byte offset of the frame that holds it and the frame's number from
  // 1. The records of that frame before the damage are drawn, as celshow
  // draws them, and the picture stays one period.
  struct Damage {
    size_t segment = 0;
    size_t frame_offset = 0;
    int64_t frame = 0;
  };
  bool Damaged() const { return !damages_.empty(); }
  const std::vector<Damage>& Damages() const { return damages_; }
  size_t DamageFrameOffset() const { return damages_.empty() ? 0 : damages_[0].frame_offset; }
  int64_t DamageFrame() const { return damages_.empty() ? 0 : damages_[0].frame; }
  // Frames that ended with AnimEndFrame in the first pass (of all segments).
  int64_t FramesSeen() const { return frames_; }
  // Where each pass (each segment, of several files) began: its segment and
  // the retrace period of the show from which its first frame is shown.
  // Whole once Next has returned false.
  struct PassStart {
    size_t segment = 0;
    int64_t period = 0;
  };
  const std::vector<PassStart>& PassStarts() const { return pass_starts_; }

 private:
  std::vector<std::unique_ptr<ShowBytes>> owned_;  // the whole files given as vectors
  std::vector<ShowBytes*> files_;
  bool segmented_;
  std::vector<int64_t> periods_;  // of each file's frames
  int64_t passes_;
  bool merge_;
  size_t segment_ = 0;
  int64_t pass_ = 0;
  size_t offset_ = 0;
  bool done_ = false;
  std::vector<Damage> damages_;
  int64_t frames_ = 0;
  int64_t frame_in_pass_ = 0;
  bool have_pending_ = false;
  Picture pending_;
  int64_t pending_periods_ = 0;
  int64_t elapsed_ = 0;  // periods of the show so far, the pending picture's included
  std::vector<PassStart> pass_starts_;
};

}  // namespace cel
