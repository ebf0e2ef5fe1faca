#include "edit/sound.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include "av/owners.h"
#include "import/sound.h"
#include "platform/display/sound_reader.h"

namespace edit {
namespace {

// Samples read and laid at a time: a second.
constexpr int kBlock = display::kSoundRate;

std::string AvText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

// atempo's window at 48 kHz: 40 ms, made a power of two.
constexpr int kTempoWindow = 2048;

// The sound stretched in time with its pitch kept: atempo, which takes
// tempos from 0.5 on, chained for slower ones (0.25 is 0.5 twice). atempo
// begins its output at the middle of its first window: each filter of the
// chain is given half a window of silence more, so that the sound comes out
// where it belongs.
class Stretcher {
 public:
  bool Open(int channels, double tempo, std::string* why) {
    channels_ = channels;
    graph_.reset(avfilter_graph_alloc());
    frame_.reset(av_frame_alloc());
    if (!graph_ || !frame_) return Failed(AVERROR(ENOMEM), why);
    const char* layout = channels == 2 ? "stereo" : "mono";
    char args[160];
    std::snprintf(args, sizeof args, "sample_rate=%d:sample_fmt=s16:channel_layout=%s:time_base=1/%d",
                  display::kSoundRate, layout, display::kSoundRate);
    int error =
        avfilter_graph_create_filter(&source_, avfilter_get_by_name("abuffer"), "in", args, nullptr, graph_.get());
    if (error < 0) return Failed(error, why);
    error = avfilter_graph_create_filter(&sink_, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr,
                                         graph_.get());
    if (error < 0) return Failed(error, why);
    std::string chain;
    double before = 1;  // the tempo of the filters before this one
    while (tempo < 0.5) {
      chain += "atempo=0.5,";
      lead_ += std::llround(kTempoWindow / 2 * before);
      before *= 0.5;
      tempo /= 0.5;
    }
    lead_ += std::llround(kTempoWindow / 2 * before);
    char last[64];
    std::snprintf(last, sizeof last, "atempo=%.17g,", tempo);
    chain += last;
    chain += std::string("aformat=sample_fmts=s16:channel_layouts=") + layout;
    av::FilterInOut in(avfilter_inout_alloc());
    av::FilterInOut out(avfilter_inout_alloc());
    if (!in || !out) return Failed(AVERROR(ENOMEM), why);
    // the chain's open input is fed by our source, its open output feeds our sink
    out->name = av_strdup("in");
    out->filter_ctx = source_;
    in->name = av_strdup("out");
    in->filter_ctx = sink_;
    error = av::Allocate(in, [&](AVFilterInOut** i) {
      return av::Allocate(
          out, [&](AVFilterInOut** o) { return avfilter_graph_parse_ptr(graph_.get(), chain.c_str(), i, o, nullptr); });
    });
    if (error < 0 || (error = avfilter_graph_config(graph_.get(), nullptr)) < 0) return Failed(error, why);
    return true;
  }

  // The silence to give before the sound.
  int64_t lead() const { return lead_; }

  // count samples in (none: the end), and whatever comes out handed on.
  bool Push(const int16_t* samples, int count, const std::function<bool(const int16_t*, int)>& out, std::string* why) {
    int error;
    if (count > 0) {
      av_frame_unref(frame_.get());
      frame_->nb_samples = count;
      frame_->format = AV_SAMPLE_FMT_S16;
      frame_->sample_rate = display::kSoundRate;
      av_channel_layout_default(&frame_->ch_layout, channels_);
      frame_->pts = pushed_;
      if ((error = av_frame_get_buffer(frame_.get(), 0)) < 0) return Failed(error, why);
      std::copy(samples, samples + static_cast<size_t>(count) * channels_, reinterpret_cast<int16_t*>(frame_->data[0]));
      pushed_ += count;
      error = av_buffersrc_add_frame(source_, frame_.get());
    } else {
      error = av_buffersrc_add_frame(source_, nullptr);
    }
    if (error < 0) return Failed(error, why);
    for (;;) {
      error = av_buffersink_get_frame(sink_, frame_.get());
      if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return true;
      if (error < 0) return Failed(error, why);
      const bool taken = out(reinterpret_cast<const int16_t*>(frame_->data[0]), frame_->nb_samples);
      av_frame_unref(frame_.get());
      if (!taken) return false;
    }
  }

 private:
  bool Failed(int error, std::string* why) {
    *why = "its sound could not be stretched: " + AvText(error);
    return false;
  }

  int channels_ = 1;
  av::FilterGraph graph_;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  av::Frame frame_;
  int64_t pushed_ = 0;
  int64_t lead_ = 0;
};

}  // namespace

int SoundChannels(const SoundBytes& ogg) {
  if (!ogg) return 0;
  display::OggInput input(ogg);
  if (!input.ok()) return 0;
  return input.format()->streams[input.stream()]->codecpar->ch_layout.nb_channels >= 2 ? 2 : 1;
}

bool MakeSound(const std::vector<SoundBytes>& sounds, const Plan& plan, std::vector<uint8_t>* ogg, std::string* why) {
  ogg->clear();
  if (plan.sound.empty() || plan.sound_samples <= 0) return true;
  // the channels of the result: stereo when any sound laid is
  int channels = 1;
  std::vector<bool> asked(sounds.size(), false);
  for (const SoundPiece& piece : plan.sound) {
    if (!piece.input || *piece.input >= sounds.size() || asked[*piece.input]) continue;
    asked[*piece.input] = true;
    channels = std::max(channels, SoundChannels(sounds[*piece.input]));
  }
  importer::SoundEncoder encoder(plan.sound_samples);
  int64_t laid = 0;
  std::string failed;
  // the samples of the result, in order, as many as it lasts
  auto lay = [&](const int16_t* samples, int count) {
    const int n = static_cast<int>(std::min<int64_t>(count, plan.sound_samples - laid));
    if (n <= 0) return true;
    laid += n;
    return encoder.Add(samples, n, channels, &failed);
  };
  std::unique_ptr<Stretcher> stretcher;
  if (plan.stretch != 1) {
    stretcher = std::make_unique<Stretcher>();
    if (!stretcher->Open(channels, 1 / plan.stretch, why)) return false;
  }
  std::vector<int16_t> block(static_cast<size_t>(kBlock) * channels);
  auto put = [&](const int16_t* samples, int count) {
    if (!stretcher) return lay(samples, count);
    return stretcher->Push(samples, count, lay, &failed);
  };
  for (int64_t lead = stretcher ? stretcher->lead() : 0; lead > 0; lead -= kBlock) {
    if (!stretcher->Push(block.data(), static_cast<int>(std::min<int64_t>(lead, kBlock)), lay, &failed)) {
      *why = failed;
      return false;
    }
  }

  std::map<size_t, std::unique_ptr<display::SoundReader>> readers;
  std::vector<int16_t> stereo(static_cast<size_t>(kBlock) * display::kSoundChannels);
  // count samples of the input's sound from its sample `from` on (silence where it has none), in block
  auto read = [&](const SoundPiece& piece, int64_t from, int count) {
    std::fill(stereo.begin(), stereo.end(), int16_t{0});
    if (piece.input && sounds[*piece.input]) {
      auto& reader = readers[*piece.input];
      if (!reader) reader = std::make_unique<display::SoundReader>(sounds[*piece.input]);
      reader->Read(from, stereo.data(), count);
    }
    for (int k = 0; k < count; ++k) {
      const int left = stereo[2 * k], right = stereo[2 * k + 1];
      if (channels == 2) {
        block[2 * k] = static_cast<int16_t>(left);
        block[2 * k + 1] = static_cast<int16_t>(right);
      } else {
        block[k] = static_cast<int16_t>((left + right) / 2);
      }
    }
  };
  for (const SoundPiece& piece : plan.sound) {
    for (int64_t done = 0; done < piece.length;) {
      const int n = static_cast<int>(std::min<int64_t>(kBlock, piece.length - done));
      if (!piece.reversed) {
        read(piece, piece.from + done, n);
      } else {
        // the last samples of the stretch first, each block turned round
        read(piece, piece.from + piece.length - done - n, n);
        for (int a = 0, b = n - 1; a < b; ++a, --b) {
          for (int c = 0; c < channels; ++c) std::swap(block[a * channels + c], block[b * channels + c]);
        }
      }
      if (!put(block.data(), n)) {
        *why = failed;
        return false;
      }
      done += n;
    }
  }
  if (stretcher && !stretcher->Push(nullptr, 0, lay, &failed)) {
    *why = failed;
    return false;
  }
  // a stretch that came out a little short ends in silence, so the sound lasts as the pictures do
  std::fill(block.begin(), block.end(), int16_t{0});
  while (laid < plan.sound_samples) {
    if (!lay(block.data(), static_cast<int>(std::min<int64_t>(kBlock, plan.sound_samples - laid)))) {
      *why = failed;
      return false;
    }
  }
  if (!encoder.Finish(ogg, why)) return false;
  return true;
}

}  // namespace edit
