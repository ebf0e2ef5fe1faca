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

#include "compiler/facts.h"
#include "platform/pc/vga.h"

namespace cel {

class ChangeSeries;

// The screen, as celshow draws it.
inline constexpr int kWidth = pc::kScreenWidth;
inline constexpr int kHeight = pc::kScreenHeight;
inline constexpr size_t kPixels = pc::kScreenBytes;

// The whole file, as celshow loads it.
bool LoadFile(const std::string& path, std::vector<uint8_t>* data, std::string* why);

// A show's bytes as a playback reads them: a whole file in memory, or a file
// read as it is played, through a window that holds what one frame needs, so
// that the memory of a playback does not grow with the show's length.
class ShowBytes {
 public:
  ShowBytes() = default;
  explicit ShowBytes(const std::vector<uint8_t>& whole) : whole_(&whole), size_(whole.size()) {}
  ~ShowBytes();
  ShowBytes(const ShowBytes&) = delete;
  ShowBytes& operator=(const ShowBytes&) = delete;

  // Opens the file to be read as it is played (only a regular file, as
  // LoadFile takes); false with the reason.
  bool Open(const std::string& path, std::string* why);
  // Its size when it was opened.
  size_t size() const { return size_; }
  // The bytes from offset on: at least want of them, fewer only where the
  // show ends (or where the file, shortened meanwhile, can be read no
  // further); their count in *got. Valid until the next call.
  const uint8_t* At(size_t offset, size_t want, size_t* got);
  // The facts at the end, as facts::Read finds them; from a file, the sound's
  // stream only when `sound` (its place and size are in the reading).
  facts::Reading Facts(facts::ShowFacts* out, bool sound = true);
  // How many bytes are read from a file at least at once (tests make it small).
  void SetWindow(size_t bytes) { window_min_ = bytes; }

 private:
  const std::vector<uint8_t>* whole_ = nullptr;
  int fd_ = -1;
  size_t size_ = 0;
  std::vector<uint8_t> window_;
  size_t window_start_ = 0;  // the file offset of window_[0]
  size_t window_min_ = size_t{1} << 20;
};

// What the block of facts after the end record (celanm(5)) stores for
// playing the show: the pace, none when the file has no intact block or a
// block without one; and the sound (an Ogg Opus stream) that goes with that
// pace, null for none or when it is not asked for (`sound` false: whether
// the show carries one is still said). The block is read once.
struct StoredPlay {
  std::optional<int64_t> pace;
  std::shared_ptr<const std::vector<uint8_t>> sound;
  bool carries_sound = false;
};
StoredPlay StoredFacts(ShowBytes& show, bool sound = true);
// The pace alone, of a whole file in memory.
std::optional<int64_t> StoredPace(const std::vector<uint8_t>& data);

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

// Walks the records of the data without drawing: what celinfo reports of a file.
struct Census {
  int64_t frames = 0;                // frames that end with AnimEndFrame
  int64_t words = 0, runs = 0, fulls = 0, palettes = 0, end_frames = 0, ends = 0;
  bool intact = false;               // AnimEnd reached with every record whole
  size_t damage_offset = 0;          // the first record that can't be taken
  int64_t damage_frame = 0;          // its frame, from 1
  std::string damage_kind;           // "unknown tag 0x6000", "record cut short", "no end record"
  size_t end_offset = 0;             // intact: the byte after the end record
  facts::Reading facts_reading;      // the block of facts at the end of the file
  facts::ShowFacts facts;            // its facts, when it is intact (of a file, without the sound:
                                     // its size is facts_reading.sound_bytes)
  // pixel pairs that changed in a whole frame: the least, the middle (the mean
  // of the two middle ones of an even count) and the most
  int64_t changed_min = 0, changed_median = 0, changed_max = 0;
};

// Takes a file's bytes piece by piece, in time and memory that grow with
// nothing but the pieces: the screen is followed record by record, and each
// frame costs only the pairs its records touch.
class CensusTaker {
 public:
  CensusTaker();
  // Each frame's count of pairs changed also goes into the series (none: null).
  void KeepChanges(ChangeSeries* series) { series_ = series; }
  void Feed(const uint8_t* data, size_t n);
  // Whether the walk is over (the end record, or damage): later bytes change nothing.
  bool done() const { return done_; }
  Census Finish();

 private:
  size_t Records(const uint8_t* data, size_t n, bool last);
  void Stop(const char* kind);
  void Touch(size_t pair);
  void Store(size_t position, const uint8_t* pairs, size_t count);
  void EndFrame();

  Census c_;
  std::vector<uint8_t> screen_;
  std::vector<uint32_t> stamp_;    // the frame that last touched each pair
  std::vector<uint16_t> before_;   // each touched pair as the frame found it
  std::vector<uint32_t> touched_;  // the pairs this frame touched
  std::vector<int64_t> histogram_; // frames by pairs changed
  std::vector<uint8_t> pending_;   // a record begun but not yet whole
  uint32_t frame_stamp_ = 1;
  int64_t frame_ = 1;
  size_t offset_ = 0;              // of pending_'s first byte in the file
  size_t p_ = 0;                   // where the walk stands
  size_t bytes_ = 0;
  bool done_ = false;
  ChangeSeries* series_ = nullptr;
};
Census TakeCensus(const std::vector<uint8_t>& data);
// The census of a file read piece by piece, and the facts at its end; *bytes
// its size. False with the reason.
bool CensusOfFile(const std::string& path, Census* census, size_t* bytes, std::string* why,
                  ChangeSeries* changes = nullptr);
// The same of a file opened by io::OpenInput, read from its start (where it stands).
bool CensusOfInput(int fd, Census* census, size_t* bytes, std::string* why, ChangeSeries* changes = nullptr);

}  // namespace cel
