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
#include "platform/dos/files.h"

#include <webp/decode.h>
#include <webp/demux.h>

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
constexpr const char* kSubtitleFormats =
    "srt,webvtt,ass,mov,matroska,avi,mpegts,mpeg,ogg,flv,asf";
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
  if (StartsWith(head, "<") &&
      (ContainsNoCase(head, "<MPD") || ContainsNoCase(head, "<SmoothStreamingMedia") ||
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
      while (scheme < line.size() && (std::isalnum(static_cast<unsigned char>(line[scheme])) ||
                                      std::strchr("+.-", line[scheme])))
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
  const int fd = *static_cast<int*>(opaque);
  ssize_t got;
  do {
    got = read(fd, buffer, static_cast<size_t>(size));
  } while (got < 0 && errno == EINTR);
  if (got == 0) return AVERROR_EOF;
  if (got < 0) return AVERROR(errno);
  return static_cast<int>(got);
}

int64_t SeekFd(void* opaque, int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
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

}  // namespace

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
  *why = "the picture is " + std::to_string(width) + "x" + std::to_string(height) +
         ", more pixels than celimport takes";
  return true;
}

bool Source::OpenInput(const std::string& path, std::string* why) {
  std::call_once(g_hooked, [] { av_log_set_callback(CatchPictureSize); });
  path_ = path;
  fd_ = io::OpenInput(path.c_str(), why);
  if (fd_ < 0) return false;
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
  if (!ReadAnimatedWebP(why)) return false;
  if (!webp_.empty()) return true;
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

int Source::Width() const { return format_ && stream_ >= 0 ? format_->streams[stream_]->codecpar->width : 0; }
int Source::Height() const { return format_ && stream_ >= 0 ? format_->streams[stream_]->codecpar->height : 0; }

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
  io_ = avio_alloc_context(buffer, kIoBufferSize, 0, &fd_, ReadFd, nullptr, SeekFd);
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
    if ((score < 0 || !format) && TooLarge(g_logged.width, g_logged.height, why)) return false;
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
              byExtension ? kFormatsByExtension : subtitles_ ? kSubtitleFormats : kFormats, 0);
  g_logged = {};
  int error = avformat_open_input(&format_, path_.c_str(), format, &options);
  av_dict_free(&options);
  if (error < 0) {
    *why = ErrorText(error);
    return false;
  }
  if (subtitles_) return FindTextStream(why);
  stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  // a size the header claims is refused before a picture is decoded to learn more
  if (stream_ >= 0 && TooLarge(format_->streams[stream_]->codecpar->width,
                                format_->streams[stream_]->codecpar->height, why))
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
    *why = ErrorText(error);
    return false;
  }
  if (stream_ < 0) {
    *why = "no picture in it";
    return false;
  }
  for (unsigned i = 0; i < format_->nb_streams; ++i)
    if (static_cast<int>(i) != stream_) format_->streams[i]->discard = AVDISCARD_ALL;
  AVStream* stream = format_->streams[stream_];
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
  if (!webp_.empty()) return ScanWebP(timeline, why);
  read_ = true;
  struct Stamp {
    int64_t pts, duration;
  };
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
      stamps.push_back({pts, packet->duration});
      const int64_t step = std::max<int64_t>(packet->duration, 1);
      next = pts > INT64_MAX - step ? INT64_MAX : pts + step;
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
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
  for (size_t i = 0; i < stamps.size(); ++i) {
    if (i > 0 && stamps[i].pts == stamps[i - 1].pts) continue;
    timeline->starts.push_back(Between(first_pts_, stamps[i].pts, time_base_));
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
  if (!webp_.empty()) return DecodeWebP(from, sink, why);
  // after a scan (which read the file to its end) the file is read again
  // from its start; a file just opened is read from where its probe left it
  if (read_) {
    if (!OpenFormat(by_extension_, why)) return false;
  } else {
    avcodec_free_context(&codec_);
  }
  if (!OpenDecoder(why)) return false;
  read_ = true;
  g_logged = {};
  if (from > 0 && time_base_ > 0) {
    const double at = static_cast<double>(first_pts_) + from / time_base_;
    if (at < 9e18) av_seek_frame(format_, stream_, static_cast<int64_t>(at), AVSEEK_FLAG_BACKWARD);
  }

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
  if (!webp_.empty()) return true;  // an animated WebP has no sound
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
  return true;
}

// ---- animated WebP: FFmpeg reads WebP stills only, so libwebp reads the animations

bool Source::ReadAnimatedWebP(std::string* why) {
  uint8_t head[12] = {};
  if (pread(fd_, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WEBP", 4) != 0)
    return true;
  // a RIFF file says its length, at most 4 GiB; the file is read whole
  const long size = dos::filelength(fd_);
  if (size <= 0 || size > (1L << 30)) return true;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = pread(fd_, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *why = n < 0 ? std::strerror(errno) : "the file ended early";
      return false;
    }
    got += static_cast<size_t>(n);
  }
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK || !features.has_animation) return true;
  webp_ = std::move(bytes);
  return true;
}

bool Source::ScanWebP(Timeline* timeline, std::string* why) {
  const WebPData data = {webp_.data(), webp_.size()};
  WebPDemuxer* demux = WebPDemux(&data);
  if (!demux) {
    *why = "libwebp: not a valid animated WebP file";
    return false;
  }
  const uint32_t width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
  const uint32_t height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
  if (TooLarge(width, height, why)) {
    WebPDemuxDelete(demux);
    return false;
  }
  std::map<int, int> counts;
  timeline->starts.clear();
  double at = 0;
  WebPIterator it;
  if (WebPDemuxGetFrame(demux, 1, &it)) {
    do {
      timeline->starts.push_back(at);
      at += it.duration / 1000.0;
      if (it.duration > 0) ++counts[it.duration];
    } while (WebPDemuxNextFrame(&it));
    WebPDemuxReleaseIterator(&it);
  }
  WebPDemuxDelete(demux);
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

namespace {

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

bool Covers(const WebPIterator& frame, int width, int height) {
  return frame.x_offset == 0 && frame.y_offset == 0 && frame.width == width && frame.height == height;
}

bool Inside(const WebPIterator& frame, int x, int y) {
  return x >= frame.x_offset && x < frame.x_offset + frame.width && y >= frame.y_offset &&
         y < frame.y_offset + frame.height;
}

}  // namespace

// The frames are drawn one by one onto one canvas of ours, as libwebp's
// animation decoder draws them (which keeps a second canvas and a copy of
// each): a frame that starts anew (the first, one that covers the canvas
// with no blending, one after a frame that cleared all it left) is drawn on a
// clear canvas; otherwise the last frame's rectangle is cleared where it asks
// for it, and the new frame blends over the canvas where it has alpha and
// asks to blend, except inside a rectangle just cleared.
bool Source::DecodeWebP(double from, const FrameSink& sink, std::string* why) {
  (void)from;
  const WebPData data = {webp_.data(), webp_.size()};
  std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> demux(WebPDemux(&data), WebPDemuxDelete);
  if (!demux) {
    *why = "libwebp: not a valid animated WebP file";
    return false;
  }
  const int width = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
  const int height = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
  if (TooLarge(width, height, why)) return false;
  const size_t stride = size_t{4} * static_cast<size_t>(width);
  std::vector<uint8_t> canvas(stride * static_cast<size_t>(height));
  std::vector<uint8_t> drawn;  // a frame that blends, decoded before it is drawn
  std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  if (!frame) {
    *why = ErrorText(AVERROR(ENOMEM));
    return false;
  }
  frame->format = AV_PIX_FMT_RGBA;
  frame->width = width;
  frame->height = height;
  frame->linesize[0] = static_cast<int>(stride);
  frame->color_range = AVCOL_RANGE_JPEG;
  frame->data[0] = canvas.data();

  WebPIterator it, last{};
  if (!WebPDemuxGetFrame(demux.get(), 1, &it)) {
    *why = "libwebp: no picture could be decoded";
    return false;
  }
  int delivered = 0;
  bool lastWasKey = false;
  double start = 0;
  bool more = true;
  do {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(it.fragment.bytes, it.fragment.size, &features) != VP8_STATUS_OK ||
        features.width != it.width || features.height != it.height || it.x_offset < 0 || it.y_offset < 0 ||
        it.x_offset + it.width > width || it.y_offset + it.height > height) {
      *why = "libwebp: frame " + std::to_string(it.frame_num) + " does not fit the canvas";
      break;
    }
    const bool key = it.frame_num == 1 ||
                     ((!it.has_alpha || it.blend_method == WEBP_MUX_NO_BLEND) && Covers(it, width, height)) ||
                     (last.dispose_method == WEBP_MUX_DISPOSE_BACKGROUND && (Covers(last, width, height) || lastWasKey));
    const bool cleared = !key && last.dispose_method == WEBP_MUX_DISPOSE_BACKGROUND;
    if (key) {
      std::fill(canvas.begin(), canvas.end(), 0);
    } else if (cleared) {
      for (int y = last.y_offset; y < last.y_offset + last.height; ++y)
        std::memset(&canvas[static_cast<size_t>(y) * stride + size_t{4} * static_cast<size_t>(last.x_offset)], 0,
                    size_t{4} * static_cast<size_t>(last.width));
    }
    const bool blends = !key && it.blend_method == WEBP_MUX_BLEND && it.has_alpha;
    const size_t rowBytes = size_t{4} * static_cast<size_t>(it.width);
    uint8_t* corner = &canvas[static_cast<size_t>(it.y_offset) * stride + size_t{4} * static_cast<size_t>(it.x_offset)];
    bool decoded;
    if (!blends) {
      decoded = WebPDecodeRGBAInto(it.fragment.bytes, it.fragment.size, corner,
                                   stride * static_cast<size_t>(it.height - 1) + rowBytes, static_cast<int>(stride));
    } else {
      drawn.resize(rowBytes * static_cast<size_t>(it.height));
      decoded = WebPDecodeRGBAInto(it.fragment.bytes, it.fragment.size, drawn.data(), drawn.size(),
                                   static_cast<int>(rowBytes));
      for (int y = 0; decoded && y < it.height; ++y)
        for (int x = 0; x < it.width; ++x) {
          const uint8_t* src = &drawn[static_cast<size_t>(y) * rowBytes + size_t{4} * static_cast<size_t>(x)];
          uint8_t* dst = corner + static_cast<size_t>(y) * stride + size_t{4} * static_cast<size_t>(x);
          if (src[3] == 255 || (cleared && Inside(last, it.x_offset + x, it.y_offset + y)))
            std::memcpy(dst, src, 4);
          else
            BlendOver(src, dst);
        }
    }
    if (!decoded) {
      *why = "libwebp: frame " + std::to_string(it.frame_num) + " could not be decoded";
      break;
    }
    ++delivered;
    // the last frame lasts to the end of the show, whatever its duration
    const double end = start + it.duration / 1000.0;
    const bool final = it.frame_num == it.num_frames;
    more = sink(frame.get(), start, final ? HUGE_VAL : end);
    start = end;
    last = it;
    lastWasKey = key;
  } while (more && WebPDemuxNextFrame(&it));
  WebPDemuxReleaseIterator(&it);
  if (delivered == 0) {
    if (why->empty()) *why = "libwebp: no picture could be decoded";
    return false;
  }
  return true;
}

}  // namespace importer
