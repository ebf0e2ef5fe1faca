// A source's first audio track, decoded through FFmpeg from a given moment
// after the first picture.
#include <algorithm>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "import/source.h"
#include "import/source_parts.h"

namespace importer {

using namespace detail;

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
  av::CodecContext codec(avcodec_alloc_context3(decoder));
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
    av_seek_frame(format_.get(), track, static_cast<int64_t>(back / tick), AVSEEK_FLAG_BACKWARD);
  }

  av::Packet packet(av_packet_alloc());
  av::Frame frame(av_frame_alloc());
  if (!packet || !frame) {
    *why = ErrorText(AVERROR(ENOMEM));
    return false;
  }
  bool stopped = false;
  double next = 0;  // where a block without a time goes: after the one before
  auto drain = [&]() {
    while (avcodec_receive_frame(codec.get(), frame.get()) >= 0) {
      const int64_t pts = frame->best_effort_timestamp;
      const double seconds = pts == AV_NOPTS_VALUE ? next : static_cast<double>(pts) * tick - origin;
      next = seconds + (frame->sample_rate > 0 ? static_cast<double>(frame->nb_samples) / frame->sample_rate : 0);
      const bool more = sink(frame.get(), seconds);
      av_frame_unref(frame.get());
      if (!more) return false;
    }
    return true;
  };
  while (!stopped && (error = av_read_frame(format_.get(), packet.get())) >= 0) {
    // a damaged packet costs its moment of sound, not the show
    if (packet->stream_index == track && avcodec_send_packet(codec.get(), packet.get()) >= 0) stopped = !drain();
    av_packet_unref(packet.get());
  }
  if (!stopped) {
    avcodec_send_packet(codec.get(), nullptr);
    drain();
  }
  return !OverBudget(why);
}

}  // namespace importer
