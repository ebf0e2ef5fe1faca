// The output formats of celexport: chosen by the output name, each with its
// defaults and a writer that takes the show picture by picture.
#pragma once

#include <cstdint>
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
  bool aspect = false;  // 4:3, each 5 rows become 6
  int64_t loop = 0;     // plays of the whole file: 0 forever
  bool gif_fast = false; // GIF: delays of one hundredth kept, not sampled at 50 a second
  int crf = -1;         // MP4, WebM: the encoder's quality; -1 the format's default
  std::vector<SoundCue> sound;  // MP4, WebM, MKV: the show's sound; none for a silent video
  int64_t end = 0;              // the show's length in periods, where the sound ends
  int Width() const { return kWidth * scale; }
  int Height() const { return (aspect ? pc::kAspectHeight : kHeight) * scale; }
};

// A picture as written: the screen scaled, still in colour indices.
struct Frame {
  int width = 0, height = 0;
  std::vector<uint8_t> index;   // width * height
  const uint8_t* rgb = nullptr; // pc::kPaletteBytes, the picture's 8-bit palette
  int64_t start = 0;            // in retrace periods from the start of the show
  int64_t periods = 0;          // how long it stays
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
class SmallestOf : public FrameWriter {
 public:
  explicit SmallestOf(OutputFile* out) : out_(out) {}
  void Try(std::unique_ptr<MemoryWriter> way) { ways_.push_back(std::move(way)); }
  bool Add(const Frame& frame, std::string* why) override;
  bool Finish(std::string* why) override;

 private:
  OutputFile* out_;
  std::vector<std::unique_ptr<MemoryWriter>> ways_;
};

struct Format {
  const char* name;         // what --help shows
  const char* extensions;   // space-separated, matched without regard to case
  int scale;                // defaults
  bool aspect;
  // What the format can do, which celexport checks the options against:
  bool loops;               // the file plays a count of times of its own (--loop)
  bool fast_delays;         // delays of one hundredth are kept on request (--gif-fast)
  int crf_max;              // a lossy video: its encoder's quality from 0 to crf_max (--crf); 0 lossless
  // Makes the writer; out is opened already, except for one file per frame (pattern).
  std::unique_ptr<FrameWriter> (*make)(OutputFile* out, const std::string& path, const ExportSettings& settings,
                                       const ShowColours& colours, bool overwrite, std::string* why);
  bool sound = false;  // carries the show's sound (ExportSettings::sound)
};

// The format of an output name: a printf-style frame number (%d, %04d) means
// one PNG per frame; otherwise the extension. Null for none.
const Format* FormatFor(const std::string& path);
// Whether the name holds one frame number and nothing else that printf would read.
bool IsFramePattern(const std::string& path);
// "gif, apng, png, webp, mp4, webm, mkv", for the message about an unknown extension.
std::string SupportedExtensions();
const std::vector<Format>& Formats();

// The writers.
std::unique_ptr<FrameWriter> MakeGifWriter(OutputFile* out, const std::string& path, const ExportSettings& settings,
                                           const ShowColours& colours, bool overwrite, std::string* why);
// The GIF writer with `threads` coding threads (0: every frame coded on the
// caller's thread); the file is the same for any number.
std::unique_ptr<FrameWriter> MakeGifWriter(OutputFile* out, const ExportSettings& settings, const ShowColours& colours,
                                           int threads, std::string* why);
std::unique_ptr<FrameWriter> MakeApngWriter(OutputFile* out, const std::string& path, const ExportSettings& settings,
                                            const ShowColours& colours, bool overwrite, std::string* why);
std::unique_ptr<FrameWriter> MakeWebpWriter(OutputFile* out, const std::string& path, const ExportSettings& settings,
                                            const ShowColours& colours, bool overwrite, std::string* why);
std::unique_ptr<FrameWriter> MakeMp4Writer(OutputFile* out, const std::string& path, const ExportSettings& settings,
                                           const ShowColours& colours, bool overwrite, std::string* why);
std::unique_ptr<FrameWriter> MakeWebmWriter(OutputFile* out, const std::string& path, const ExportSettings& settings,
                                            const ShowColours& colours, bool overwrite, std::string* why);
std::unique_ptr<FrameWriter> MakeMkvWriter(OutputFile* out, const std::string& path, const ExportSettings& settings,
                                           const ShowColours& colours, bool overwrite, std::string* why);
std::unique_ptr<FrameWriter> MakePngFramesWriter(OutputFile* out, const std::string& path,
                                                 const ExportSettings& settings, const ShowColours& colours,
                                                 bool overwrite, std::string* why);

}  // namespace cel
