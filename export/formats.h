// The output formats of celexport: chosen by the output name, each with its
// defaults and a writer that takes the show picture by picture.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "export/frames.h"
#include "platform/pc/retrace_rate.h"

namespace cel {

// The shape every picture format is written in unless told otherwise: the
// screen as the monitor shows it, 4:3 (each 5 rows as 6), at 1:1 (320x240).
// The studio's GIF takes the same, so that its file is celexport's.
inline constexpr int kPictureScale = 1;
inline constexpr bool kPictureAspect = true;

struct Format {
  const char* name;        // what --help shows
  const char* extensions;  // space-separated, matched without regard to case
  int scale;               // defaults
  bool aspect;
  // What the format can do, which celexport checks the options against:
  bool loops;        // the file plays a count of times of its own (--loop)
  bool fast_delays;  // delays of one hundredth are kept on request (--gif-fast)
  int crf_max;       // a lossy video: its encoder's quality from 0 to crf_max (--crf); 0 lossless
  // Makes the writer; out is opened already, except for one file per frame (pattern).
  std::unique_ptr<FrameWriter> (*make)(OutputFile* out, const std::string& path, const ExportSettings& settings,
                                       const ShowColours& colours, bool overwrite, std::string* why);
  bool sound = false;  // carries the show's sound (ExportSettings::sound)
  // The most retrace periods one picture can stay in the format (0: any);
  // a picture the show holds longer stays that long (ExportSettings::longest).
  int64_t longest = 0;
};

// The most periods a picture can stay in a format that counts its stays in
// whole ticks of a clock of ticks_per_second, at most `ticks`, each stay
// the difference of two times rounded to ticks (so one tick more than it is,
// at worst).
constexpr int64_t LongestStay(int64_t ticks, int64_t ticks_per_second) {
  return (ticks - 1) * pc::kRetraceRateNum / (ticks_per_second * pc::kRetraceRateDen);
}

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
// The same file, on the caller's thread, appended to *bytes (the browser's).
std::unique_ptr<FrameWriter> MakeGifWriter(std::vector<uint8_t>* bytes, const ExportSettings& settings,
                                           const ShowColours& colours, std::string* why);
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
