// A source's pictures read through FFmpeg: the time of each from its
// packets, and each decoded in order (an animated GIF's with the rectangle it
// redraws, found from the same packets).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "import/pace.h"
#include "import/source.h"
#include "import/source_parts.h"

namespace importer {

using namespace detail;

namespace {

// What a scan keeps of a file's picture packets to decode them again without
// reading the file: a photo, an animated picture, a short clip.
constexpr int64_t kKeptBytes = int64_t{8} << 20;
constexpr size_t kKeptPackets = 4096;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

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
  av::Packet packet(av_packet_alloc());
  if (!packet) {
    *why = ErrorText(AVERROR(ENOMEM));
    return false;
  }
  int error;
  int64_t next = 0;
  kept_.clear();
  replay_ = true;
  int64_t keptBytes = 0;
  g_logged = {};
  while ((error = av_read_frame(format_.get(), packet.get())) >= 0) {
    if (packet->stream_index == stream_) {
      int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (pts == AV_NOPTS_VALUE) pts = next;
      fit::Rect changed;
      if (gif_) GifPacket(packet->data, packet->size, &changed);
      stamps.push_back({pts, packet->duration, gif_ ? Area(changed) : whole});
      const int64_t step = std::max<int64_t>(packet->duration, 1);
      next = pts > INT64_MAX - step ? INT64_MAX : pts + step;
      keptBytes += packet->size;
      if (replay_ && (keptBytes > kKeptBytes || kept_.size() >= kKeptPackets)) {
        replay_ = false;
        kept_.clear();
        kept_.shrink_to_fit();
      }
      if (replay_) {
        av::Packet kept(av_packet_alloc());
        if (kept) {
          av_packet_move_ref(kept.get(), packet.get());
          kept_.push_back(std::move(kept));
        } else {
          replay_ = false;
          kept_.clear();
        }
      }
    }
    av_packet_unref(packet.get());
  }
  kept_end_ = error;
  kept_error_ = g_logged.error;
  if (OverBudget(why)) {
    replay_ = false;
    kept_.clear();
    return false;
  }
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
  PaceCount pace;
  timeline->starts.clear();
  timeline->drawn.clear();
  for (size_t i = 0; i < stamps.size(); ++i) {
    if (i > 0 && stamps[i].pts == stamps[i - 1].pts) {
      timeline->drawn.back() += stamps[i].drawn;
      continue;
    }
    timeline->starts.push_back(Between(first_pts_, stamps[i].pts, time_base_));
    timeline->drawn.push_back(stamps[i].drawn);
    if (i + 1 < stamps.size()) pace.Gap(Between(stamps[i].pts, stamps[i + 1].pts, time_base_));
  }
  const long long common = pace.CommonMs();
  // the last picture lasts as its packet says, or as long as the most common one
  const Stamp& last = stamps.back();
  double lastDuration = last.duration > 0 ? static_cast<double>(last.duration) * time_base_ : common / 1000.0;
  if (!(lastDuration > 0)) {
    const AVRational rate = format_->streams[stream_]->avg_frame_rate;
    lastDuration = rate.num > 0 && rate.den > 0 ? 1 / av_q2d(rate) : 0;
  }
  timeline->end = timeline->starts.back() + lastDuration;
  timeline->rate = RateOf(common, lastDuration, timeline->starts.size());
  return true;
}

bool Source::Decode(double from, const FrameSink& sink, std::string* why) {
  if (webp_) return DecodeWebP(from, sink, why);
  // after a scan (which read the file to its end) the pictures are decoded
  // from the packets it kept, or the file is read again from its start; a
  // file just opened is read from where its probe left it, by the decoder
  // Open opened unless a reduction was asked for since
  const bool replay = read_ && replay_ && !(from > 0);
  if (read_ && !replay) {
    if (!OpenFormat(by_extension_, why)) return false;
  } else if (codec_ && (decoded_ || codec_->lowres != std::min(reduce_, static_cast<int>(codec_->codec->max_lowres)))) {
    codec_.reset();
  }
  if (!codec_ && !OpenDecoder(why)) return false;
  read_ = true;
  decoded_ = true;
  g_logged = {};
  // (what the reading of the file said, said again)
  if (replay) std::snprintf(g_logged.error, sizeof g_logged.error, "%s", kept_error_.c_str());
  // a GIF's pictures say what they redraw from the start of the file; after
  // a seek the first one is taken as new all over
  bool sought = false;
  if (from > 0 && time_base_ > 0) {
    const double at = static_cast<double>(first_pts_) + from / time_base_;
    if (at < 9e18) sought = av_seek_frame(format_.get(), stream_, static_cast<int64_t>(at), AVSEEK_FLAG_BACKWARD) >= 0;
  }
  gif_state_ = {};
  fit::Rect pending;  // what the packets sent since the last picture redraw

  av::Packet packet(av_packet_alloc());
  av::Frame frame(av_frame_alloc());
  if (!packet || !frame) {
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
      int error = avcodec_receive_frame(codec_.get(), frame.get());
      if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return true;
      if (error < 0) {
        damage = error;
        return true;
      }
      // a video may grow past the size its first picture had
      if (TooLarge(frame->width, frame->height, &tooLarge)) {
        av_frame_unref(frame.get());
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
        av_frame_unref(frame.get());
        return false;
      }
      const int64_t pts = frame->best_effort_timestamp;
      const double seconds = pts == AV_NOPTS_VALUE ? last : Between(have_first_ ? first_pts_ : 0, pts, time_base_);
      last = seconds;
      ++delivered;
      const bool more = sink(frame.get(), seconds, HUGE_VAL);
      av_frame_unref(frame.get());
      if (!more) return false;
    }
  };
  size_t replayed = 0;
  auto read = [&]() {
    if (!replay) return av_read_frame(format_.get(), packet.get());
    if (replayed == kept_.size()) return kept_end_;
    const int error = av_packet_ref(packet.get(), kept_[replayed++].get());
    return error < 0 ? error : 0;
  };
  int error = 0;
  while (!stopped && (error = read()) >= 0) {
    if (packet->stream_index == stream_) {
      if (gif_) GifPacket(packet->data, packet->size, &pending);
      // a damaged packet costs its picture, not the show
      int sent = avcodec_send_packet(codec_.get(), packet.get());
      if (sent < 0 && sent != AVERROR(EAGAIN)) damage = sent;
      stopped = !drain();
    }
    av_packet_unref(packet.get());
  }
  if (!stopped) {
    avcodec_send_packet(codec_.get(), nullptr);
    drain();
  }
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

}  // namespace importer
