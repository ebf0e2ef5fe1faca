// GIF through giflib's encoder, made small: one global table of the colours
// the show uses, each frame cropped to the rectangle that changed, and the
// unchanged pixels inside it made transparent when that encodes smaller.
// Browsers hold a delay under 20 ms far longer than it says, so by default a
// faster show is sampled at 50 pictures a second instead.
#include <gif_lib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "export/formats.h"
#include "platform/pc/retrace_rate.h"

namespace cel {
namespace {

int WriteToMemory(GifFileType* gif, const GifByteType* bytes, int size) {
  static_cast<std::vector<uint8_t>*>(gif->UserData)->insert(
      static_cast<std::vector<uint8_t>*>(gif->UserData)->end(), bytes, bytes + size);
  return size;
}

struct MapDeleter {
  void operator()(ColorMapObject* m) const { GifFreeMapObject(m); }
};
using ColourMap = std::unique_ptr<ColorMapObject, MapDeleter>;

struct Rect {
  int left = 0, top = 0, width = 0, height = 0;
};

// Hundredths of a second from the start of the show to the start of period n,
// rounded, so that the error never builds up beyond one unit.
int64_t Centiseconds(int64_t periods) { return pc::PeriodsToTicks(periods, 100); }

class GifWriter : public MemoryWriter {
 public:
  // spare: one index more than the colours, which no picture uses, so that
  // any unchanged pixel can be made transparent.
  GifWriter(const ExportSettings& settings, const ShowColours& colours, bool spare)
      : settings_(settings), local_(colours.more), min_delay_(settings.gif_fast ? 1 : 2) {
    if (!local_) {
      table_ = colours.rgb;
      if (table_.empty()) table_.push_back(0);
      for (size_t i = 0; i < table_.size(); ++i) where_.emplace(table_[i], static_cast<uint8_t>(i));
      if (spare) table_.push_back(0);
    }
  }
  std::span<const uint8_t> Bytes() const override { return bytes_; }
  ~GifWriter() override {
    if (gif_) EGifCloseFile(gif_, nullptr);
  }

  bool Open(std::string* why) {
    int error = 0;
    gif_ = EGifOpen(&bytes_, WriteToMemory, &error);
    if (!gif_) return Fail(error, why);
    EGifSetGifVersion(gif_, true);
    ColourMap global = GlobalMap();
    if (EGifPutScreenDesc(gif_, settings_.Width(), settings_.Height(), 8, 0, global.get()) != GIF_OK)
      return Fail(gif_->Error, why);
    if (settings_.loop != 1) {
      // the application extension that asks for repeats: plays after the first, 0 for ever
      const int64_t repeats = settings_.loop == 0 ? 0 : std::min<int64_t>(settings_.loop - 1, 65535);
      const GifByteType id[] = "NETSCAPE2.0";
      const GifByteType count[3] = {1, static_cast<GifByteType>(repeats & 0xFF), static_cast<GifByteType>(repeats >> 8)};
      if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
          EGifPutExtensionBlock(gif_, 11, id) != GIF_OK || EGifPutExtensionBlock(gif_, 3, count) != GIF_OK ||
          EGifPutExtensionTrailer(gif_) != GIF_OK)
        return Fail(gif_->Error, why);
    }
    return true;
  }

  bool Add(const Frame& frame, std::string* why) override {
    std::vector<uint8_t> mapped(frame.index.size());
    if (local_) {
      mapped = frame.index;
    } else {
      uint8_t map[256];
      for (int i = 0; i < 256; ++i) {
        const uint8_t* c = frame.rgb + 3 * i;
        auto it = where_.find(uint32_t{c[0]} << 16 | uint32_t{c[1]} << 8 | c[2]);
        map[i] = it == where_.end() ? 0 : it->second;
      }
      for (size_t i = 0; i < mapped.size(); ++i) mapped[i] = map[frame.index[i]];
    }
    std::vector<uint8_t> rgb;
    if (local_) rgb.assign(frame.rgb, frame.rgb + pc::kPaletteBytes);
    end_ = Centiseconds(frame.start + frame.periods);
    return Arrive(std::move(mapped), std::move(rgb), Centiseconds(frame.start), why);
  }

  bool Finish(std::string* why) override {
    if (have_waiting_) {
      // the picture due at the next sample, if it would stay long enough
      const int64_t sample = pending_start_ + min_delay_;
      if (end_ - sample >= min_delay_ && !Boundary(waiting_, waiting_rgb_, sample, why)) return false;
      have_waiting_ = false;
    }
    if (have_pending_ && !Flush(std::max(min_delay_, end_ - pending_start_), why)) return false;
    int error = 0;
    GifFileType* gif = gif_;
    gif_ = nullptr;
    if (EGifCloseFile(gif, &error) != GIF_OK) return Fail(error, why);
    return true;
  }

 private:
  // The pictures of the show come at their own times (in hundredths); the
  // file shows a new one no sooner than min_delay_ after the one before, so
  // a faster show is sampled: each picture written is the one due at the
  // time it starts, and the running total stays the show's.
  bool Arrive(std::vector<uint8_t> picture, std::vector<uint8_t> rgb, int64_t at, std::string* why) {
    for (;;) {
      if (!have_pending_) {
        pending_.swap(picture);
        local_rgb_.swap(rgb);
        pending_start_ = at;
        have_pending_ = true;
        return true;
      }
      if (at <= pending_start_) {  // due at the same hundredth: the later one is what shows
        pending_.swap(picture);
        local_rgb_.swap(rgb);
        return true;
      }
      const int64_t sample = pending_start_ + min_delay_;
      if (at <= sample) {  // due at the next sample unless another one comes before it
        waiting_.swap(picture);
        waiting_rgb_.swap(rgb);
        have_waiting_ = true;
        return true;
      }
      if (!have_waiting_) return Boundary(picture, rgb, at, why);
      have_waiting_ = false;
      if (!Boundary(waiting_, waiting_rgb_, sample, why)) return false;
    }
  }

  // The picture shown from time at on: the one before ends there, unless it is the same.
  bool Boundary(std::vector<uint8_t>& picture, std::vector<uint8_t>& rgb, int64_t at, std::string* why) {
    if (picture == pending_ && rgb == local_rgb_) return true;
    if (!Flush(at - pending_start_, why)) return false;
    pending_.swap(picture);
    local_rgb_.swap(rgb);
    pending_start_ = at;
    have_pending_ = true;
    return true;
  }

  bool Fail(int error, std::string* why) {
    const char* text = GifErrorString(error);
    *why = std::string("GIF encoder: ") + (text ? text : "failed");
    return false;
  }

  int TableSize() const {
    int size = 2;
    while (size < static_cast<int>(table_.size())) size *= 2;
    return size;
  }

  ColourMap GlobalMap() const {
    if (local_) return ColourMap();  // each frame brings its own
    ColourMap map(GifMakeMapObject(TableSize(), nullptr));
    for (int i = 0; i < map->ColorCount; ++i) {
      const uint32_t c = i < static_cast<int>(table_.size()) ? table_[i] : 0;
      map->Colors[i] = GifColorType{static_cast<GifByteType>(c >> 16), static_cast<GifByteType>(c >> 8),
                                    static_cast<GifByteType>(c)};
    }
    return map;
  }

  ColourMap LocalMap() const {
    ColourMap map(GifMakeMapObject(256, nullptr));
    for (int i = 0; i < 256; ++i) {
      const uint8_t* c = &local_rgb_[3 * size_t(i)];
      map->Colors[i] = GifColorType{c[0], c[1], c[2]};
    }
    return map;
  }

  // The rectangle in which the pending frame differs from the one shown before it.
  Rect Changed() const {
    const int w = settings_.Width(), h = settings_.Height();
    if (shown_.empty() || local_) return Rect{0, 0, w, h};
    int top = h, bottom = -1, left = w, right = -1;
    for (int y = 0; y < h; ++y) {
      const uint8_t* a = &pending_[size_t(y) * w];
      const uint8_t* b = &shown_[size_t(y) * w];
      if (std::memcmp(a, b, size_t(w)) == 0) continue;
      top = std::min(top, y);
      bottom = y;
      int x0 = 0, x1 = w - 1;
      while (a[x0] == b[x0]) ++x0;
      while (a[x1] == b[x1]) --x1;
      left = std::min(left, x0);
      right = std::max(right, x1);
    }
    if (bottom < 0) return Rect{0, 0, 1, 1};  // only the delay: one pixel, as it was
    return Rect{left, top, right - left + 1, bottom - top + 1};
  }

  // How unchanged pixels inside the rectangle are written: kNone as they
  // are; kRuns as the transparent index where that does not break a run of
  // one colour; a number n as the transparent index where n or more of them
  // follow one another (in the order in which the pixels are written).
  static constexpr int kNone = 0;
  static constexpr int kRuns = -1;

  std::vector<uint8_t> Cut(const Rect& r, int clear, uint8_t transparent) const {
    const int w = settings_.Width();
    const size_t count = size_t(r.width) * r.height;
    std::vector<uint8_t> pixels(count);
    std::vector<bool> same(count);
    for (int y = 0; y < r.height; ++y) {
      const size_t at = size_t(r.top + y) * w + r.left;
      for (int x = 0; x < r.width; ++x) {
        pixels[size_t(y) * r.width + x] = pending_[at + x];
        same[size_t(y) * r.width + x] = !shown_.empty() && pending_[at + x] == shown_[at + x];
      }
    }
    if (clear == kNone) return pixels;
    int last = -1;
    for (size_t i = 0; i < count;) {
      if (!same[i]) {
        last = pixels[i++];
        continue;
      }
      size_t end = i;
      while (end < count && same[end]) ++end;
      for (; i < end; ++i) {
        const uint8_t v = pixels[i];
        bool clear_it;
        if (clear == kRuns) clear_it = last == transparent || last != v;
        else clear_it = end - i >= size_t(clear) || last == transparent;
        if (clear_it) pixels[i] = transparent;
        last = pixels[i];
      }
    }
    return pixels;
  }

  // Bytes that giflib makes of the image.
  size_t EncodedSize(const Rect& r, const std::vector<uint8_t>& pixels, bool interlaced = false) const {
    std::vector<uint8_t> sink;
    int error = 0;
    GifFileType* gif = EGifOpen(&sink, WriteToMemory, &error);
    if (!gif) return SIZE_MAX;
    ColourMap global = GlobalMap();
    EGifPutScreenDesc(gif, settings_.Width(), settings_.Height(), 8, 0, global.get());
    const size_t before = sink.size();
    size_t size = SIZE_MAX;
    if (PutImage(gif, r, pixels, nullptr, interlaced)) size = sink.size() - before;
    EGifCloseFile(gif, &error);
    return size;
  }

  // The rows in the order they are stored: top to bottom, or interlaced
  // (every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from
  // 1). The order changes which runs of pixels the compressor meets together,
  // so either may be the smaller.
  static bool PutImage(GifFileType* gif, const Rect& r, const std::vector<uint8_t>& pixels, ColorMapObject* map,
                       bool interlaced) {
    if (EGifPutImageDesc(gif, r.left, r.top, r.width, r.height, interlaced, map) != GIF_OK) return false;
    auto put = [&](int y) {
      return EGifPutLine(gif, const_cast<GifPixelType*>(&pixels[size_t(y) * r.width]), r.width) == GIF_OK;
    };
    if (!interlaced) {
      for (int y = 0; y < r.height; ++y) {
        if (!put(y)) return false;
      }
      return true;
    }
    static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (int y = kStart[pass]; y < r.height; y += kStep[pass]) {
        if (!put(y)) return false;
      }
    }
    return true;
  }

  // Writes the pending picture, shown for delay hundredths.
  bool Flush(int64_t delay, std::string* why) {
    const Rect r = Changed();
    std::vector<uint8_t> pixels = Cut(r, kNone, 0);
    int transparent = -1;
    size_t top_to_bottom = 0;  // the size of the pixels chosen, stored top to bottom; 0 until known
    if (!shown_.empty() && !local_) {
      // The transparent index may be any colour that no changed pixel of the
      // rectangle takes. Tried: the last such index of the table, and the
      // colour that most unchanged pixels keep.
      std::vector<bool> changed_uses(size_t(TableSize()), false);
      std::vector<int64_t> kept(size_t(TableSize()), 0);
      const int w = settings_.Width();
      for (int y = 0; y < r.height; ++y) {
        const size_t at = size_t(r.top + y) * w + r.left;
        for (int x = 0; x < r.width; ++x) {
          const uint8_t v = pending_[at + x];
          if (v == shown_[at + x]) ++kept[v];
          else changed_uses[v] = true;
        }
      }
      std::vector<int> candidates;
      for (int i = TableSize() - 1; i >= 0; --i) {
        if (!changed_uses[size_t(i)]) {
          candidates.push_back(i);
          break;
        }
      }
      int most = -1;
      for (int i = 0; i < TableSize(); ++i) {
        if (!changed_uses[size_t(i)] && kept[size_t(i)] > 0 && (most < 0 || kept[size_t(i)] > kept[size_t(most)])) most = i;
      }
      if (most >= 0 && (candidates.empty() || candidates[0] != most)) candidates.push_back(most);
      size_t best = EncodedSize(r, pixels);
      for (int t : candidates) {
        for (int way : {1, 3, 6, 12, kRuns}) {
          std::vector<uint8_t> trial = Cut(r, way, static_cast<uint8_t>(t));
          const size_t size = EncodedSize(r, trial);
          if (size < best) {
            best = size;
            pixels.swap(trial);
            transparent = t;
          }
        }
      }
      top_to_bottom = best;
    }
    if (top_to_bottom == 0) top_to_bottom = EncodedSize(r, pixels);
    const bool interlaced = EncodedSize(r, pixels, true) < top_to_bottom;
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.UserInputFlag = false;
    gcb.DelayTime = static_cast<int>(std::min<int64_t>(delay, 65535));
    gcb.TransparentColor = transparent >= 0 ? transparent : NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, 4, ext) != GIF_OK) return Fail(gif_->Error, why);
    ColourMap local = local_ ? LocalMap() : ColourMap();
    if (!PutImage(gif_, r, pixels, local.get(), interlaced)) return Fail(gif_->Error, why);
    shown_ = pending_;
    have_pending_ = false;
    return true;
  }

  std::vector<uint8_t> bytes_;                 // the file
  ExportSettings settings_;
  bool local_;                                 // a colour table per frame: the show has too many colours
  std::vector<uint32_t> table_;                // the global table
  std::unordered_map<uint32_t, uint8_t> where_;
  std::vector<uint8_t> local_rgb_;             // the pending picture's palette, in that case
  GifFileType* gif_ = nullptr;
  std::vector<uint8_t> shown_;                 // what the viewer shows now, as table indices
  std::vector<uint8_t> pending_;               // the picture to be written next
  int64_t pending_start_ = 0;                  // when it starts, in hundredths
  bool have_pending_ = false;
  std::vector<uint8_t> waiting_, waiting_rgb_; // the one due at the next sample, so far
  bool have_waiting_ = false;
  int64_t end_ = 0;                            // the end of the show, in hundredths
  int64_t min_delay_;                          // the shortest delay written
};

}  // namespace

// The show encoded with the table of its colours and, where that table is
// full to a power of two below 256, also with one index more (a table twice
// as large, but every unchanged pixel can then be transparent): the smaller
// file is written.
std::unique_ptr<FrameWriter> MakeGifWriter(OutputFile* out, const std::string&, const ExportSettings& settings,
                                           const ShowColours& colours, bool, std::string* why) {
  auto w = std::make_unique<SmallestOf>(out);
  const size_t n = colours.rgb.size();
  const bool full = !colours.more && n >= 2 && n < 256 && (n & (n - 1)) == 0;
  for (bool spare : {false, true}) {
    if (spare && !full) break;
    auto way = std::make_unique<GifWriter>(settings, colours, spare);
    if (!way->Open(why)) return nullptr;
    w->Try(std::move(way));
  }
  return w;
}

}  // namespace cel
