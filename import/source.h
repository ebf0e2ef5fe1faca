// One input read through libavformat and libavcodec: its picture stream's
// frame times, found by reading its packets, and its decoded frames in order.
#pragma once

#include <functional>
#include <string>
#include <vector>

extern "C" {
struct AVFrame;
struct AVFormatContext;
struct AVCodecContext;
struct AVIOContext;
}

namespace importer {

// When each picture of a source starts, in seconds from its first one, and
// when the last one ends.
struct Timeline {
  std::vector<double> starts;  // in order, the first at 0
  double end = 0;
  // The source's frame rate: that of its most common frame duration, so that
  // a GIF of 10, 10, 10 and 50 hundredths runs at 10 a second.
  double rate = 0;
};

// Called with each decoded picture and its start in seconds from the first;
// false stops the decoding.
using FrameSink = std::function<bool(AVFrame* frame, double seconds)>;
// Called with each decoded block of sound and the time of its first sample in
// seconds from the moment asked for (negative before it); false stops the decoding.
using SoundSink = std::function<bool(AVFrame* samples, double seconds)>;

class Source {
 public:
  Source() = default;
  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // Opens a regular file (never a FIFO, a device or a folder) and finds its
  // picture stream; false with the reason, in FFmpeg's words where it has any.
  bool Open(const std::string& path, std::string* why);
  // Reads every packet of the picture stream for its time (nothing is decoded).
  bool Scan(Timeline* timeline, std::string* why);
  // Decodes from the start (or from a little before the given second, where
  // the file can seek) and hands every picture to the sink in order.
  bool Decode(double from, const FrameSink& sink, std::string* why);
  // Decodes the first audio track from the given second after the first
  // picture (where the file can seek, from a little before it) and hands
  // every block of samples to the sink in order. Needs Scan first, which finds
  // the first picture. *found is false, and nothing is decoded, when the
  // source has no sound.
  bool DecodeSound(double from, const SoundSink& sink, bool* found, std::string* why);
  // The source pixel's width over its height (1 unless a video says otherwise).
  double SampleAspect() const { return sample_aspect_; }

 private:
  void Close();
  bool OpenFormat(bool byExtension, std::string* why);
  bool OpenDecoder(std::string* why);

  std::string path_;
  int fd_ = -1;
  AVFormatContext* format_ = nullptr;
  AVIOContext* io_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  int stream_ = -1;
  double sample_aspect_ = 1.0;
  double time_base_ = 0;
  long long first_pts_ = 0;
  bool have_first_ = false;
  bool by_extension_ = false;  // a format known by its extension alone
  // An animated WebP, which libwebp reads (the whole file, held here).
  std::vector<uint8_t> webp_;
  bool ReadAnimatedWebP(std::string* why);
  bool ScanWebP(Timeline* timeline, std::string* why);
  bool DecodeWebP(double from, const FrameSink& sink, std::string* why);
};

// FFmpeg's words for an error code.
std::string ErrorText(int error);

}  // namespace importer
