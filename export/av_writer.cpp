// The formats that FFmpeg's libraries write: animated PNG, MP4
// (H.264, AAC), WebM (VP9, Opus), Matroska (FFV1, Opus) and one PNG per frame.
// Timestamps count retrace periods: the time base is one period
// (kRetraceRateDen / kRetraceRateNum s) wherever the container keeps it.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <utility>

#include "av/owners.h"
#include "av/sound_encoder.h"
#include "export/formats.h"
#include "platform/display/sound_reader.h"
#include "platform/dos/console.h"
#include "platform/pc/retrace_rate.h"

namespace cel {
namespace {

constexpr AVRational kPeriod = {static_cast<int>(pc::kRetraceRateDen), static_cast<int>(pc::kRetraceRateNum)};

std::string AvError(const char* what, int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return std::string(what) + ": " + text;
}

struct Options {
  std::vector<std::pair<std::string, std::string>> codec;  // encoder options
  std::vector<std::pair<std::string, std::string>> muxer;
};

// A frame of the encoder's pixel format made from the picture's indices and palette.
class Converter {
 public:
  Converter(int width, int height, AVPixelFormat format) : format_(format), frame_(av_frame_alloc()) {
    frame_->format = format;
    frame_->width = width;
    frame_->height = height;
    av_frame_get_buffer(frame_.get(), 0);
    if (format != AV_PIX_FMT_GRAY8 && format != AV_PIX_FMT_RGB24 && format != AV_PIX_FMT_BGRA &&
        format != AV_PIX_FMT_BGR0) {
      rgb_.resize(size_t(width) * height * 3);
      sws_.reset(sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, format, SWS_POINT | SWS_ACCURATE_RND,
                                nullptr, nullptr, nullptr));
    }
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  AVFrame* Convert(const Frame& f) {
    av_frame_make_writable(frame_.get());
    for (int y = 0; y < f.height; ++y) {
      const uint8_t* in = &f.index[size_t(y) * f.width];
      uint8_t* out = sws_ ? &rgb_[size_t(y) * f.width * 3] : frame_->data[0] + size_t(y) * frame_->linesize[0];
      for (int x = 0; x < f.width; ++x) {
        const uint8_t* c = f.rgb + 3 * in[x];
        switch (sws_ ? AV_PIX_FMT_RGB24 : format_) {
          case AV_PIX_FMT_GRAY8: out[x] = c[0]; break;
          case AV_PIX_FMT_BGRA:
          case AV_PIX_FMT_BGR0:
            out[4 * x] = c[2], out[4 * x + 1] = c[1], out[4 * x + 2] = c[0], out[4 * x + 3] = 255;
            break;
          default: out[3 * x] = c[0], out[3 * x + 1] = c[1], out[3 * x + 2] = c[2]; break;
        }
      }
    }
    if (sws_) {
      const uint8_t* src[1] = {rgb_.data()};
      const int stride[1] = {f.width * 3};
      sws_scale(sws_.get(), src, stride, 0, f.height, frame_->data, frame_->linesize);
    }
    return frame_.get();
  }

 private:
  AVPixelFormat format_;
  av::Frame frame_;
  av::Scaler sws_;
  std::vector<uint8_t> rgb_;
};

av::CodecContext OpenEncoder(const char* name, AVRational time_base, const ExportSettings& settings,
                             AVPixelFormat format, const Options& options, bool global_header, std::string* why) {
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (!codec) {
    *why = std::string("this FFmpeg has no encoder ") + name;
    return nullptr;
  }
  av::CodecContext ctx(avcodec_alloc_context3(codec));
  ctx->width = settings.Width();
  ctx->height = settings.Height();
  ctx->pix_fmt = format;
  ctx->time_base = time_base;
  ctx->sample_aspect_ratio = AVRational{1, 1};
  if (global_header) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av::Dictionary dict;
  for (const auto& option : options.codec)
    av::Allocate(dict,
                 [&](AVDictionary** d) { return av_dict_set(d, option.first.c_str(), option.second.c_str(), 0); });
  const int r = av::Allocate(dict, [&](AVDictionary** d) { return avcodec_open2(ctx.get(), codec, d); });
  if (r < 0) {
    *why = AvError(name, r);
    return nullptr;
  }
  return ctx;
}

int WritePacket(void* opaque, uint8_t* buf, int size) {
  return static_cast<OutputFile*>(opaque)->Write(buf, static_cast<size_t>(size)) ? size : AVERROR(EIO);
}

// The MP4 muxer moves its index before the pictures at the end: it reads
// what it wrote back through a second context, here on the same open file,
// read at a position of its own so that the writer's position stays.
struct ReadBack {
  int fd;
  int64_t pos = 0;
};

int ReadBackPacket(void* opaque, uint8_t* buf, int size) {
  auto* r = static_cast<ReadBack*>(opaque);
  ssize_t n;
  do n = pread(r->fd, buf, static_cast<size_t>(size), r->pos);
  while (n < 0 && errno == EINTR);
  if (n < 0) return AVERROR(errno);
  if (n == 0) return AVERROR_EOF;
  r->pos += n;
  return static_cast<int>(n);
}

int64_t ReadBackSeek(void* opaque, int64_t offset, int whence) {
  auto* r = static_cast<ReadBack*>(opaque);
  struct stat st;
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE || whence == SEEK_END) {
    if (fstat(r->fd, &st) != 0) return AVERROR(errno);
    if (whence == AVSEEK_SIZE) return st.st_size;
    r->pos = st.st_size + offset;
  } else if (whence == SEEK_SET) {
    r->pos = offset;
  } else if (whence == SEEK_CUR) {
    r->pos += offset;
  } else {
    return AVERROR(EINVAL);
  }
  return r->pos;
}

int OpenReadBack(AVFormatContext* s, AVIOContext** pb, const char*, int flags, AVDictionary**) {
  if (flags & AVIO_FLAG_WRITE) return AVERROR(EPERM);  // the output is ours alone
  constexpr int kBuffer = 1 << 16;
  av::Buffer buffer(static_cast<uint8_t*>(av_malloc(kBuffer)));
  if (!buffer) return AVERROR(ENOMEM);
  auto r = std::make_unique<ReadBack>(ReadBack{static_cast<OutputFile*>(s->opaque)->fd()});
  *pb = avio_alloc_context(buffer.get(), kBuffer, 0, r.get(), ReadBackPacket, nullptr, ReadBackSeek);
  if (!*pb) return AVERROR(ENOMEM);
  // the context's now, until CloseReadBack
  buffer.release();
  r.release();
  return 0;
}

int CloseReadBack(AVFormatContext*, AVIOContext* pb) {
  std::unique_ptr<ReadBack> r(static_cast<ReadBack*>(pb->opaque));
  av::IoContext owned(pb);
  return 0;
}

// A file kept in memory, for trying one encoding against another.
struct MemoryFile {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
};

int WriteToMemory(void* opaque, uint8_t* buf, int size) {
  auto* m = static_cast<MemoryFile*>(opaque);
  if (m->bytes.size() < m->pos + size_t(size)) m->bytes.resize(m->pos + size_t(size));
  std::memcpy(m->bytes.data() + m->pos, buf, size_t(size));
  m->pos += size_t(size);
  return size;
}

int64_t SeekInMemory(void* opaque, int64_t offset, int whence) {
  auto* m = static_cast<MemoryFile*>(opaque);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return static_cast<int64_t>(m->bytes.size());
  const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(m->pos) : int64_t(m->bytes.size());
  if (base + offset < 0) return AVERROR(EINVAL);
  m->pos = size_t(base + offset);
  return int64_t(m->pos);
}

int64_t Seek(void* opaque, int64_t offset, int whence) {
  const int fd = static_cast<OutputFile*>(opaque)->fd();
  if (whence == AVSEEK_SIZE) {
    const off_t here = lseek(fd, 0, SEEK_CUR), end = lseek(fd, 0, SEEK_END);
    lseek(fd, here, SEEK_SET);
    return end;
  }
  return lseek(fd, offset, whence & ~AVSEEK_FORCE);
}

// The sample (48 kHz) at which retrace period n of the show begins.
int64_t SampleAt(int64_t periods) {
  return av_rescale_rnd(periods, int64_t{display::kSoundRate} * pc::kRetraceRateDen, pc::kRetraceRateNum,
                        AV_ROUND_NEAR_INF);
}

constexpr int64_t kAacBitRate = 128000;

// The show's sound as a stream of the video. One sound that plays once from
// the start (a show of one pass) has its Opus packets copied as they are
// (WebM, MKV). Otherwise each cue's sound is laid on the show's clock, with
// silence where none plays, and encoded: AAC for MP4, Opus for the others.
class SoundTrack {
 public:
  // Adds the stream to fmt, before its header is written.
  bool Open(AVFormatContext* fmt, bool mp4, const ExportSettings& settings, std::string* why) {
    fmt_ = fmt;
    mp4_ = mp4;
    cues_ = settings.sound;
    end_ = SampleAt(settings.end);
    packet_.reset(av_packet_alloc());
    if (!packet_) return Failed("sound", AVERROR(ENOMEM), why);
    stream_ = avformat_new_stream(fmt, nullptr);
    if (!stream_) return Failed("sound", AVERROR(ENOMEM), why);
    stream_->time_base = AVRational{1, display::kSoundRate};
    if (!mp4 && cues_.size() == 1 && cues_[0].start == 0) {
      input_ = std::make_unique<display::OggInput>(cues_[0].ogg);
      if (input_->ok()) {
        const AVStream* in = input_->format()->streams[input_->stream()];
        const int r = avcodec_parameters_copy(stream_->codecpar, in->codecpar);
        if (r < 0) return Failed("sound", r, why);
        stream_->codecpar->codec_tag = 0;
        SetDelay();
        return true;
      }
      input_.reset();  // not a stream to copy from: it is decoded (as silence) and encoded
    }
    const av::SoundCodec codec = mp4 ? av::SoundCodec{"aac", 2, AV_SAMPLE_FMT_NONE, kAacBitRate} : av::Opus(2);
    if (!encoder_.Open(
            codec, AV_SAMPLE_FMT_S16, fmt->oformat->flags & AVFMT_GLOBALHEADER,
            [this](AVPacket* packet, std::string* why) { return Write(packet, why); }, "sound encoder", why))
      return false;
    const int r = avcodec_parameters_from_context(stream_->codecpar, encoder_.context());
    if (r < 0) return Failed(codec.name, r, why);
    SetDelay();
    return true;
  }

  // Writes the sound up to the start of retrace period n of the show.
  bool Until(int64_t periods, std::string* why) {
    return input_ ? CopyUntil(SampleAt(periods), why) : EncodeUntil(SampleAt(periods), false, why);
  }

  // Writes the rest, to the end of the show.
  bool Finish(std::string* why) {
    if (input_) return CopyUntil(end_, why);
    return EncodeUntil(end_, true, why) && encoder_.Finish(why);
  }

 private:
  static bool Failed(const char* what, int error, std::string* why) {
    *why = AvError(what, error);
    return false;
  }

  // Opus packets come with times that put the first sample after the
  // decoder's delay at 0, so the first packet starts before 0. A Matroska
  // block's time is that of its first sample before the delay, which the
  // track states (CodecDelay): the packets go that much later. (MP4 keeps
  // AAC's delay in an edit list of its own.)
  void SetDelay() { delay_ = mp4_ ? 0 : stream_->codecpar->initial_padding; }

  // Writes a packet whose times count samples.
  bool Write(AVPacket* packet, std::string* why) {
    if (packet->pts != AV_NOPTS_VALUE) packet->pts += delay_;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts += delay_;
    av_packet_rescale_ts(packet, AVRational{1, display::kSoundRate}, stream_->time_base);
    packet->stream_index = stream_->index;
    packet->pos = -1;
    const int r = av_interleaved_write_frame(fmt_, packet);
    if (r < 0) return Failed("muxer", r, why);
    return true;
  }

  bool CopyUntil(int64_t until, std::string* why) {
    until = std::min(until, end_);
    AVFormatContext* in = input_->format();
    const AVRational tb = in->streams[input_->stream()]->time_base;
    for (;;) {
      if (!peeked_) {
        if (copy_done_) return true;
        const int r = av_read_frame(in, packet_.get());
        if (r < 0) {
          copy_done_ = true;  // the sound ends here; a damaged stream ends where it is damaged
          return true;
        }
        if (packet_->stream_index != input_->stream()) {
          av_packet_unref(packet_.get());
          continue;
        }
        peeked_ = true;
      }
      // in samples, whatever time base the muxer chose for the stream
      const int64_t at =
          packet_->pts == AV_NOPTS_VALUE ? copied_ : av_rescale_q(packet_->pts, tb, AVRational{1, display::kSoundRate});
      if (at >= end_) {
        copy_done_ = true;
        av_packet_unref(packet_.get());
        peeked_ = false;
        return true;
      }
      if (at >= until) return true;
      peeked_ = false;
      av_packet_rescale_ts(packet_.get(), tb, AVRational{1, display::kSoundRate});
      copied_ = at + packet_->duration;
      if (copied_ > end_) {
        // the sound goes on after the show: the decoder drops what lies beyond its end
        uint8_t* skip = av_packet_get_side_data(packet_.get(), AV_PKT_DATA_SKIP_SAMPLES, nullptr);
        if (!skip) skip = av_packet_new_side_data(packet_.get(), AV_PKT_DATA_SKIP_SAMPLES, 10);
        if (skip) AV_WL32(skip + 4, static_cast<uint32_t>(std::min<int64_t>(copied_ - end_, packet_->duration)));
      }
      if (!Write(packet_.get(), why)) return false;
    }
  }

  // The show's sound from rendered_ on, count frames of it into out.
  void Render(int16_t* out, int count) {
    std::fill(out, out + size_t(count) * display::kSoundChannels, int16_t{0});
    std::vector<int16_t> one(size_t(count) * display::kSoundChannels);
    for (size_t i = 0; i < cues_.size(); ++i) {
      const int64_t start = SampleAt(cues_[i].start);
      const int64_t stop = i + 1 < cues_.size() ? SampleAt(cues_[i + 1].start) : end_;
      if (!cues_[i].ogg || stop <= rendered_ || start >= rendered_ + count) continue;
      if (mix_.Render({cues_[i].ogg, start, stop}, rendered_, one.data(), count)) {
        for (size_t k = 0; k < one.size(); ++k) out[k] = static_cast<int16_t>(out[k] + one[k]);
      }
    }
  }

  bool EncodeUntil(int64_t until, bool last, std::string* why) {
    until = std::min(until, end_);
    const int size = encoder_.frame_size();
    std::vector<int16_t> pcm(size_t(size) * display::kSoundChannels);
    while (rendered_ + size <= until || (last && rendered_ < until)) {
      const int n = static_cast<int>(std::min<int64_t>(size, until - rendered_));
      Render(pcm.data(), n);
      rendered_ += n;
      if (!encoder_.Add(pcm.data(), n, why)) return false;
    }
    return true;
  }

  AVFormatContext* fmt_ = nullptr;
  AVStream* stream_ = nullptr;
  bool mp4_ = false;
  int64_t delay_ = 0;  // samples added to the packets' times
  std::vector<SoundCue> cues_;
  int64_t end_ = 0;  // the show's last sample
  // copied
  std::unique_ptr<display::OggInput> input_;
  av::Packet packet_;
  bool peeked_ = false;  // packet_ holds the next packet to copy
  bool copy_done_ = false;
  int64_t copied_ = 0;
  // encoded
  av::SoundEncoder encoder_;
  display::SoundMix mix_;
  int64_t rendered_ = 0;
};

bool HasSound(const ExportSettings& s) {
  for (const SoundCue& c : s.sound)
    if (c.ogg && !c.ogg->empty()) return true;
  return false;
}

// An encoder and a muxer writing to the output file.
class AvWriter : public MemoryWriter {
 public:
  AvWriter(OutputFile* out, const ExportSettings& settings) : out_(out), settings_(settings) {}
  // Written into memory (see Bytes) instead of a file.
  explicit AvWriter(const ExportSettings& settings) : out_(nullptr), settings_(settings) {}
  std::span<const uint8_t> Bytes() const override { return memory_.bytes; }

  // time_base: the encoder's, when it can't keep the retrace period (its
  // timestamps are then rounded from the exact ones, never truncated).
  bool Open(const char* muxer, const char* encoder, AVPixelFormat format, Options options, AVRational time_base,
            std::string* why) {
    time_base_ = time_base;
    const int made = av::Allocate(
        fmt_, [&](AVFormatContext** f) { return avformat_alloc_output_context2(f, nullptr, muxer, nullptr); });
    if (made < 0 || !fmt_) {
      *why = std::string("this FFmpeg has no muxer ") + muxer;
      return false;
    }
    if (std::strcmp(muxer, "mp4") == 0 && out_) {
      // the index before the pictures, so that a player can start before the
      // whole file is there; a pipe can't be gone back over, so it gets
      // fragments that follow an index written first
      options.muxer.push_back({"movflags", out_->seekable() ? "+faststart" : "frag_keyframe+empty_moov"});
      fmt_->opaque = out_;
      fmt_->io_open = OpenReadBack;
      fmt_->io_close2 = CloseReadBack;
    }
    ctx_ = OpenEncoder(encoder, time_base_, settings_, format, options, fmt_->oformat->flags & AVFMT_GLOBALHEADER, why);
    if (!ctx_) return false;
    stream_ = avformat_new_stream(fmt_.get(), nullptr);
    avcodec_parameters_from_context(stream_->codecpar, ctx_.get());
    stream_->time_base = time_base_;
    stream_->sample_aspect_ratio = ctx_->sample_aspect_ratio;
    const bool video =
        std::strcmp(muxer, "mp4") == 0 || std::strcmp(muxer, "webm") == 0 || std::strcmp(muxer, "matroska") == 0;
    if (video && HasSound(settings_)) {
      sound_ = std::make_unique<SoundTrack>();
      if (!sound_->Open(fmt_.get(), std::strcmp(muxer, "mp4") == 0, settings_, why)) return false;
    }
    constexpr int kBuffer = 1 << 16;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
    io_.reset(
        out_ ? avio_alloc_context(buffer, kBuffer, 1, out_, nullptr, WritePacket, out_->seekable() ? Seek : nullptr)
             : avio_alloc_context(buffer, kBuffer, 1, &memory_, nullptr, WriteToMemory, SeekInMemory));
    fmt_->pb = io_.get();
    fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
    av::Dictionary dict;
    for (const auto& option : options.muxer)
      av::Allocate(dict,
                   [&](AVDictionary** d) { return av_dict_set(d, option.first.c_str(), option.second.c_str(), 0); });
    const int r = av::Allocate(dict, [&](AVDictionary** d) { return avformat_write_header(fmt_.get(), d); });
    if (r < 0) {
      *why = AvError(muxer, r);
      return false;
    }
    converter_ = std::make_unique<Converter>(settings_.Width(), settings_.Height(), format);
    apng_ = std::strcmp(muxer, "apng") == 0;
    return true;
  }

  bool Add(const Frame& frame, std::string* why) override {
    AVFrame* f = converter_->Convert(frame);
    f->pts = In(frame.start);
    f->pkt_duration = In(frame.start + frame.periods) - f->pts;
    durations_[f->pts] = f->pkt_duration;
    last_periods_ = frame.periods;
    const int r = avcodec_send_frame(ctx_.get(), f);
    if (r < 0) {
      *why = AvError("encoder", r);
      return false;
    }
    // the sound goes along with the pictures, so that the muxer interleaves them
    return Drain(why) && (!sound_ || sound_->Until(frame.start + frame.periods, why));
  }

  bool Finish(std::string* why) override {
    int r = avcodec_send_frame(ctx_.get(), nullptr);
    if (r < 0 && r != AVERROR_EOF) {
      *why = AvError("encoder", r);
      return false;
    }
    if (!Drain(why)) return false;
    if (sound_ && !sound_->Finish(why)) return false;
    if (apng_) {
      // the last frame's delay, which the muxer can't learn from a next frame,
      // as the fraction of two 16-bit numbers that the file keeps
      AVRational delay;
      av_reduce(&delay.num, &delay.den, last_periods_ * pc::kRetraceRateDen, pc::kRetraceRateNum, USHRT_MAX);
      if ((r = av_opt_set_q(fmt_->priv_data, "final_delay", delay, 0)) < 0) {
        *why = AvError("APNG's last delay", r);
        return false;
      }
    }
    r = av_write_trailer(fmt_.get());
    if (r < 0) {
      *why = AvError("muxer", r);
      return false;
    }
    avio_flush(fmt_->pb);
    if (fmt_->pb->error < 0) {
      *why = AvError("write", fmt_->pb->error);
      return false;
    }
    return true;
  }

 private:
  bool Drain(std::string* why) {
    av::Packet pkt(av_packet_alloc());
    for (;;) {
      int r = avcodec_receive_packet(ctx_.get(), pkt.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
      if (r < 0) {
        *why = AvError("encoder", r);
        return false;
      }
      auto d = durations_.find(pkt->pts);
      if (d != durations_.end()) {
        pkt->duration = d->second;
        durations_.erase(d);
      }
      av_packet_rescale_ts(pkt.get(), time_base_, stream_->time_base);
      pkt->stream_index = stream_->index;
      r = av_interleaved_write_frame(fmt_.get(), pkt.get());
      if (r < 0) {
        *why = AvError("muxer", r);
        return false;
      }
    }
    return true;
  }

  OutputFile* out_;
  MemoryFile memory_;  // when out_ is null
  ExportSettings settings_;
  av::IoContext io_;  // fmt_'s, which goes first
  av::FormatOutput fmt_;
  av::CodecContext ctx_;
  AVStream* stream_ = nullptr;
  std::unique_ptr<Converter> converter_;
  std::unique_ptr<SoundTrack> sound_;
  // periods from the start of the show in the encoder's time base, rounded
  int64_t In(int64_t periods) const { return av_rescale_q_rnd(periods, kPeriod, time_base_, AV_ROUND_NEAR_INF); }

  AVRational time_base_ = kPeriod;
  std::map<int64_t, int64_t> durations_;  // the duration of each frame not yet muxed, by its start
  int64_t last_periods_ = 1;
  bool apng_ = false;
};

std::unique_ptr<FrameWriter> Make(OutputFile* out, const ExportSettings& settings, const char* muxer,
                                  const char* encoder, AVPixelFormat format, Options options, std::string* why,
                                  AVRational time_base = kPeriod) {
  auto w = std::make_unique<AvWriter>(out, settings);
  if (!w->Open(muxer, encoder, format, std::move(options), time_base, why)) return nullptr;
  return w;
}

// The encoders' quality when --crf gives none: each is the coarsest that
// keeps every picture of bench/mp4_quality.sh's grey shows within 40 dB of
// the screen at the default 960x720. MP4's keeps a margin: at 20 the
// textured backdrop's worst picture is 40.2 dB, and a harder texture has
// been seen at 39.1; at 18 that backdrop keeps 42.0.
constexpr int kMp4Crf = 18;
constexpr int kWebmCrf = 20;
std::string Quality(const ExportSettings& s, int fallback) { return std::to_string(s.crf >= 0 ? s.crf : fallback); }

std::string Plays(const ExportSettings& s) { return std::to_string(std::min<int64_t>(s.loop, 65535)); }

// One PNG file per picture, numbered from 1 by the name's pattern. The new
// set is written whole beside the names first and put in their place only at
// the end: a failed or interrupted export leaves every earlier frame as it was,
// and a finished one leaves no frame of a longer earlier set behind.
class PngFramesWriter : public FrameWriter {
 public:
  PngFramesWriter(const std::string& pattern, const ExportSettings& settings, AVPixelFormat format, bool overwrite)
      : settings_(settings),
        format_(format),
        set_([pattern](long n) { return FrameName(pattern, n); }, OutputFile::Rules(overwrite)),
        pattern_(pattern) {}

  bool Open(std::string* why) {
    ctx_ = OpenEncoder("png", kPeriod, settings_, format_, Options{}, false, why);
    if (!ctx_) return false;
    converter_ = std::make_unique<Converter>(settings_.Width(), settings_.Height(), format_);
    return true;
  }

  bool Add(const Frame& frame, std::string* why) override {
    const std::string name = FrameName(pattern_, set_.count() + 1);
    if (!set_.Next(why)) {
      *why = dos::Printable(name) + ": " + *why;
      return false;
    }
    AVFrame* f = converter_->Convert(frame);
    f->pts = frame.start;
    int r = avcodec_send_frame(ctx_.get(), f);
    av::Packet pkt(av_packet_alloc());
    if (r >= 0) r = avcodec_receive_packet(ctx_.get(), pkt.get());
    if (r < 0) {
      *why = AvError("PNG encoder", r);
      return false;
    }
    const bool wrote = set_.Write(pkt->data, size_t(pkt->size));
    if (!wrote) {
      *why = dos::Printable(name) + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }

  bool Finish(std::string* why) override { return set_.Commit(why); }

 private:
  static std::string FrameName(const std::string& pattern, long n) {
    char name[4096];
    std::snprintf(name, sizeof name, pattern.c_str(), static_cast<int>(n));
    return name;
  }

  ExportSettings settings_;
  AVPixelFormat format_;
  io::OutputSet set_;
  std::string pattern_;
  av::CodecContext ctx_;
  std::unique_ptr<Converter> converter_;
};

}  // namespace

// Animated PNG in one of two ways, whichever has made the smaller file by
// the end of the first kApngTrial pictures: each row as it is (zlib's default
// effort, as FFmpeg writes it), or each row as its difference from the pixel
// on its left with a little less effort (the difference pays on gradients and
// films, costs on flat pictures and noise, and makes zlib work harder). Only
// the way chosen writes the rest of the show.
constexpr int64_t kApngTrial = 8;

std::unique_ptr<FrameWriter> MakeApngWriter(OutputFile* out, const std::string&, const ExportSettings& settings,
                                            const ShowColours& colours, bool, std::string* why) {
  auto w = std::make_unique<SmallestOf>(out, kApngTrial);
  const std::pair<const char*, const char*> ways[] = {{"none", "6"}, {"sub", "5"}};
  for (const auto& [pred, effort] : ways) {
    auto way = std::make_unique<AvWriter>(settings);
    if (!way->Open("apng", "apng", colours.grey ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_RGB24,
                   Options{{{"pred", pred}, {"compression_level", effort}}, {{"plays", Plays(settings)}}}, kPeriod,
                   why))
      return nullptr;
    w->Try(std::move(way));
  }
  return w;
}

std::unique_ptr<FrameWriter> MakeMp4Writer(OutputFile* out, const std::string&, const ExportSettings& settings,
                                           const ShowColours&, bool, std::string* why) {
  return Make(out, settings, "mp4", "libx264", AV_PIX_FMT_YUV420P,
              Options{{{"crf", Quality(settings, kMp4Crf)}, {"preset", "medium"}, {"tune", "animation"}}, {}}, why);
}

std::unique_ptr<FrameWriter> MakeWebmWriter(OutputFile* out, const std::string&, const ExportSettings& settings,
                                            const ShowColours&, bool, std::string* why) {
  return Make(
      out, settings, "webm", "libvpx-vp9", AV_PIX_FMT_YUV420P,
      Options{
          {{"crf", Quality(settings, kWebmCrf)}, {"b", "0"}, {"deadline", "good"}, {"cpu-used", "4"}, {"row-mt", "1"}},
          {}},
      why);
}

std::unique_ptr<FrameWriter> MakeMkvWriter(OutputFile* out, const std::string&, const ExportSettings& settings,
                                           const ShowColours& colours, bool, std::string* why) {
  return Make(out, settings, "matroska", "ffv1", colours.grey ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_BGR0,
              Options{{{"level", "3"}, {"g", "1"}}, {}}, why);
}

std::unique_ptr<FrameWriter> MakePngFramesWriter(OutputFile*, const std::string& path, const ExportSettings& settings,
                                                 const ShowColours& colours, bool overwrite, std::string* why) {
  auto w =
      std::make_unique<PngFramesWriter>(path, settings, colours.grey ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_RGB24, overwrite);
  if (!w->Open(why)) return nullptr;
  return w;
}

}  // namespace cel
