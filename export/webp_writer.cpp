// Animated WebP, lossless, through libwebp's animation encoder: each frame
// as a whole picture or the rectangle that changed, blended or not, as
// encodes smallest (its minimize_size), and the whole show encoded at two
// efforts, the smaller file written. Timestamps are milliseconds, each the
// exact time rounded, the last frame's stay included.
#include <webp/encode.h>
#include <webp/mux.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "export/formats.h"
#include "platform/pc/retrace_rate.h"

namespace cel {
namespace {

int64_t Milliseconds(int64_t periods) { return pc::PeriodsToTicks(periods, 1000); }

// A time as libwebp takes it: an int of milliseconds, of which it keeps only
// the differences, taken modulo 2^32. A show longer than 2^31 ms goes past the
// int's end and on from its start with every stay still right (each under
// 2^24 ms, the longest a WebP frame holds).
int Timestamp(int64_t periods) { return static_cast<int>(static_cast<uint32_t>(Milliseconds(periods))); }

struct EncoderDeleter {
  void operator()(WebPAnimEncoder* e) const { WebPAnimEncoderDelete(e); }
};

class WebpWriter : public MemoryWriter {
 public:
  explicit WebpWriter(const ExportSettings& settings) : settings_(settings) {
    WebPConfigInit(&config_);
    config_.lossless = 1;  // at libwebp's default effort (quality 75, method 4)
    WebPAnimEncoderOptionsInit(&options_);
    options_.minimize_size = 1;
    options_.anim_params.loop_count = static_cast<int>(std::min<int64_t>(settings.loop, 65535));
  }

  bool Open(std::string* why) {
    if (!WebPValidateConfig(&config_)) {
      *why = "WebP encoder: a setting out of range";
      return false;
    }
    encoder_.reset(WebPAnimEncoderNew(settings_.Width(), settings_.Height(), &options_));
    if (!encoder_) {
      *why = "WebP encoder: out of memory";
      return false;
    }
    return true;
  }

  bool Add(const Frame& frame, std::string* why) override {
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return Fail("WebP encoder: version mismatch", why);
    picture.use_argb = 1;
    picture.width = frame.width;
    picture.height = frame.height;
    if (!WebPPictureAlloc(&picture)) return Fail("WebP encoder: out of memory", why);
    for (int y = 0; y < frame.height; ++y) {
      uint32_t* row = picture.argb + size_t(y) * picture.argb_stride;
      const uint8_t* in = &frame.index[size_t(y) * frame.width];
      for (int x = 0; x < frame.width; ++x) {
        const uint8_t* c = frame.rgb + 3 * in[x];
        row[x] = 0xFF000000u | uint32_t{c[0]} << 16 | uint32_t{c[1]} << 8 | c[2];
      }
    }
    const bool ok = WebPAnimEncoderAdd(encoder_.get(), &picture, Timestamp(frame.start), &config_);
    WebPPictureFree(&picture);
    end_ = frame.start + frame.periods;
    if (!ok) return Fail(std::string("WebP encoder: ") + WebPAnimEncoderGetError(encoder_.get()), why);
    return true;
  }

  bool Finish(std::string* why) override {
    // the end of the show: the last frame's stay
    if (!WebPAnimEncoderAdd(encoder_.get(), nullptr, Timestamp(end_), nullptr) ||
        !WebPAnimEncoderAssemble(encoder_.get(), &data_))
      return Fail(std::string("WebP encoder: ") + WebPAnimEncoderGetError(encoder_.get()), why);
    return true;
  }

  ~WebpWriter() override { WebPDataClear(&data_); }
  WebpWriter(const WebpWriter&) = delete;
  WebpWriter& operator=(const WebpWriter&) = delete;

  std::span<const uint8_t> Bytes() const override { return {data_.bytes, data_.size}; }

 private:
  static bool Fail(const std::string& text, std::string* why) {
    *why = text;
    return false;
  }

  ExportSettings settings_;
  WebPConfig config_;
  WebPAnimEncoderOptions options_;
  std::unique_ptr<WebPAnimEncoder, EncoderDeleter> encoder_;
  WebPData data_ = {nullptr, 0};
  int64_t end_ = 0;
};

}  // namespace

std::unique_ptr<FrameWriter> MakeWebpWriter(OutputFile* out, const std::string&, const ExportSettings& settings,
                                            const ShowColours&, bool, std::string* why) {
  auto way = std::make_unique<WebpWriter>(settings);
  if (!way->Open(why)) return nullptr;
  // one way only: the file is assembled in memory and written whole at the end
  auto w = std::make_unique<SmallestOf>(out);
  w->Try(std::move(way));
  return w;
}

}  // namespace cel
