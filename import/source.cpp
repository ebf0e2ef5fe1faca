// One input through libavformat and libavcodec. The file is opened by us, as
// every input is (a regular file only, opened without waiting, so a FIFO in
// its place is refused before a byte is read), and the library reads it
// through that descriptor, never by its name. Nothing else is read: the
// format is found from the file's bytes alone and must be one of a list of
// single-file videos and pictures, the library is given no protocols, and a
// demuxer that asks to open anything more is refused.
#include "import/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "io/input.h"

#include <webp/decode.h>
#include <webp/mux_types.h>

namespace importer {

namespace {

constexpr int kIoBufferSize = 64 * 1024;

// The formats celimport reads, as libavformat names its demuxers: videos and
// animations held whole in one file, and pictures. None of them opens
// anything but the file it is given. (mov is MP4, MOV and 3GP; matroska is
// MKV and WebM; mpeg is a program stream, mpegts a transport stream.)
constexpr const char* kFormats =
    "mov,matroska,avi,mpegts,mpeg,ogg,flv,asf,dv,h264,hevc,yuv4mpegpipe,gif,apng,"
    "png_pipe,jpeg_pipe,bmp_pipe,tiff_pipe,webp_pipe,gif_pipe,pcx_pipe,ppm_pipe,pgm_pipe,pbm_pipe,pam_pipe";
// Subtitles given on their own.
constexpr const char* kSubtitleFormats = "srt,webvtt,ass,mov,matroska,avi,mpegts,mpeg,ogg,flv,asf";
// A TGA, which has no signature to be known by, is read as a picture named by its extension.
constexpr const char* kFormatsByExtension = "image2pipe";

// True when one of the names in a demuxer's comma-separated name is in the list.
bool Listed(const char* names, const char* list) {
  auto has = [](std::string_view all, std::string_view one) {
    for (size_t at = 0; at <= all.size();) {
      const size_t comma = std::min(all.find(',', at), all.size());
      if (all.substr(at, comma - at) == one) return true;
      at = comma + 1;
    }
    return false;
  };
  const std::string_view all(names);
  for (size_t at = 0; at <= all.size();) {
    const size_t comma = std::min(all.find(',', at), all.size());
    if (comma > at && has(list, all.substr(at, comma - at))) return true;
    at = comma + 1;
  }
  return false;
}

// ---- files that name other things to read

constexpr const char* kPlaylist = "a playlist; give celimport the video itself";
constexpr const char* kManifest = "a streaming manifest; give celimport the video itself";
constexpr const char* kConcatList = "a concat list; give celimport the video itself";
constexpr const char* kNetwork = "a network stream's description; celimport reads files, not streams";

bool StartsWith(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && strncasecmp(text.data(), start.data(), start.size()) == 0;
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
  for (size_t i = 0; i + part.size() <= text.size(); ++i)
    if (strncasecmp(text.data() + i, part.data(), part.size()) == 0) return true;
  return false;
}

// What a file is by the text at its start when it lists other things to read
// (a playlist, a manifest, a concat list, a network stream's description),
// whatever its name; null for anything else. Every such list is text: a NUL
// byte in the head says the file is not one.
const char* ListKind(std::string_view head) {
  if (head.find('\0') != std::string_view::npos) return nullptr;
  if (StartsWith(head, "\xEF\xBB\xBF")) head.remove_prefix(3);
  while (!head.empty() && std::isspace(static_cast<unsigned char>(head.front()))) head.remove_prefix(1);
  if (StartsWith(head, "#EXTM3U")) return kPlaylist;
  if (StartsWith(head, "ffconcat")) return kConcatList;
  if (StartsWith(head, "<") && (ContainsNoCase(head, "<MPD") || ContainsNoCase(head, "<SmoothStreamingMedia") ||
                                ContainsNoCase(head, "<CompositionPlaylist") || ContainsNoCase(head, "<manifest")))
    return kManifest;
  bool first = true;
  for (size_t at = 0; at < head.size();) {
    const size_t end = std::min(head.find('\n', at), head.size());
    std::string_view line = head.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    // a network stream's session: its version line, where it is sent, its media
    if ((first && StartsWith(line, "v=0")) || StartsWith(line, "c=IN IP") || StartsWith(line, "m=video ") ||
        StartsWith(line, "m=audio "))
      return kNetwork;
    if (first) {
      // a list of files to play one after the other
      if (StartsWith(line, "file ") || StartsWith(line, "file\t")) return kConcatList;
      // a list of addresses: a playlist of the plainest kind
      size_t scheme = 0;
      while (scheme < line.size() &&
             (std::isalnum(static_cast<unsigned char>(line[scheme])) || std::strchr("+.-", line[scheme])))
        ++scheme;
      if (scheme > 0 && std::isalpha(static_cast<unsigned char>(line[0])) && line.substr(scheme, 3) == "://")
        return kPlaylist;
    }
    first = false;
  }
  return nullptr;
}

// The same for the formats libavformat knows of that open other things.
const char* ListKindOfFormat(const char* name) {
  if (Listed(name, "hls")) return kPlaylist;
  if (Listed(name, "dash,imf")) return kManifest;
  if (Listed(name, "concat")) return kConcatList;
  if (Listed(name, "sdp,rtp,rtsp")) return kNetwork;
  return nullptr;
}

// Every demuxer's wish to open another file or address is refused.
int RefuseToOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// ---- the size of a picture that a decoder refuses

// A decoder that refuses a picture for its size says the size only in
// FFmpeg's log ("Picture size 65535x65535 is invalid", or that it "exceeds
// specified max pixel count"): the last such size is kept here to be told.
struct LoggedSize {
  unsigned width = 0, height = 0;
  char error[256] = "";  // the last error the library logged, in its words
};
LoggedSize g_logged;
std::once_flag g_hooked;

void CatchPictureSize(void* avcl, int level, const char* format, va_list args) {
  constexpr char kSaid[] = "Picture size %ux%u ";
  if (level <= AV_LOG_ERROR && format && std::strncmp(format, kSaid, sizeof kSaid - 1) == 0) {
    va_list copy;
    va_copy(copy, args);
    g_logged.width = va_arg(copy, unsigned);
    g_logged.height = va_arg(copy, unsigned);
    va_end(copy);
  }
  if (level <= AV_LOG_ERROR && format) {
    va_list copy;
    va_copy(copy, args);
    std::vsnprintf(g_logged.error, sizeof g_logged.error, format, copy);
    va_end(copy);
    size_t n = std::strlen(g_logged.error);
    while (n > 0 && (g_logged.error[n - 1] == '\n' || g_logged.error[n - 1] == ' ')) g_logged.error[--n] = '\0';
  }
  av_log_default_callback(avcl, level, format, args);
}

int ReadFd(void* opaque, uint8_t* buffer, int size) {
  const auto* reader = static_cast<const Source::Reader*>(opaque);
  ssize_t got;
  do {
    got = read(reader->fd, buffer, static_cast<size_t>(size));
  } while (got < 0 && errno == EINTR);
  if (got == 0) return AVERROR_EOF;
  if (got < 0) return AVERROR(errno);
  // (the reader of a budget passed sees the end of its reading: the caller asks the budget why)
  if (reader->budget && !reader->budget->Bytes(got)) return AVERROR_EXIT;
  return static_cast<int>(got);
}

int64_t SeekFd(void* opaque, int64_t offset, int whence) {
  const int fd = static_cast<const Source::Reader*>(opaque)->fd;
  if (whence == AVSEEK_SIZE) {
    struct stat st;
    return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
  }
  const off_t at = lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

bool IsTarga(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = path.substr(dot + 1);
  for (const char* known : {"tga", "vda", "icb", "vst"})
    if (strcasecmp(ext.c_str(), known) == 0) return true;
  return false;
}

// b - a in seconds of the time base, without the overflow of subtracting
// timestamps that lie far apart.
double Between(int64_t a, int64_t b, double timeBase) {
  return (static_cast<double>(b) - static_cast<double>(a)) * timeBase;
}

// ---- rectangles of a canvas

bool Empty(const fit::Rect& r) { return r.width <= 0 || r.height <= 0; }

int64_t Area(const fit::Rect& r) { return Empty(r) ? 0 : int64_t{r.width} * r.height; }

// The smallest rectangle that holds both.
fit::Rect Union(const fit::Rect& a, const fit::Rect& b) {
  if (Empty(a)) return b;
  if (Empty(b)) return a;
  const int x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  const int right = std::max(a.x + a.width, b.x + b.width), bottom = std::max(a.y + a.height, b.y + b.height);
  return {x, y, right - x, bottom - y};
}

// Whether outer holds all of inner (an empty inner is held by anything).
bool Holds(const fit::Rect& outer, const fit::Rect& inner) {
  return Empty(inner) || (inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
                          inner.y + inner.height <= outer.y + outer.height);
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

void Budget::Allow(int64_t inputBytes) {
  if (inputBytes > 0) inputs_ = inputBytes > INT64_MAX - inputs_ ? INT64_MAX : inputs_ + inputBytes;
}

int64_t Budget::Ceiling(const Account& account) const {
  const struct Limit& l = account.limit;
  if (l.fixed >= 0) return l.fixed;
  // base + perByte * inputs, short of overflowing
  if (l.perByte > 0 && inputs_ > (INT64_MAX - l.base) / l.perByte) return INT64_MAX;
  return l.base + l.perByte * inputs_;
}

bool Budget::Spend(Account* account, int64_t n) {
  if (passed_) return false;
  account->spent = n > INT64_MAX - account->spent ? INT64_MAX : account->spent + std::max<int64_t>(n, 0);
  const int64_t ceiling = Ceiling(*account);
  if (ceiling > 0 && account->spent > ceiling) passed_ = account;
  return !passed_;
}

bool Budget::PixelsLeft(int64_t n) const {
  const int64_t ceiling = Ceiling(pixels_);
  return !passed_ && (ceiling == 0 || n <= ceiling - pixels_.spent);
}

std::string Budget::Why() const {
  if (!passed_) return "";
  return std::string("the show asks more than ") + Thousands(Ceiling(*passed_)) + " " + passed_->limit.unit +
         "; celimport stops there (" + passed_->limit.option + ")";
}

std::string Thousands(int64_t n) {
  const std::string digits = std::to_string(n);
  const size_t sign = n < 0 ? 1 : 0;
  std::string grouped = digits.substr(0, sign);
  for (size_t i = sign; i < digits.size(); ++i) {
    if (i > sign && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

bool Source::OverBudget(std::string* why) const {
  if (!budget_ || !budget_->Passed()) return false;
  *why = budget_->Why();
  return true;
}

// FFmpeg's GIF decoder keeps one canvas and redraws, for each packet, the
// rectangle of its image, after it has done the disposal the image before
// asked for (the background or the earlier pixels back in that image's
// rectangle); the packet that starts the file fills the whole canvas first.
// The same walk over the packet's blocks finds what it redraws. A rectangle
// is clipped to the canvas as the decoder clips it; an image it refuses
// (placed off the canvas, or cut short) redraws nothing of its own.
void Source::GifPacket(const uint8_t* data, int size, fit::Rect* changed) {
  const size_t n = static_cast<size_t>(std::max(size, 0));
  size_t at = 0;
  GifState& g = gif_state_;
  if (n >= 13 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0)) {
    g = GifState{};
    g.width = Le16(data + 6);
    g.height = Le16(data + 8);
    *changed = Union(*changed, {0, 0, g.width, g.height});
    const int flags = data[10];
    at = 13 + ((flags & 0x80) ? size_t{3} << ((flags & 7) + 1) : 0);
  }
  int disposal = 0;
  while (at < n) {
    const int code = data[at++];
    if (code == 0x21) {
      // an extension: its label, then sub-blocks; a graphic control block says the disposal
      if (n - at < 2) return;
      const int label = data[at++];
      if (label == 0xF9 && data[at] == 4 && n - at >= 6) disposal = (data[at + 1] >> 2) & 7;
      while (at < n && data[at] != 0) at += 1 + size_t{data[at]};
      ++at;
      continue;
    }
    if (code != 0x2C || n - at < 9 || g.width <= 0 || g.height <= 0) return;
    const uint8_t* d = data + at;
    const int left = Le16(d), top = Le16(d + 2);
    int width = Le16(d + 4), height = Le16(d + 6);
    if (left >= g.width || top >= g.height) return;
    if (width == 0 || width > g.width) width = g.width;
    if (height == 0 || height > g.height) height = g.height;
    const fit::Rect image{left, top, std::min(width, g.width - left), std::min(height, g.height - top)};
    if (g.disposal == 2 || g.disposal == 3) *changed = Union(*changed, g.last);
    if (disposal > 3) disposal = 0;
    g.disposal = disposal;
    if (disposal != 0) g.last = image;
    *changed = Union(*changed, image);
    return;
  }
}

std::string ErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

Source::~Source() {
  Close();
  if (fd_ >= 0) close(fd_);
}

void Source::Close() {
  if (codec_) avcodec_free_context(&codec_);
  if (format_) avformat_close_input(&format_);
  if (io_) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
}

bool Source::TooLarge(int64_t width, int64_t height, std::string* why) const {
  // (width * height > max_pixels_, without the product's overflow)
  if (width <= 0 || height <= 0 || width <= max_pixels_ / height) return false;
  *why =
      "the picture is " + std::to_string(width) + "x" + std::to_string(height) + ", more pixels than celimport takes";
  return true;
}

bool Source::OpenInput(const std::string& path, std::string* why) {
  std::call_once(g_hooked, [] { av_log_set_callback(CatchPictureSize); });
  path_ = path;
  fd_ = io::OpenInput(path.c_str(), why);
  if (fd_ < 0) return false;
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  size_ = static_cast<int64_t>(st.st_size);
  // a file that lists other things to read is refused before anything else is done with it
  char head[4096];
  ssize_t got;
  do {
    got = pread(fd_, head, sizeof head, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    *why = std::strerror(errno);
    return false;
  }
  if (const char* kind = ListKind(std::string_view(head, static_cast<size_t>(got)))) {
    *why = kind;
    return false;
  }
  return true;
}

bool Source::Open(const std::string& path, std::string* why) {
  if (!OpenInput(path, why)) return false;
  exif_ = FromExif(ReadExifOrientation(fd_));
  if (!CheckWebP(why)) return false;
  if (webp_) return true;
  if (!OpenFormat(false, why)) {
    // TGA has no signature to be known by: only its extension names it.
    const std::string first = *why;
    if (listed_ || !IsTarga(path) || !OpenFormat(true, why) || !OpenDecoder(why)) {
      *why = first;
      return false;
    }
    by_extension_ = true;
    return true;
  }
  return OpenDecoder(why);
}

int Source::Width() const {
  if (webp_) return canvas_width_;
  return format_ && stream_ >= 0 ? format_->streams[stream_]->codecpar->width : 0;
}
int Source::Height() const {
  if (webp_) return canvas_height_;
  return format_ && stream_ >= 0 ? format_->streams[stream_]->codecpar->height : 0;
}

bool Source::Changes() const { return webp_ || gif_; }

int Source::Reduce(int log2) {
  // Only JPEG's reduction is kept close to the whole picture scaled down;
  // the other decoders that offer one make a cruder picture.
  const bool jpeg = format_ && stream_ >= 0 && format_->streams[stream_]->codecpar->codec_id == AV_CODEC_ID_MJPEG;
  reduce_ = jpeg ? std::clamp(log2, 0, 3) : 0;
  return reduce_;
}

bool Source::OpenFormat(bool byExtension, std::string* why) {
  Close();
  read_ = false;
  if (lseek(fd_, 0, SEEK_SET) < 0) {
    *why = std::strerror(errno);
    return false;
  }
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
  if (!buffer) {
    *why = ErrorText(AVERROR(ENOMEM));
    return false;
  }
  reader_ = {fd_, budget_};
  io_ = avio_alloc_context(buffer, kIoBufferSize, 0, &reader_, ReadFd, nullptr, SeekFd);
  format_ = avformat_alloc_context();
  if (!io_ || !format_) {
    if (!io_) av_free(buffer);
    *why = ErrorText(AVERROR(ENOMEM));
    return false;
  }
  format_->pb = io_;
  format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  format_->io_open = RefuseToOpen;
  const AVInputFormat* format = nullptr;
  if (byExtension) {
    format = av_find_input_format(kFormatsByExtension);
  } else {
    // the format by the bytes alone: no name is given for a guess by extension
    g_logged = {};
    const int score = av_probe_input_buffer2(io_, &format, "", nullptr, 0, 0);
    // (a picture format's probe refuses a size that can't be allocated)
    if ((score < 0 || !format) && (OverBudget(why) || TooLarge(g_logged.width, g_logged.height, why))) return false;
    if (score < 0 || !format) {
      *why = ErrorText(score < 0 ? score : AVERROR_INVALIDDATA);
      return false;
    }
    if (const char* kind = ListKindOfFormat(format->name)) {
      listed_ = true;
      *why = kind;
      return false;
    }
    if (!Listed(format->name, subtitles_ ? kSubtitleFormats : kFormats)) {
      *why = std::string(format->long_name ? format->long_name : format->name) +
             " is not among the formats celimport reads";
      return false;
    }
    if (subtitles_ && !SubtitleFileFits(format->name, why)) return false;
  }
  // no protocol at all, and no format but the one found (the name is kept
  // for the picture formats known by their extension; the bytes come through io_)
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "", 0);
  av_dict_set(&options, "format_whitelist",
              byExtension  ? kFormatsByExtension
              : subtitles_ ? kSubtitleFormats
                           : kFormats,
              0);
  g_logged = {};
  int error = avformat_open_input(&format_, path_.c_str(), format, &options);
  av_dict_free(&options);
  if (error < 0) {
    if (!OverBudget(why)) *why = ErrorText(error);
    return false;
  }
  if (subtitles_) return FindTextStream(why);
  stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  // a size the header claims is refused before a picture is decoded to learn more
  if (stream_ >= 0 &&
      TooLarge(format_->streams[stream_]->codecpar->width, format_->streams[stream_]->codecpar->height, why))
    return false;
  // the decoders that look at the first pictures refuse as many pixels as ours do
  std::vector<AVDictionary*> perStream(format_->nb_streams, nullptr);
  for (AVDictionary*& d : perStream) av_dict_set_int(&d, "max_pixels", max_pixels_, 0);
  error = avformat_find_stream_info(format_, perStream.data());
  for (AVDictionary*& d : perStream) av_dict_free(&d);
  stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodecParameters* found = stream_ >= 0 ? format_->streams[stream_]->codecpar : nullptr;
  if (found && TooLarge(found->width, found->height, why)) return false;
  // a picture whose size the decoder refused before it told us
  if ((error < 0 || !found || found->width <= 0) && TooLarge(g_logged.width, g_logged.height, why)) return false;
  if (error < 0) {
    if (!OverBudget(why)) *why = ErrorText(error);
    return false;
  }
  if (stream_ < 0) {
    *why = "no picture in it";
    return false;
  }
  for (unsigned i = 0; i < format_->nb_streams; ++i)
    if (static_cast<int>(i) != stream_) format_->streams[i]->discard = AVDISCARD_ALL;
  AVStream* stream = format_->streams[stream_];
  gif_ = stream->codecpar->codec_id == AV_CODEC_ID_GIF;
  time_base_ = av_q2d(stream->time_base);
  const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  matrix_ = matrix ? FromDisplayMatrix(reinterpret_cast<const int32_t*>(matrix)) : Orientation{};
  AVRational aspect = av_guess_sample_aspect_ratio(format_, stream, nullptr);
  sample_aspect_ = aspect.num > 0 && aspect.den > 0 ? av_q2d(aspect) : 1.0;
  return true;
}

bool Source::OpenDecoder(std::string* why) {
  const AVCodecParameters* parameters = format_->streams[stream_]->codecpar;
  if (TooLarge(parameters->width, parameters->height, why)) return false;
  const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
  if (!decoder) {
    *why = ErrorText(AVERROR_DECODER_NOT_FOUND);
    return false;
  }
  codec_ = avcodec_alloc_context3(decoder);
  if (!codec_) {
    *why = ErrorText(AVERROR(ENOMEM));
    return false;
  }
  int error = avcodec_parameters_to_context(codec_, parameters);
  if (error >= 0) {
    // The decoder checks its buffer's rows padded to its alignment, so a
    // picture just within our limit would be refused: it is given twice the
    // room, and every picture it decodes is checked against the limit itself.
    codec_->max_pixels = 2 * max_pixels_;
    codec_->thread_count = 1;
    codec_->pkt_timebase = format_->streams[stream_]->time_base;
    codec_->lowres = std::min(reduce_, static_cast<int>(decoder->max_lowres));
    error = avcodec_open2(codec_, decoder, nullptr);
  }
  if (error < 0) {
    *why = ErrorText(error);
    return false;
  }
  return true;
}

bool Source::Scan(Timeline* timeline, std::string* why) {
  if (webp_) return ScanWebP(timeline, why);
  read_ = true;
  struct Stamp {
    int64_t pts, duration;
    int64_t drawn;  // pixels
  };
  const AVCodecParameters* parameters = format_->streams[stream_]->codecpar;
  timeline->width = parameters->width;
  timeline->height = parameters->height;
  const int64_t whole = Area({0, 0, parameters->width, parameters->height});
  gif_state_ = {};
  std::vector<Stamp> stamps;
  AVPacket* packet = av_packet_alloc();
  if (!packet) {
    *why = ErrorText(AVERROR(ENOMEM));
    return false;
  }
  int error;
  int64_t next = 0;
  while ((error = av_read_frame(format_, packet)) >= 0) {
    if (packet->stream_index == stream_) {
      int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (pts == AV_NOPTS_VALUE) pts = next;
      fit::Rect changed;
      if (gif_) GifPacket(packet->data, packet->size, &changed);
      stamps.push_back({pts, packet->duration, gif_ ? Area(changed) : whole});
      const int64_t step = std::max<int64_t>(packet->duration, 1);
      next = pts > INT64_MAX - step ? INT64_MAX : pts + step;
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  if (OverBudget(why)) return false;
  // a file cut short or damaged keeps the pictures read before the trouble
  timeline->cut.clear();
  if (error != AVERROR_EOF) {
    if (stamps.empty()) {
      *why = ErrorText(error);
      return false;
    }
    timeline->cut = ErrorText(error);
  }
  if (stamps.empty()) {
    *why = "no picture in it";
    return false;
  }
  {
    const AVStream* stream = format_->streams[stream_];
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
      timeline->declared = static_cast<double>(stream->duration) * time_base_;
    else if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
      timeline->declared = static_cast<double>(format_->duration) / AV_TIME_BASE;
  }
  std::stable_sort(stamps.begin(), stamps.end(), [](const Stamp& a, const Stamp& b) { return a.pts < b.pts; });
  first_pts_ = stamps.front().pts;
  have_first_ = true;
  // the durations between pictures, by the millisecond, and the most common of them
  std::map<long long, int> counts;
  timeline->starts.clear();
  timeline->drawn.clear();
  for (size_t i = 0; i < stamps.size(); ++i) {
    if (i > 0 && stamps[i].pts == stamps[i - 1].pts) {
      timeline->drawn.back() += stamps[i].drawn;
      continue;
    }
    timeline->starts.push_back(Between(first_pts_, stamps[i].pts, time_base_));
    timeline->drawn.push_back(stamps[i].drawn);
    if (i + 1 < stamps.size()) {
      // (a gap of more than a day between two pictures sets no pace)
      const double ms = std::round(Between(stamps[i].pts, stamps[i + 1].pts, time_base_) * 1000);
      if (ms > 0 && ms < 86400e3) ++counts[static_cast<long long>(ms)];
    }
  }
  long long common = 0;
  int most = 0;
  for (auto [ms, count] : counts)
    if (count > most) common = ms, most = count;
  // the last picture lasts as its packet says, or as long as the most common one
  const Stamp& last = stamps.back();
  double lastDuration = last.duration > 0 ? static_cast<double>(last.duration) * time_base_ : common / 1000.0;
  if (!(lastDuration > 0)) {
    const AVRational rate = format_->streams[stream_]->avg_frame_rate;
    lastDuration = rate.num > 0 && rate.den > 0 ? 1 / av_q2d(rate) : 0;
  }
  timeline->end = timeline->starts.back() + lastDuration;
  timeline->rate = common > 0 ? 1000.0 / static_cast<double>(common) : 0;
  if (timeline->rate == 0 && lastDuration > 0 && timeline->starts.size() > 1) timeline->rate = 1 / lastDuration;
  return true;
}

bool Source::Decode(double from, const FrameSink& sink, std::string* why) {
  if (webp_) return DecodeWebP(from, sink, why);
  // after a scan (which read the file to its end) the file is read again
  // from its start; a file just opened is read from where its probe left it,
  // by the decoder Open opened unless a reduction was asked for since
  if (read_) {
    if (!OpenFormat(by_extension_, why)) return false;
  } else if (codec_ && codec_->lowres != std::min(reduce_, static_cast<int>(codec_->codec->max_lowres))) {
    avcodec_free_context(&codec_);
  }
  if (!codec_ && !OpenDecoder(why)) return false;
  read_ = true;
  g_logged = {};
  // a GIF's pictures say what they redraw from the start of the file; after
  // a seek the first one is taken as new all over
  bool sought = false;
  if (from > 0 && time_base_ > 0) {
    const double at = static_cast<double>(first_pts_) + from / time_base_;
    if (at < 9e18) sought = av_seek_frame(format_, stream_, static_cast<int64_t>(at), AVSEEK_FLAG_BACKWARD) >= 0;
  }
  gif_state_ = {};
  fit::Rect pending;  // what the packets sent since the last picture redraw

  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (!packet || !frame) {
    av_packet_free(&packet);
    av_frame_free(&frame);
    *why = ErrorText(AVERROR(ENOMEM));
    return false;
  }
  int delivered = 0;
  int damage = 0;
  bool stopped = false;
  std::string tooLarge;
  double last = 0;
  // hands over every picture the decoder has ready; false when the sink stops
  auto drain = [&]() {
    for (;;) {
      int error = avcodec_receive_frame(codec_, frame);
      if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return true;
      if (error < 0) {
        damage = error;
        return true;
      }
      // a video may grow past the size its first picture had
      if (TooLarge(frame->width, frame->height, &tooLarge)) {
        av_frame_unref(frame);
        return false;
      }
      const fit::Rect whole{0, 0, frame->width, frame->height};
      changed_ = whole;
      if (gif_ && !sought && !Empty(pending)) {
        // (within the picture: a canvas the packets and the decoder see alike;
        // a picture out of packets that said nothing is taken as new all over)
        const int x = std::clamp(pending.x, 0, frame->width), y = std::clamp(pending.y, 0, frame->height);
        changed_ = {x, y, std::clamp(pending.x + pending.width, x, frame->width) - x,
                    std::clamp(pending.y + pending.height, y, frame->height) - y};
      }
      pending = {};
      sought = false;
      if (budget_ && !budget_->Pixels(Area(changed_))) {
        av_frame_unref(frame);
        return false;
      }
      const int64_t pts = frame->best_effort_timestamp;
      const double seconds = pts == AV_NOPTS_VALUE ? last : Between(have_first_ ? first_pts_ : 0, pts, time_base_);
      last = seconds;
      ++delivered;
      const bool more = sink(frame, seconds, HUGE_VAL);
      av_frame_unref(frame);
      if (!more) return false;
    }
  };
  int error = 0;
  while (!stopped && (error = av_read_frame(format_, packet)) >= 0) {
    if (packet->stream_index == stream_) {
      if (gif_) GifPacket(packet->data, packet->size, &pending);
      // a damaged packet costs its picture, not the show
      int sent = avcodec_send_packet(codec_, packet);
      if (sent < 0 && sent != AVERROR(EAGAIN)) damage = sent;
      stopped = !drain();
    }
    av_packet_unref(packet);
  }
  if (!stopped) {
    avcodec_send_packet(codec_, nullptr);
    drain();
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  if (OverBudget(why)) return false;
  last_picture_ = last;
  trouble_ = g_logged.error[0] ? g_logged.error : damage ? ErrorText(damage) : "";
  if (!stopped && error != AVERROR_EOF && trouble_.empty()) trouble_ = ErrorText(error);
  if (!tooLarge.empty()) {
    *why = tooLarge;
    return false;
  }
  if (delivered == 0) {
    // a picture whose size the decoder refused before it told us
    if (damage && TooLarge(g_logged.width, g_logged.height, why)) return false;
    *why = damage ? ErrorText(damage) : "no picture could be decoded";
    return false;
  }
  return true;
}

bool Source::DecodeSound(double from, const SoundSink& sink, bool* found, std::string* why) {
  *found = false;
  if (webp_) return true;  // an animated WebP has no sound
  if (!OpenFormat(by_extension_, why)) return false;
  read_ = true;
  int track = -1;
  for (unsigned i = 0; i < format_->nb_streams && track < 0; ++i)
    if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) track = static_cast<int>(i);
  if (track < 0) return true;
  for (unsigned i = 0; i < format_->nb_streams; ++i)
    format_->streams[i]->discard = static_cast<int>(i) == track ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  AVStream* stream = format_->streams[track];
  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!decoder) {
    *why = "its sound: " + ErrorText(AVERROR_DECODER_NOT_FOUND);
    return false;
  }
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> codec(avcodec_alloc_context3(decoder),
                                                                   [](AVCodecContext* c) { avcodec_free_context(&c); });
  int error = codec ? avcodec_parameters_to_context(codec.get(), stream->codecpar) : AVERROR(ENOMEM);
  if (error >= 0) {
    codec->thread_count = 1;
    codec->pkt_timebase = stream->time_base;
    error = avcodec_open2(codec.get(), decoder, nullptr);
  }
  if (error < 0) {
    *why = "its sound: " + ErrorText(error);
    return false;
  }
  *found = true;
  // the moment asked for, on the file's clock: the first picture's time and from after it
  const double origin = (have_first_ ? static_cast<double>(first_pts_) * time_base_ : 0) + from;
  const double tick = av_q2d(stream->time_base);
  if (from > 0 && tick > 0) {
    // a little before, so that a decoder that needs what came before has it
    const double back = std::max(origin - 0.5, 0.0);
    av_seek_frame(format_, track, static_cast<int64_t>(back / tick), AVSEEK_FLAG_BACKWARD);
  }

  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (!packet || !frame) {
    av_packet_free(&packet);
    av_frame_free(&frame);
    *why = ErrorText(AVERROR(ENOMEM));
    return false;
  }
  bool stopped = false;
  double next = 0;  // where a block without a time goes: after the one before
  auto drain = [&]() {
    while (avcodec_receive_frame(codec.get(), frame) >= 0) {
      const int64_t pts = frame->best_effort_timestamp;
      const double seconds = pts == AV_NOPTS_VALUE ? next : static_cast<double>(pts) * tick - origin;
      next = seconds + (frame->sample_rate > 0 ? static_cast<double>(frame->nb_samples) / frame->sample_rate : 0);
      const bool more = sink(frame, seconds);
      av_frame_unref(frame);
      if (!more) return false;
    }
    return true;
  };
  while (!stopped && (error = av_read_frame(format_, packet)) >= 0) {
    // a damaged packet costs its moment of sound, not the show
    if (packet->stream_index == track && avcodec_send_packet(codec.get(), packet) >= 0) stopped = !drain();
    av_packet_unref(packet);
  }
  if (!stopped) {
    avcodec_send_packet(codec.get(), nullptr);
    drain();
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  return !OverBudget(why);
}

// ---- WebP: checked against its file before anything reads it; an animation
// read chunk by chunk, one frame at a time (FFmpeg reads WebP stills only)

namespace {

uint32_t Le24(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16; }
uint32_t Le32(const uint8_t* p) { return Le24(p) | uint32_t{p[3]} << 24; }

constexpr uint32_t Tag(const char (&name)[5]) {
  return uint32_t{static_cast<uint8_t>(name[0])} | uint32_t{static_cast<uint8_t>(name[1])} << 8 |
         uint32_t{static_cast<uint8_t>(name[2])} << 16 | uint32_t{static_cast<uint8_t>(name[3])} << 24;
}

// A picture's bitstream never needs more than this many bytes for each of
// its pixels (lossless at its very worst is 8, alpha and all), and this much
// more for its headers; a still may carry a colour profile and metadata too.
// A file that claims more for the pixels it holds is refused before its
// data are read: what is read follows the work, not the sizes a file claims.
constexpr int64_t kWebPBytesPerPixel = 16;
constexpr int64_t kWebPFrameSlack = int64_t{1} << 20;
constexpr int64_t kWebPStillSlack = int64_t{16} << 20;

int64_t WebPBound(int64_t width, int64_t height, int64_t slack) { return slack + kWebPBytesPerPixel * width * height; }

// The chunks of a RIFF file, read through a window of it: a chunk's data are
// skipped unread unless asked for.
class RiffReader {
 public:
  struct Chunk {
    uint32_t tag = 0;
    uint32_t size = 0;  // of its data
    int64_t data = 0;   // where its data start
    int64_t next = 0;   // where the next chunk starts (the data padded to an even size)
  };

  RiffReader(int fd, int64_t end, Budget* budget) : fd_(fd), end_(end), budget_(budget) {}

  // The chunk that starts at at; false at the RIFF's end, or (with why) for
  // a chunk that reaches past it.
  bool At(int64_t at, Chunk* chunk, std::string* why) {
    why->clear();
    const uint8_t* head = at + 8 <= end_ ? Peek(at, 8, why) : nullptr;
    if (!head) return false;
    chunk->tag = Le32(head);
    chunk->size = Le32(head + 4);
    chunk->data = at + 8;
    chunk->next = chunk->data + chunk->size + (chunk->size & 1);
    if (chunk->data + chunk->size > end_) {
      *why = "not a valid WebP file: a chunk reaches past its end";
      return false;
    }
    return true;
  }

  // size bytes at at, through the window (size at most kWindow), or null.
  const uint8_t* Peek(int64_t at, size_t size, std::string* why) {
    if (at < window_at_ || at + static_cast<int64_t>(size) > window_at_ + static_cast<int64_t>(window_size_)) {
      window_.resize(kWindow);
      window_at_ = at;
      window_size_ = 0;
      if (!ReadAt(at, std::min<int64_t>(kWindow, end_ - at), window_.data(), &window_size_, why)) return nullptr;
      if (window_size_ < size) {
        *why = "the file ended early";
        return nullptr;
      }
    }
    return window_.data() + (at - window_at_);
  }

  // size bytes at at, read whole into out.
  bool Read(int64_t at, size_t size, std::vector<uint8_t>* out, std::string* why) {
    out->resize(size);
    size_t got = 0;
    if (!ReadAt(at, static_cast<int64_t>(size), out->data(), &got, why)) return false;
    if (got < size) {
      *why = "the file ended early";
      return false;
    }
    return true;
  }

 private:
  static constexpr size_t kWindow = 64 * 1024;

  bool ReadAt(int64_t at, int64_t size, uint8_t* out, size_t* got, std::string* why) {
    *got = 0;
    while (static_cast<int64_t>(*got) < size) {
      const ssize_t n = pread(fd_, out + *got, static_cast<size_t>(size) - *got, static_cast<off_t>(at) + *got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *why = std::strerror(errno);
        return false;
      }
      if (n == 0) break;
      *got += static_cast<size_t>(n);
      if (budget_ && !budget_->Bytes(n)) {
        *why = budget_->Why();
        return false;
      }
    }
    return true;
  }

  int fd_;
  int64_t end_;
  Budget* budget_;
  std::vector<uint8_t> window_;
  int64_t window_at_ = 0;
  size_t window_size_ = 0;
};

// One frame of an animation, as its ANMF chunk's first 16 bytes say it.
struct WebPFrame {
  int number = 0;  // from 1
  fit::Rect rect;
  int duration = 0;      // ms
  bool blend = false;    // over the canvas by its alpha (else it replaces its rectangle)
  bool dispose = false;  // its rectangle cleared after it
};

// The first chunk of an animation from at (ANIM said first), or false at its end.
bool NextFrameChunk(RiffReader* riff, int64_t* at, bool* animated, RiffReader::Chunk* chunk, std::string* why) {
  while (riff->At(*at, chunk, why)) {
    *at = chunk->next;
    if (chunk->tag == Tag("ANIM")) *animated = true;
    if (chunk->tag != Tag("ANMF")) continue;
    if (!*animated) {
      *why = "not a valid WebP file: a frame comes before the animation's header";
      return false;
    }
    return true;
  }
  return false;
}

// The frame's place and times; false for a frame that lies off the canvas
// or claims more bytes than a picture of its size needs.
bool ReadFrameHead(RiffReader* riff, const RiffReader::Chunk& chunk, int number, int canvasWidth, int canvasHeight,
                   WebPFrame* frame, std::string* why) {
  const uint8_t* head = chunk.size >= 16 ? riff->Peek(chunk.data, 16, why) : nullptr;
  if (!head) {
    if (why->empty()) *why = "not a valid WebP file: frame " + std::to_string(number) + " is cut short";
    return false;
  }
  frame->number = number;
  frame->rect = {2 * static_cast<int>(Le24(head)), 2 * static_cast<int>(Le24(head + 3)),
                 1 + static_cast<int>(Le24(head + 6)), 1 + static_cast<int>(Le24(head + 9))};
  frame->duration = static_cast<int>(Le24(head + 12));
  frame->dispose = head[15] & 1;
  frame->blend = !(head[15] & 2);
  const fit::Rect& r = frame->rect;
  if (int64_t{r.x} + r.width > canvasWidth || int64_t{r.y} + r.height > canvasHeight) {
    *why = "libwebp: frame " + std::to_string(number) + " does not fit the canvas";
    return false;
  }
  const int64_t bound = 16 + WebPBound(r.width, r.height, kWebPFrameSlack);
  if (chunk.size > bound) {
    *why = "frame " + std::to_string(number) + " of " + std::to_string(r.width) + "x" + std::to_string(r.height) +
           " pixels claims " + Thousands(chunk.size) + " bytes; a picture of its size needs at most " +
           Thousands(bound);
    return false;
  }
  return true;
}

// The picture of a frame's data (after its 16 bytes): an optional ALPH chunk
// and a VP8 or VP8L one, as libwebp's decoder takes them; false without.
bool FrameBitstream(const uint8_t* data, size_t size, const uint8_t** start, size_t* length) {
  size_t at = 0;
  *start = nullptr;
  while (at + 8 <= size) {
    const uint32_t tag = Le32(data + at), chunkSize = Le32(data + at + 4);
    if (chunkSize > size - at - 8) return false;
    if (tag == Tag("ALPH") && !*start) {
      *start = data + at;
    } else if (tag == Tag("VP8 ") || tag == Tag("VP8L")) {
      if (!*start) *start = data + at;
      *length = static_cast<size_t>(data + at + 8 + chunkSize - *start);
      return true;
    } else {
      return false;
    }
    at += 8 + chunkSize + (chunkSize & 1);
  }
  return false;
}

bool Covers(const fit::Rect& rect, int width, int height) {
  return rect.x == 0 && rect.y == 0 && rect.width == width && rect.height == height;
}

bool Inside(const fit::Rect& rect, int x, int y) {
  return x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
}

// One pixel of a frame drawn over the canvas where the frame blends: the
// frame's colour over the canvas's by the frame's alpha, neither
// premultiplied, in libwebp's own integer arithmetic (so that the canvas is
// the very one its animation decoder gives).
void BlendOver(const uint8_t* src, uint8_t* dst) {
  const uint32_t srcAlpha = src[3];
  if (srcAlpha == 0) return;
  const uint32_t dstFactor = (dst[3] * (256 - srcAlpha)) >> 8;
  const uint32_t alpha = srcAlpha + dstFactor;
  const uint32_t scale = (1u << 24) / alpha;
  for (int c = 0; c < 3; ++c) dst[c] = static_cast<uint8_t>(((src[c] * srcAlpha + dst[c] * dstFactor) * scale) >> 24);
  dst[3] = static_cast<uint8_t>(alpha);
}

}  // namespace

// Every WebP is checked here, before FFmpeg or anything else reads it: a
// RIFF size past the file's end, a first chunk no WebP starts with, or more
// bytes than a picture of its size needs are refused at once, and so is a
// canvas of more pixels than celimport takes. An animation is read here.
bool Source::CheckWebP(std::string* why) {
  uint8_t head[64];
  ssize_t got;
  do {
    got = pread(fd_, head, sizeof head, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WEBP", 4) != 0) return true;
  const size_t n = static_cast<size_t>(got);
  riff_end_ = 8 + int64_t{Le32(head + 4)};
  if (riff_end_ > size_) {
    *why = "the file is cut short: it says it holds " + Thousands(riff_end_) + " bytes, and has " + Thousands(size_);
    return false;
  }
  const uint32_t first = n >= 20 ? Le32(head + 12) : 0;
  int width = 0, height = 0;
  if (first == Tag("VP8X") && n >= 30) {
    width = 1 + static_cast<int>(Le24(head + 24));
    height = 1 + static_cast<int>(Le24(head + 27));
    if (TooLarge(width, height, why)) return false;
    if (head[20] & 2) {
      webp_ = true;
      canvas_width_ = width;
      canvas_height_ = height;
      return true;
    }
  } else if (first == Tag("VP8 ") || first == Tag("VP8L")) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(head, n, &features) != VP8_STATUS_OK) {
      *why = "not a valid WebP file: its picture's header is damaged";
      return false;
    }
    width = features.width;
    height = features.height;
    if (TooLarge(width, height, why)) return false;
  } else {
    *why = "not a valid WebP file: it holds no picture it says the size of";
    return false;
  }
  // a still is read whole, by FFmpeg
  const int64_t bound = WebPBound(width, height, kWebPStillSlack);
  if (riff_end_ > bound) {
    *why = "a picture of " + std::to_string(width) + "x" + std::to_string(height) + " pixels that claims " +
           Thousands(riff_end_) + " bytes; a WebP of its size needs at most " + Thousands(bound);
    return false;
  }
  return true;
}

bool Source::ScanWebP(Timeline* timeline, std::string* why) {
  RiffReader riff(fd_, riff_end_, budget_);
  timeline->starts.clear();
  timeline->drawn.clear();
  timeline->width = canvas_width_;
  timeline->height = canvas_height_;
  std::map<int, int> counts;
  double at = 0;
  int64_t offset = 12;
  bool animated = false;
  RiffReader::Chunk chunk;
  WebPFrame frame, last;
  for (int number = 1; NextFrameChunk(&riff, &offset, &animated, &chunk, why); ++number) {
    if (!ReadFrameHead(&riff, chunk, number, canvas_width_, canvas_height_, &frame, why)) return false;
    timeline->starts.push_back(at);
    // what it draws, and what the frame before clears
    timeline->drawn.push_back(Area(frame.rect) + (last.dispose ? Area(last.rect) : 0));
    at += frame.duration / 1000.0;
    if (frame.duration > 0) ++counts[frame.duration];
    last = frame;
  }
  if (!why->empty()) return false;
  if (timeline->starts.empty()) {
    *why = "no picture in it";
    return false;
  }
  int common = 0, most = 0;
  for (auto [ms, count] : counts)
    if (count > most) common = ms, most = count;
  timeline->end = at > timeline->starts.back() ? at : timeline->starts.back() + common / 1000.0;
  timeline->rate = common > 0 ? 1000.0 / common : 0;
  return true;
}

// The frames are drawn one by one onto one canvas of ours, as libwebp's
// animation decoder draws them (which keeps a second canvas and a copy of
// each): a frame that starts anew (the first, one that covers the canvas
// with no blending, one after a frame that cleared all it left) is drawn on a
// clear canvas; otherwise the last frame's rectangle is cleared where it asks
// for it, and the new frame blends over the canvas where it has alpha and
// asks to blend, except inside a rectangle just cleared. The canvas starts
// clear without being written, and a clearing clears only the part that
// frames have drawn on: the work follows the frames' rectangles, not the
// canvas's size.
bool Source::DecodeWebP(double from, const FrameSink& sink, std::string* why) {
  (void)from;
  const int width = canvas_width_, height = canvas_height_;
  const size_t stride = size_t{4} * static_cast<size_t>(width);
  std::unique_ptr<uint8_t, void (*)(void*)> canvas(
      static_cast<uint8_t*>(std::calloc(stride * static_cast<size_t>(height), 1)), std::free);
  std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  if (!canvas || !frame) {
    *why = "not enough memory for a canvas of " + std::to_string(width) + "x" + std::to_string(height);
    return false;
  }
  frame->format = AV_PIX_FMT_RGBA;
  frame->width = width;
  frame->height = height;
  frame->linesize[0] = static_cast<int>(stride);
  frame->color_range = AVCOL_RANGE_JPEG;
  frame->data[0] = canvas.get();
  auto clear = [&](const fit::Rect& r) {
    for (int y = r.y; y < r.y + r.height; ++y)
      std::memset(canvas.get() + static_cast<size_t>(y) * stride + size_t{4} * static_cast<size_t>(r.x), 0,
                  size_t{4} * static_cast<size_t>(r.width));
  };

  RiffReader riff(fd_, riff_end_, budget_);
  int64_t offset = 12;
  bool animated = false;
  RiffReader::Chunk chunk, next;
  std::string problem;
  bool have = NextFrameChunk(&riff, &offset, &animated, &chunk, &problem);
  std::vector<uint8_t> data;
  std::vector<uint8_t> drawn;  // a frame that blends, decoded before it is drawn
  WebPFrame it, last;
  fit::Rect extent;  // where frames have drawn since the canvas was last cleared
  int delivered = 0;
  bool lastWasKey = false;
  double start = 0;
  bool more = true;
  for (int number = 1; have && more; ++number) {
    // the chunk after is found first, so that the last frame is known as the last
    std::string ahead;
    const bool haveNext = NextFrameChunk(&riff, &offset, &animated, &next, &ahead);
    if (!ReadFrameHead(&riff, chunk, number, width, height, &it, &problem)) break;
    if (!riff.Read(chunk.data, chunk.size, &data, &problem)) break;
    const uint8_t* bitstream = nullptr;
    size_t length = 0;
    WebPBitstreamFeatures features;
    if (!FrameBitstream(data.data() + 16, data.size() - 16, &bitstream, &length) ||
        WebPGetFeatures(bitstream, length, &features) != VP8_STATUS_OK || features.width != it.rect.width ||
        features.height != it.rect.height) {
      problem = "libwebp: frame " + std::to_string(number) + " does not fit the canvas";
      break;
    }
    const bool hasAlpha = features.has_alpha || std::memcmp(bitstream, "ALPH", 4) == 0;
    const bool key = number == 1 || ((!hasAlpha || !it.blend) && Covers(it.rect, width, height)) ||
                     (last.dispose && (Covers(last.rect, width, height) || lastWasKey));
    const bool cleared = !key && last.dispose;
    // (a frame that starts anew is decoded over its whole rectangle: what
    // was drawn inside it needs no clearing)
    const fit::Rect wiped = key ? (Holds(it.rect, extent) ? fit::Rect{} : extent) : cleared ? last.rect : fit::Rect{};
    if (budget_ && !budget_->Pixels(Area(wiped) + Area(it.rect))) break;
    clear(wiped);
    changed_ = Union(wiped, it.rect);
    extent = key ? it.rect : Union(extent, it.rect);
    const bool blends = !key && it.blend && hasAlpha;
    const size_t rowBytes = size_t{4} * static_cast<size_t>(it.rect.width);
    uint8_t* corner =
        canvas.get() + static_cast<size_t>(it.rect.y) * stride + size_t{4} * static_cast<size_t>(it.rect.x);
    bool decoded;
    if (!blends) {
      decoded =
          WebPDecodeRGBAInto(bitstream, length, corner, stride * static_cast<size_t>(it.rect.height - 1) + rowBytes,
                             static_cast<int>(stride));
    } else {
      drawn.resize(rowBytes * static_cast<size_t>(it.rect.height));
      decoded = WebPDecodeRGBAInto(bitstream, length, drawn.data(), drawn.size(), static_cast<int>(rowBytes));
      for (int y = 0; decoded && y < it.rect.height; ++y)
        for (int x = 0; x < it.rect.width; ++x) {
          const uint8_t* src = &drawn[static_cast<size_t>(y) * rowBytes + size_t{4} * static_cast<size_t>(x)];
          uint8_t* dst = corner + static_cast<size_t>(y) * stride + size_t{4} * static_cast<size_t>(x);
          if (src[3] == 255 || (cleared && Inside(last.rect, it.rect.x + x, it.rect.y + y)))
            std::memcpy(dst, src, 4);
          else
            BlendOver(src, dst);
        }
    }
    if (!decoded) {
      problem = "libwebp: frame " + std::to_string(number) + " could not be decoded";
      break;
    }
    ++delivered;
    // the last frame lasts to the end of the show, whatever its duration
    const double end = start + it.duration / 1000.0;
    more = sink(frame.get(), start, haveNext ? end : HUGE_VAL);
    start = end;
    last = it;
    lastWasKey = key;
    chunk = next;
    have = haveNext;
    if (!haveNext && !ahead.empty()) problem = ahead;
  }
  if (OverBudget(why)) return false;
  if (delivered == 0) {
    *why = !problem.empty() ? problem : "libwebp: no picture could be decoded";
    return false;
  }
  // a frame that could not be read costs the frames after it, not the show
  trouble_ = more ? problem : "";
  return true;
}

}  // namespace importer
