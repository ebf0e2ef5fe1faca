// One input read through libavformat and libavcodec: its picture stream's
// frame times, found by reading its packets, and its decoded frames in order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "av/owners.h"
#include "import/fit.h"
#include "import/orientation.h"
#include "import/subtitles.h"

namespace importer {

// A picture (or an animation's canvas) of more pixels than this is refused
// before it is decoded: a small file can claim a size whose pixels fill the memory.
inline constexpr int64_t kMaxPixels = int64_t{1} << 27;

// What a whole job may spend: the pixels it decodes, composites and scales,
// over every picture of every input, and the bytes it reads from its files.
// A small file can ask for far more work than its size: a huge canvas drawn
// again for each of thousands of tiny frames, or the same bytes read again
// and again by a table that points at them. Each limit is a fixed number, or
// grows with the bytes of the inputs the job is given.
class Budget {
 public:
  struct Limit {
    int64_t fixed = -1;       // the limit itself; 0: none; -1: base and per byte
    int64_t base = 0;         // when not fixed: this much,
    int64_t perByte = 0;      // and this much more for each byte of the inputs
    const char* option = "";  // the option that sets it
    const char* unit = "";    // what is counted, as the message says it
  };
  Budget() = default;  // no limits
  Budget(Limit pixels, Limit bytes) : pixels_{pixels}, bytes_{bytes} {}
  // An input of so many bytes is part of the job: the limits that grow with
  // the inputs grow.
  void Allow(int64_t inputBytes);
  // Spends n pixels (bytes); false, now and from then on, once a limit is passed.
  bool Pixels(int64_t n) { return Spend(&pixels_, n); }
  bool Bytes(int64_t n) { return Spend(&bytes_, n); }
  bool Passed() const { return passed_ != nullptr; }
  // Whether n pixels more would pass the limit, without spending them.
  bool PixelsLeft(int64_t n) const;
  int64_t PixelLimit() const { return Ceiling(pixels_); }
  int64_t PixelsSpent() const { return pixels_.spent; }
  // Which limit was passed, and the option that lifts it.
  std::string Why() const;

 private:
  struct Account {
    struct Limit limit;
    int64_t spent = 0;
  };
  bool Spend(Account* account, int64_t n);
  int64_t Ceiling(const Account& account) const;  // 0: none
  Account pixels_, bytes_;
  int64_t inputs_ = 0;
  const Account* passed_ = nullptr;
};

// 100000 as "100,000".
std::string Thousands(int64_t n);

// When each picture of a source starts, in seconds from its first one, and
// when the last one ends.
struct Timeline {
  std::vector<double> starts;  // in order, the first at 0
  double end = 0;
  // The source's frame rate: that of its most common frame duration, so that
  // a GIF of 10, 10, 10 and 50 hundredths runs at 10 a second.
  double rate = 0;
  // How long the container says the pictures last (0 when it doesn't say),
  // and why the reading of the packets stopped before the file's end (empty
  // when it reached it).
  double declared = 0;
  std::string cut;
  // The pixels each picture costs to decode and draw: the rectangle it
  // changes where the source says it (an animated GIF's or WebP's frame),
  // else all of it; in the order of starts.
  std::vector<int64_t> drawn;
  // The picture's (or the canvas's) size.
  int width = 0, height = 0;
};

// Called with each decoded picture, its start in seconds from the first, and
// its end where the source says it (an animated WebP's frame; infinity where
// only the next picture's start tells); false stops the decoding. The picture
// is the sink's only during the call: one without a buffer of its own
// (frame->buf[0] null, an animated WebP's canvas) is drawn over by the next,
// so a sink that keeps it takes a copy.
using FrameSink = std::function<bool(AVFrame* frame, double seconds, double until)>;
// Called with each decoded block of sound and the time of its first sample in
// seconds from the moment asked for (negative before it); false stops the decoding.
using SoundSink = std::function<bool(AVFrame* samples, double seconds)>;

// One class, its members defined across files by job: source.cpp opens the
// file and probes it, source_video.cpp scans and decodes its pictures,
// source_sound.cpp its sound, source_webp.cpp checks a WebP and reads an
// animated one, subtitles.cpp reads subtitles.
class Source {
 public:
  // Pictures of more than maxPixels pixels are refused; the pixels decoded
  // and the bytes read are spent from the budget, when there is one.
  explicit Source(int64_t maxPixels = kMaxPixels, Budget* budget = nullptr) : max_pixels_(maxPixels), budget_(budget) {}
  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // Opens a regular file (never a FIFO, a device or a folder) and finds its
  // picture stream; false with the reason, in FFmpeg's words where it has any.
  // Only that file is read: a format that would open anything else (a
  // playlist, a manifest, a concat list, a network stream's description) is
  // refused by what the file holds, whatever its name, and so is any format
  // outside a list of single-file videos and pictures.
  bool Open(const std::string& path, std::string* why);
  // Opens a file for its first text subtitle stream (an SRT, WebVTT or ASS
  // file, or a video that carries one) as Open opens a video, and reads every
  // subtitle in it (subtitles.cpp). More than kMaxSubtitleBytes of them are refused.
  bool ReadSubtitles(const std::string& path, std::vector<Cue>* cues, std::string* why);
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
  // The picture's size as the file says it (0 where it doesn't), before any reduction.
  int Width() const;
  int Height() const;
  // The size of the file opened, in bytes.
  int64_t Size() const { return size_; }
  // Whether each picture Decode hands over comes with the rectangle in which
  // it differs from the one before (an animation whose frames redraw a part
  // of one canvas: GIF, WebP), and that rectangle, during the sink's call.
  // The picture before the first is taken as wholly transparent.
  bool Changes() const;
  const fit::Rect& Changed() const { return changed_; }

  // What FFmpeg reads through (for the I/O callbacks): the file, and the
  // budget its bytes are spent from.
  struct Reader {
    int fd = -1;
    Budget* budget = nullptr;
  };
  // Has Decode give its pictures 2^log2 times smaller in each direction (up
  // to 8 times, rounded up), where the decoder can do it while it decodes: a
  // JPEG drops the finer detail of each block before it is turned into
  // pixels. Returns the reduction the pictures will have (0 for none).
  int Reduce(int log2);
  // After Decode: what went wrong while the pictures were decoded, in FFmpeg's
  // words (empty when nothing did), and the time of the last picture decoded.
  const std::string& Trouble() const { return trouble_; }
  double LastPicture() const { return last_picture_; }
  // How the source asks to be turned to be seen upright: a picture's EXIF
  // Orientation or a video's display matrix.
  Orientation Upright() const { return Then(exif_, matrix_); }

 private:
  void Close();
  bool OpenFormat(bool byExtension, std::string* why);
  bool OpenDecoder(std::string* why);
  // (subtitles.cpp) The subtitle stream, once the format is open.
  bool FindTextStream(std::string* why);
  // Whether a subtitle file of the format is small enough to be read whole.
  bool SubtitleFileFits(const char* format, std::string* why) const;
  // A WebVTT file is read from its header and cues alone, in memory.
  bool TakeWebVttCuesOnly(std::string* why);
  // Opens the file by the input rule and refuses a list of other things to read.
  bool OpenInput(const std::string& path, std::string* why);
  // The reason for a picture of more pixels than max_pixels_, or false.
  bool TooLarge(int64_t width, int64_t height, std::string* why) const;

  // The budget's word when it is passed (true), else false.
  bool OverBudget(std::string* why) const;

  int64_t max_pixels_;
  Budget* budget_;
  std::string path_;
  int fd_ = -1;
  Reader reader_;
  int64_t size_ = 0;
  fit::Rect changed_;
  // (the I/O context first: the format that reads through it goes before it)
  av::IoContext io_;
  av::FormatInput format_;
  av::CodecContext codec_;
  int stream_ = -1;
  double sample_aspect_ = 1.0;
  Orientation exif_, matrix_;
  double time_base_ = 0;
  long long first_pts_ = 0;
  bool have_first_ = false;
  bool subtitles_ = false;  // the stream looked for is text, not pictures
  std::string trouble_;
  double last_picture_ = 0;
  bool by_extension_ = false;  // a format known by its extension alone
  bool read_ = false;          // packets were taken since the format was opened
  // The picture packets a scan read, kept when they are few and small, so
  // that the pictures are decoded from them without opening the file again;
  // with how the reading ended and the last error the library said then.
  std::vector<av::Packet> kept_;
  bool replay_ = false;  // kept_ holds every picture packet of the file
  int kept_end_ = 0;
  std::string kept_error_;
  bool decoded_ = false;  // the decoder has been given packets since it was opened
  int reduce_ = 0;        // the decoder's reduction (log2)
  bool listed_ = false;   // a list of other things to read, refused
  // A WebP is checked against its file before anything reads it. An
  // animated one is read here, chunk by chunk, one frame at a time, each
  // decoded by libwebp and drawn onto one canvas of ours.
  bool CheckWebP(std::string* why);
  bool webp_ = false;  // an animated WebP
  int canvas_width_ = 0, canvas_height_ = 0;
  int64_t riff_end_ = 0;
  bool ScanWebP(Timeline* timeline, std::string* why);
  bool DecodeWebP(double from, const FrameSink& sink, std::string* why);
  // The rectangles of an animated GIF's frames, read from the packets
  // FFmpeg's GIF decoder is given.
  bool gif_ = false;
  struct GifState {
    int width = 0, height = 0;  // the screen's, from the packet that starts the file
    int disposal = 0;           // the last frame's, done before the next is drawn
    fit::Rect last;             // the last frame's rectangle, where its disposal acts
  } gif_state_;
  void GifPacket(const uint8_t* data, int size, fit::Rect* changed);
};

// FFmpeg's words for an error code.
std::string ErrorText(int error);

}  // namespace importer
