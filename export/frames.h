// What every writer of celexport shares, and nothing that a codec library
// brings: the show's colours and settings, a picture as written, the writer's
// interface, and the two playbacks that feed it (a survey, then the writing).
// The studio builds its GIF on these in the browser, without libav.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "export/output.h"
#include "export/show.h"

namespace cel {

// What the whole show holds, learnt from a first playback before anything is
// written: the colours on screen, in order of first appearance.
struct ShowColours {
  std::vector<uint32_t> rgb;  // 0xRRGGBB, at most 256 kept
  bool more = false;          // more than 256 colours appear (palette records)
  bool grey = true;           // every colour has red = green = blue
  // The most colours that the pixels changed from one picture to the next
  // take: when that is every colour of the show, a GIF needs an index past
  // them for the unchanged pixels of such a picture to be transparent.
  int most_changed = 0;
  // The sets of colours (places in rgb) that the changed pixels of a picture
  // take, each once, in the order first met: a GIF puts first the colours of
  // the pictures that change to the fewest, so that those need the fewest
  // bits a pixel.
  std::vector<std::bitset<256>> changes;
};

// The show's sound in a video: each cue's sound (an Ogg Opus stream) plays
// from its sample 0 at the cue's start until the next cue starts, or the
// show ends. A pass of the show, or a segment, is a cue.
struct SoundCue {
  int64_t start = 0;                                // in retrace periods from the start of the show
  std::shared_ptr<const std::vector<uint8_t>> ogg;  // null: silence
};

struct ExportSettings {
  int scale = 1;
  bool aspect = false;          // 4:3, each 5 rows become 6
  int64_t loop = 0;             // plays of the whole file: 0 forever
  bool gif_fast = false;        // GIF: delays of one hundredth kept, not sampled at 50 a second
  int crf = -1;                 // MP4, WebM: the encoder's quality; -1 the format's default
  std::vector<SoundCue> sound;  // MP4, WebM, MKV: the show's sound; none for a silent video
  int64_t end = 0;              // the show's length in periods, where the sound ends
  int64_t longest = 0;          // the most periods a picture stays in the format (0: any); see Stay
  int Width() const { return kWidth * scale; }
  int Height() const { return (aspect ? pc::kAspectHeight : kHeight) * scale; }
};

// A picture as written: the screen scaled, still in colour indices.
struct Frame {
  int width = 0, height = 0;
  std::vector<uint8_t> index;    // width * height
  const uint8_t* rgb = nullptr;  // pc::kPaletteBytes, the picture's 8-bit palette
  int64_t start = 0;             // in retrace periods from the start of the show
  int64_t periods = 0;           // how long it stays
};
void ScaleFrame(const Picture& picture, const ExportSettings& settings, Frame* frame);

class FrameWriter {
 public:
  virtual ~FrameWriter() = default;
  virtual bool Add(const Frame& frame, std::string* why) = 0;
  // The end of the show: the file is completed (not yet renamed into place).
  virtual bool Finish(std::string* why) = 0;
};

// A writer that keeps its whole file in memory until the show is finished.
class MemoryWriter : public FrameWriter {
 public:
  virtual std::span<const uint8_t> Bytes() const = 0;
};

// Writes the show in each of the ways given at once, and puts the smallest
// of the finished files into the output.
// With trial_frames, only the first that many pictures are written every way:
// the way that has made the fewest bytes by then writes the rest alone.
class SmallestOf : public FrameWriter {
 public:
  explicit SmallestOf(OutputFile* out, int64_t trial_frames = 0) : out_(out), trial_frames_(trial_frames) {}
  void Try(std::unique_ptr<MemoryWriter> way) { ways_.push_back(std::move(way)); }
  bool Add(const Frame& frame, std::string* why) override;
  bool Finish(std::string* why) override;

 private:
  OutputFile* out_;
  int64_t trial_frames_;  // 0: every way to the end
  int64_t added_ = 0;
  std::vector<std::unique_ptr<MemoryWriter>> ways_;
};

// How long a picture that the show holds for `periods` stays in a format
// that holds none longer than `longest` (0: any).
constexpr int64_t Stay(int64_t periods, int64_t longest) {
  return longest > 0 && periods > longest ? longest : periods;
}

// The colours on screen and the number of pictures of a show, from a first
// playback (the writers need both from the start), and its length in periods
// added to *end. False for a show that holds no frame.
// In a format whose pictures stay at most `longest` periods, the pictures
// that the show holds longer are counted in *shortened, and the length is
// that of the pictures as the format holds them; so are the periods of the
// passes' starts in *starts (the playback's PassStarts on that clock).
bool Survey(Playback& look, ShowColours* colours, int64_t* pictures, int64_t* end, int64_t longest = 0,
            int64_t* shortened = nullptr, std::vector<Playback::PassStart>* starts = nullptr);

// Plays the show into the writer, picture by picture as it is shown, scaled
// as the settings say, none staying longer than settings.longest; step is told
// the count of pictures written so far. False with the reason; the writer is
// not finished.
bool PlayInto(Playback& play, const ExportSettings& settings, FrameWriter* writer,
              const std::function<void(int64_t)>& step, std::string* why);

}  // namespace cel
