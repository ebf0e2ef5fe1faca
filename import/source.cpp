// One input through libavformat and libavcodec. The file is opened by us, as
// every input is (a regular file only, opened without waiting, so a FIFO in
// its place is refused before a byte is read), and the library reads it
// through that descriptor, never by its name.
#include "import/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <strings.h>
#include <map>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/mem.h>
}

#include "platform/dos/files.h"

#include <webp/decode.h>
#include <webp/demux.h>

namespace importer {

namespace {

constexpr int kIoBufferSize = 64 * 1024;
// A picture of more pixels than this is refused before it is decoded: a
// small file can claim a size whose pixels fill the memory.
constexpr int64_t kMaxPixels = int64_t{1} << 27;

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

bool Source::Open(const std::string& path, std::string* why) {
  path_ = path;
  fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    *why = std::strerror(errno);
    return false;
  }
  if (const char* kind = dos::NotARegularFile(fd_)) {
    *why = std::string("is ") + kind + ", not a file";
    return false;
  }
  if (!ReadAnimatedWebP(why)) return false;
  if (!webp_.empty()) return true;
  if (!OpenFormat(false, why)) {
    // TGA has no signature to be known by: only its extension names it.
    const std::string first = *why;
    if (!IsTarga(path) || !OpenFormat(true, why) || !OpenDecoder(why)) {
      *why = first;
      return false;
    }
    by_extension_ = true;
    return true;
  }
  return OpenDecoder(why);
}

bool Source::OpenFormat(bool byExtension, std::string* why) {
  Close();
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
  // the name is given for the demuxers' guesses by extension; the bytes come through io_
  const AVInputFormat* forced = byExtension ? av_find_input_format("image2pipe") : nullptr;
  int error = avformat_open_input(&format_, path_.c_str(), forced, nullptr);
  if (error < 0) {
    *why = ErrorText(error);
    return false;
  }
  error = avformat_find_stream_info(format_, nullptr);
  if (error < 0) {
    *why = ErrorText(error);
    return false;
  }
  stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream_ < 0) {
    *why = "no picture in it";
    return false;
  }
  for (unsigned i = 0; i < format_->nb_streams; ++i)
    if (static_cast<int>(i) != stream_) format_->streams[i]->discard = AVDISCARD_ALL;
  AVStream* stream = format_->streams[stream_];
  time_base_ = av_q2d(stream->time_base);
  AVRational aspect = av_guess_sample_aspect_ratio(format_, stream, nullptr);
  sample_aspect_ = aspect.num > 0 && aspect.den > 0 ? av_q2d(aspect) : 1.0;
  return true;
}

bool Source::OpenDecoder(std::string* why) {
  const AVCodecParameters* parameters = format_->streams[stream_]->codecpar;
  if (int64_t{parameters->width} * parameters->height > kMaxPixels) {
    *why = "the picture is " + std::to_string(parameters->width) + "x" + std::to_string(parameters->height) +
           ", more pixels than celimport takes";
    return false;
  }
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
    codec_->max_pixels = kMaxPixels;
    codec_->thread_count = 1;
    codec_->pkt_timebase = format_->streams[stream_]->time_base;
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
      next = pts + std::max<int64_t>(packet->duration, 1);
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  if (error != AVERROR_EOF) {
    *why = ErrorText(error);
    return false;
  }
  if (stamps.empty()) {
    *why = "no picture in it";
    return false;
  }
  std::stable_sort(stamps.begin(), stamps.end(), [](const Stamp& a, const Stamp& b) { return a.pts < b.pts; });
  first_pts_ = stamps.front().pts;
  have_first_ = true;
  // the durations between pictures, by the millisecond, and the most common of them
  std::map<long long, int> counts;
  timeline->starts.clear();
  for (size_t i = 0; i < stamps.size(); ++i) {
    if (i > 0 && stamps[i].pts == stamps[i - 1].pts) continue;
    timeline->starts.push_back(static_cast<double>(stamps[i].pts - first_pts_) * time_base_);
    if (i + 1 < stamps.size()) {
      const long long ms = std::llround(static_cast<double>(stamps[i + 1].pts - stamps[i].pts) * time_base_ * 1000);
      if (ms > 0) ++counts[ms];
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
  // the scan read the file to its end: begin again
  if (!OpenFormat(by_extension_, why)) return false;
  if (!OpenDecoder(why)) return false;
  if (from > 0 && time_base_ > 0)
    av_seek_frame(format_, stream_, first_pts_ + static_cast<int64_t>(from / time_base_), AVSEEK_FLAG_BACKWARD);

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
      const int64_t pts = frame->best_effort_timestamp;
      const double seconds =
          pts == AV_NOPTS_VALUE ? last : static_cast<double>(pts - (have_first_ ? first_pts_ : 0)) * time_base_;
      last = seconds;
      ++delivered;
      const bool more = sink(frame, seconds);
      av_frame_unref(frame);
      if (!more) return false;
    }
  };
  int error;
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
  if (delivered == 0) {
    *why = damage ? ErrorText(damage) : "no picture could be decoded";
    return false;
  }
  return true;
}

bool Source::DecodeSound(double from, const SoundSink& sink, bool* found, std::string* why) {
  *found = false;
  if (!webp_.empty()) return true;  // an animated WebP has no sound
  if (!OpenFormat(by_extension_, why)) return false;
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
  if (uint64_t{width} * height > static_cast<uint64_t>(kMaxPixels)) {
    WebPDemuxDelete(demux);
    *why = "the picture is " + std::to_string(width) + "x" + std::to_string(height) +
           ", more pixels than celimport takes";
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

bool Source::DecodeWebP(double from, const FrameSink& sink, std::string* why) {
  (void)from;
  WebPAnimDecoderOptions options;
  WebPAnimDecoderOptionsInit(&options);
  options.color_mode = MODE_RGBA;
  const WebPData data = {webp_.data(), webp_.size()};
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  WebPAnimInfo info;
  if (!decoder || !WebPAnimDecoderGetInfo(decoder, &info)) {
    if (decoder) WebPAnimDecoderDelete(decoder);
    *why = "libwebp: not a valid animated WebP file";
    return false;
  }
  AVFrame* frame = av_frame_alloc();
  if (!frame) {
    WebPAnimDecoderDelete(decoder);
    *why = ErrorText(AVERROR(ENOMEM));
    return false;
  }
  frame->format = AV_PIX_FMT_RGBA;
  frame->width = static_cast<int>(info.canvas_width);
  frame->height = static_cast<int>(info.canvas_height);
  frame->linesize[0] = 4 * frame->width;
  frame->color_range = AVCOL_RANGE_JPEG;
  int delivered = 0;
  double start = 0;
  while (WebPAnimDecoderHasMoreFrames(decoder)) {
    uint8_t* canvas = nullptr;
    int end = 0;  // the time this picture ends, in ms
    if (!WebPAnimDecoderGetNext(decoder, &canvas, &end)) break;
    frame->data[0] = canvas;
    ++delivered;
    const bool more = sink(frame, start);
    start = end / 1000.0;
    if (!more) break;
  }
  frame->data[0] = nullptr;
  av_frame_free(&frame);
  WebPAnimDecoderDelete(decoder);
  if (delivered == 0) {
    *why = "libwebp: no picture could be decoded";
    return false;
  }
  return true;
}

}  // namespace importer
