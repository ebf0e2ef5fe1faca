#include "platform/display/sound_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

namespace display {
namespace {

constexpr int kIoBuffer = 4096;
// A reader keeps a second of what it decoded before the place it reads, so
// that a listener that goes back a little (the speakers starting a buffer
// again where it is due) does not decode the sound again from its start.
constexpr int64_t kKept = kSoundRate;
// Further ahead than this, or further back than what is kept, the stream
// seeks (from a little before: Opus's decoder needs 80 ms to settle), unless
// the place is near its start.
constexpr int64_t kSeekAhead = kSoundRate;
constexpr int64_t kSeekFrom = 2 * kSoundRate;
constexpr int64_t kPreroll = kSoundRate * 80 / 1000;

}  // namespace

int64_t PcSample(int64_t ns) {
  if (ns == INT64_MAX) return INT64_MAX;
  // ns * 48000 / 1e9 = ns * 6 / 125000, without overflow
  static_assert(kSoundRate == 48000, "the sums below are for 48 kHz");
  const int64_t whole = ns / 125000, part = ns % 125000;
  return whole * 6 + (part * 6 - (part < 0 ? 124999 : 0)) / 125000;
}

// --- reading a sound -------------------------------------------------------------

OggInput::OggInput(SoundBytes ogg) : ogg_(std::move(ogg)) {
  if (!ogg_ || ogg_->empty()) return;
  av::Buffer buffer(static_cast<uint8_t*>(av_malloc(kIoBuffer)));
  if (!buffer) return;
  io_.reset(avio_alloc_context(
      buffer.get(), kIoBuffer, 0, this,
      [](void* opaque, uint8_t* to, int size) -> int {
        auto* in = static_cast<OggInput*>(opaque);
        const size_t left = in->ogg_->size() - in->at_;
        if (left == 0) return AVERROR_EOF;
        const size_t n = std::min(left, static_cast<size_t>(size));
        std::memcpy(to, in->ogg_->data() + in->at_, n);
        in->at_ += n;
        return static_cast<int>(n);
      },
      nullptr,
      [](void* opaque, int64_t offset, int whence) -> int64_t {
        auto* in = static_cast<OggInput*>(opaque);
        const int64_t size = static_cast<int64_t>(in->ogg_->size());
        whence &= ~AVSEEK_FORCE;
        if (whence == AVSEEK_SIZE) return size;
        const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(in->at_) : size;
        if (base + offset < 0 || base + offset > size) return AVERROR(EINVAL);
        in->at_ = static_cast<size_t>(base + offset);
        return base + offset;
      }));
  if (!io_) return;
  buffer.release();  // the I/O context's now
  format_.reset(avformat_alloc_context());
  if (!format_) return;
  format_->pb = io_.get();
  format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  // an Ogg stream of ours, nothing else
  if (av::Allocate(format_, [](AVFormatContext** f) {
        return avformat_open_input(f, nullptr, av_find_input_format("ogg"), nullptr);
      }) < 0)
    return;
  if (avformat_find_stream_info(format_.get(), nullptr) < 0) return;
  const int found = av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (found >= 0 && format_->streams[found]->codecpar->codec_id == AV_CODEC_ID_OPUS) stream_ = found;
}

SoundReader::SoundReader(SoundBytes ogg) : ogg_(std::move(ogg)) {}

SoundReader::~SoundReader() { Close(); }

void SoundReader::Close() {
  codec_.reset();
  resampler_.reset();
  packet_.reset();
  frame_.reset();
  input_.reset();
  opened_ = false;
  ended_ = false;
  placed_ = true;
  pending_.clear();
  pending_at_ = 0;
}

bool SoundReader::Open() {
  Close();
  opened_ = true;
  ended_ = true;  // until the stream is open
  input_ = std::make_unique<OggInput>(ogg_);
  if (!input_->ok()) return false;
  const AVStream* stream = input_->format()->streams[input_->stream()];
  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  codec_.reset(decoder ? avcodec_alloc_context3(decoder) : nullptr);
  if (!codec_ || avcodec_parameters_to_context(codec_.get(), stream->codecpar) < 0) return false;
  codec_->pkt_timebase = stream->time_base;
  if (avcodec_open2(codec_.get(), decoder, nullptr) < 0) return false;
  packet_.reset(av_packet_alloc());
  frame_.reset(av_frame_alloc());
  if (!packet_ || !frame_) return false;
  ended_ = false;
  return true;
}

// Decodes the next packet's samples onto the end of pending_; false at the end of the stream.
bool SoundReader::DecodeMore() {
  while (!ended_) {
    int error = avcodec_receive_frame(codec_.get(), frame_.get());
    if (error >= 0) {
      if (!resampler_) {
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        // a mono sound plays as it is on both sides, not 3 dB down on each
        static const double kBothSides[2] = {1.0, 1.0};
        if (av::Allocate(resampler_,
                         [&](SwrContext** s) {
                           return swr_alloc_set_opts2(s, &stereo, AV_SAMPLE_FMT_S16, kSoundRate, &frame_->ch_layout,
                                                      static_cast<AVSampleFormat>(frame_->format), frame_->sample_rate,
                                                      0, nullptr);
                         }) < 0 ||
            (frame_->ch_layout.nb_channels == 1 && swr_set_matrix(resampler_.get(), kBothSides, 1) < 0) ||
            swr_init(resampler_.get()) < 0) {
          ended_ = true;
          return false;
        }
      }
      if (!placed_) {
        // after a seek: where the samples are is where the frame says
        placed_ = true;
        if (frame_->pts != AV_NOPTS_VALUE) {
          const AVStream* stream = input_->format()->streams[input_->stream()];
          pending_at_ = av_rescale_q(frame_->pts, stream->time_base, AVRational{1, kSoundRate});
        }
      }
      const int room = swr_get_out_samples(resampler_.get(), frame_->nb_samples);
      const size_t at = pending_.size();
      pending_.resize(at + static_cast<size_t>(std::max(room, 0)) * kSoundChannels);
      uint8_t* out[1] = {reinterpret_cast<uint8_t*>(pending_.data() + at)};
      const int got = swr_convert(resampler_.get(), out, room, const_cast<const uint8_t**>(frame_->extended_data),
                                  frame_->nb_samples);
      pending_.resize(at + static_cast<size_t>(std::max(got, 0)) * kSoundChannels);
      av_frame_unref(frame_.get());
      return true;
    }
    if (error == AVERROR_EOF) {
      ended_ = true;
      return false;
    }
    // the decoder wants the next packet (a damaged one costs its moment)
    error = av_read_frame(input_->format(), packet_.get());
    if (error < 0) {
      avcodec_send_packet(codec_.get(), nullptr);
      continue;
    }
    if (packet_->stream_index == input_->stream()) avcodec_send_packet(codec_.get(), packet_.get());
    av_packet_unref(packet_.get());
  }
  return false;
}

void SoundReader::Seek(int64_t to) {
  // near the start, or where the stream cannot seek, it is decoded from the start
  if (to < kSeekFrom || !input_ || !input_->ok() ||
      av_seek_frame(input_->format(), input_->stream(),
                    av_rescale_q(to - kPreroll, AVRational{1, kSoundRate},
                                 input_->format()->streams[input_->stream()]->time_base),
                    AVSEEK_FLAG_BACKWARD) < 0) {
    Open();
    return;
  }
  avcodec_flush_buffers(codec_.get());
  pending_.clear();
  ended_ = false;
  placed_ = false;  // the next samples are placed by their time
}

bool SoundReader::Read(int64_t from, int16_t* out, int count) {
  std::fill(out, out + static_cast<size_t>(count) * kSoundChannels, int16_t{0});
  if (count <= 0) return false;
  if (!opened_) Open();
  const int64_t decoded = pending_at_ + static_cast<int64_t>(pending_.size() / kSoundChannels);
  if (ended_ && from >= decoded) return false;  // past its end
  if (from < pending_at_ || from > decoded + kSeekAhead) Seek(from);
  // what lies more than kKept before from is not wanted again (let go of
  // once there is twice that, so that it is moved seldom)
  auto forget = [&] {
    if (from - pending_at_ < 2 * kKept) return;
    const int64_t have = static_cast<int64_t>(pending_.size() / kSoundChannels);
    const int64_t drop = std::clamp<int64_t>(from - kKept - pending_at_, 0, have);
    pending_.erase(pending_.begin(), pending_.begin() + drop * kSoundChannels);
    pending_at_ += drop;
  };
  forget();
  while ((!placed_ || pending_at_ + static_cast<int64_t>(pending_.size() / kSoundChannels) < from + count) &&
         DecodeMore()) {
    forget();
  }
  const int64_t have = static_cast<int64_t>(pending_.size() / kSoundChannels);
  const int64_t first = std::max(from, pending_at_);
  const int64_t last = std::min(from + count, pending_at_ + have);
  if (first >= last) return false;
  std::memcpy(out + (first - from) * kSoundChannels, pending_.data() + (first - pending_at_) * kSoundChannels,
              static_cast<size_t>(last - first) * kSoundChannels * sizeof(int16_t));
  return true;
}

// --- the plan and the mixes ------------------------------------------------------------

bool SoundMix::Render(const SoundPlan& plan, int64_t from, int16_t* out, int count) {
  std::fill(out, out + static_cast<size_t>(count) * kSoundChannels, int16_t{0});
  if (!plan.ogg || count <= 0) return false;
  const int64_t first = std::max(from, plan.start);
  const int64_t last = std::min(from + count, plan.stop);
  if (first >= last) return false;
  if (!reader_ || reader_->bytes() != plan.ogg) reader_ = std::make_unique<SoundReader>(plan.ogg);
  return reader_->Read(first - plan.start, out + (first - from) * kSoundChannels, static_cast<int>(last - first));
}

}  // namespace display
