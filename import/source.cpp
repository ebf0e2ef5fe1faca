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

#include "import/source_parts.h"
#include "io/input.h"

namespace importer {

using namespace detail;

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

// ---- a file cut short

constexpr const char* kIndexMissing = "the file is cut short: its index is missing (a download that did not finish?)";

// Whether the file is an MP4 or MOV whose end is missing with its index: it
// starts with its type box (ftyp), and one of its top-level boxes runs past
// the end of the file before a whole index (moov) has come. A file written
// with its index at the end and cut anywhere after its type box is such a
// file; one cut with its index first has it whole, and is read as far as it goes.
bool IndexCutOff(int fd, int64_t size) {
  constexpr int kMostBoxes = 4096;  // a real file holds a handful at the top level
  int64_t at = 0;
  for (int boxes = 0; boxes < kMostBoxes; ++boxes) {
    if (at == size) return false;  // whole boxes to the end, and no index: damaged otherwise
    uint8_t head[16];
    ssize_t got;
    do {
      got = pread(fd, head, sizeof head, static_cast<off_t>(at));
    } while (got < 0 && errno == EINTR);
    if (got < 0) return false;
    // (a box's header itself cut short: the file ends inside it)
    if (got < 8) return boxes > 0;
    auto be = [&](int from, int bytes) {
      uint64_t v = 0;
      for (int i = 0; i < bytes; ++i) v = v << 8 | head[from + i];
      return v;
    };
    const std::string_view type(reinterpret_cast<const char*>(head + 4), 4);
    if (boxes == 0 && type != "ftyp") return false;
    uint64_t length = be(0, 4);
    uint64_t header = 8;
    if (length == 1) {
      if (got < 16) return true;
      length = be(8, 8);
      header = 16;
    } else if (length == 0) {
      return false;  // the last box, to the end of the file: nothing runs past it
    }
    if (length < header) return false;  // not a box: damaged some other way
    const uint64_t left = static_cast<uint64_t>(size - at);
    if (length > left) return true;
    if (type == "moov") return false;
    at += static_cast<int64_t>(length);
  }
  return false;
}

// Every demuxer's wish to open another file or address is refused.
int RefuseToOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// ---- the size of a picture that a decoder refuses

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

}  // namespace

namespace detail {
LoggedSize g_logged;
}  // namespace detail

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
  codec_.reset();
  format_.reset();
  io_.reset();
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
  replay_ = false;
  kept_.clear();
  if (lseek(fd_, 0, SEEK_SET) < 0) {
    *why = std::strerror(errno);
    return false;
  }
  av::Buffer buffer(static_cast<uint8_t*>(av_malloc(kIoBufferSize)));
  if (!buffer) {
    *why = ErrorText(AVERROR(ENOMEM));
    return false;
  }
  reader_ = {fd_, budget_};
  io_.reset(avio_alloc_context(buffer.get(), kIoBufferSize, 0, &reader_, ReadFd, nullptr, SeekFd));
  if (io_) buffer.release();  // the I/O context's now
  format_.reset(avformat_alloc_context());
  if (!io_ || !format_) {
    *why = ErrorText(AVERROR(ENOMEM));
    return false;
  }
  format_->pb = io_.get();
  format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  format_->io_open = RefuseToOpen;
  const AVInputFormat* format = nullptr;
  if (byExtension) {
    format = av_find_input_format(kFormatsByExtension);
  } else {
    // the format by the bytes alone: no name is given for a guess by extension
    g_logged = {};
    const int score = av_probe_input_buffer2(io_.get(), &format, "", nullptr, 0, 0);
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
  av::Dictionary options;
  av::Allocate(options, [](AVDictionary** d) { return av_dict_set(d, "protocol_whitelist", "", 0); });
  av::Allocate(options, [&](AVDictionary** d) {
    return av_dict_set(d, "format_whitelist",
                       byExtension  ? kFormatsByExtension
                       : subtitles_ ? kSubtitleFormats
                                    : kFormats,
                       0);
  });
  g_logged = {};
  int error = av::Allocate(format_, [&](AVFormatContext** f) {
    return av::Allocate(options, [&](AVDictionary** o) { return avformat_open_input(f, path_.c_str(), format, o); });
  });
  if (error < 0) {
    if (!OverBudget(why)) *why = IndexCutOff(fd_, size_) ? kIndexMissing : ErrorText(error);
    return false;
  }
  if (subtitles_) return FindTextStream(why);
  stream_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  // a size the header claims is refused before a picture is decoded to learn more
  if (stream_ >= 0 &&
      TooLarge(format_->streams[stream_]->codecpar->width, format_->streams[stream_]->codecpar->height, why))
    return false;
  // the decoders that look at the first pictures refuse as many pixels as ours do
  std::vector<av::Dictionary> perStream(format_->nb_streams);
  for (av::Dictionary& d : perStream)
    av::Allocate(d, [&](AVDictionary** raw) { return av_dict_set_int(raw, "max_pixels", max_pixels_, 0); });
  {
    // (the call takes an array of them, and leaves in each the options it did not use)
    std::vector<AVDictionary*> raw;
    for (av::Dictionary& d : perStream) raw.push_back(d.release());
    error = avformat_find_stream_info(format_.get(), raw.data());
    for (size_t i = 0; i < raw.size(); ++i) perStream[i].reset(raw[i]);
  }
  stream_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodecParameters* found = stream_ >= 0 ? format_->streams[stream_]->codecpar : nullptr;
  if (found && TooLarge(found->width, found->height, why)) return false;
  // a picture whose size the decoder refused before it told us
  if ((error < 0 || !found || found->width <= 0) && TooLarge(g_logged.width, g_logged.height, why)) return false;
  if (error < 0) {
    if (!OverBudget(why)) *why = IndexCutOff(fd_, size_) ? kIndexMissing : ErrorText(error);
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
  AVRational aspect = av_guess_sample_aspect_ratio(format_.get(), stream, nullptr);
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
  codec_.reset(avcodec_alloc_context3(decoder));
  decoded_ = false;
  if (!codec_) {
    *why = ErrorText(AVERROR(ENOMEM));
    return false;
  }
  int error = avcodec_parameters_to_context(codec_.get(), parameters);
  if (error >= 0) {
    // The decoder checks its buffer's rows padded to its alignment, so a
    // picture just within our limit would be refused: it is given twice the
    // room, and every picture it decodes is checked against the limit itself.
    codec_->max_pixels = 2 * max_pixels_;
    codec_->thread_count = 1;
    codec_->pkt_timebase = format_->streams[stream_]->time_base;
    codec_->lowres = std::min(reduce_, static_cast<int>(decoder->max_lowres));
    error = avcodec_open2(codec_.get(), decoder, nullptr);
  }
  if (error < 0) {
    *why = ErrorText(error);
    return false;
  }
  return true;
}

}  // namespace importer
