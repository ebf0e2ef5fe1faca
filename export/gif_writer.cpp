// GIF through giflib, made small in one pass: one global table of the colours
// the show uses, each frame cut to the rectangle that changed, and the
// unchanged pixels inside it either left to the LZW coder (export/gif_lzw.h)
// to write as their colour or as the transparent index, whichever codes
// shorter, or settled before it codes (Settle, export/gif_frame.cpp): whichever of the two
// made the smaller frame when last tried.
// giflib writes the file's structure; the image data is our coder's.
//
// The frames are coded on worker threads once their rectangles are known
// (each frame's data depends on its own pixels only) and written in order, so
// the file is the same byte for byte with any number of threads, or none: a
// build without threads (CEL_GIF_THREADS=0, as the browser studio's
// WebAssembly has it) codes each frame as it comes.
//
// Browsers hold a delay under 20 ms far longer than it says, so by default a
// faster show is sampled at 50 pictures a second instead.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>
#include <utility>

#include "export/formats.h"
#include "export/gif_frame.h"
#include "export/gif_lzw.h"
#include "platform/pc/retrace_rate.h"

#ifndef CEL_GIF_THREADS
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
#define CEL_GIF_THREADS 0
#else
#define CEL_GIF_THREADS 1
#endif
#endif
#if CEL_GIF_THREADS
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace cel {
namespace {

using gif::Job;
using gif::Palette;
using gif::Rect;

struct MapDeleter {
  void operator()(ColorMapObject* m) const { GifFreeMapObject(m); }
};
using ColourMap = std::unique_ptr<ColorMapObject, MapDeleter>;

// Hundredths of a second from the start of the show to the start of period n,
// rounded, so that the error never builds up beyond one unit.
int64_t Centiseconds(int64_t periods) { return pc::PeriodsToTicks(periods, 100); }

// Frames that are coded in both orders of their rows and every way of a
// full table, then with the other way of the unchanged pixels (probes): the
// first two, then the one kProbeEvery frames after the second, and after
// each the one kProbeEvery frames later, or, while the probes keep finding
// the same way, twice as many frames as the time before, up to
// kProbeEveryMost. The others take what won in the latest probe at least
// kProbeLag frames before them (the second frame's until there is one). A
// probe is written before the next one is due (kProbeLag <= kProbeEvery),
// so the schedule is the same whatever the number of threads.
constexpr int64_t kProbeEvery = 16;
constexpr int64_t kProbeEveryMost = 64;
constexpr int64_t kProbeLag = 16;
static_assert(kProbeLag <= kProbeEvery);
// A frame whose rectangle is at most this share of the screen (1 / this)
// is coded every way, as a probe is, for itself.
constexpr size_t kSmallFrameShare = 3;

// Codes the frames handed to it, on worker threads where there are any.
class Coders {
 public:
  // threads: 0 codes each frame as it is handed over, on the caller's thread
  explicit Coders(int threads) {
#if CEL_GIF_THREADS
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
#else
    (void)threads;
#endif
  }
  ~Coders() {
#if CEL_GIF_THREADS
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    more_.notify_all();
    for (std::thread& t : threads_) t.join();
#endif
  }
  // The size of the queue that keeps every worker busy.
  size_t Depth() const {
#if CEL_GIF_THREADS
    return 2 * threads_.size() + 1;
#else
    return 1;
#endif
  }
  void Submit(Job* job) {
#if CEL_GIF_THREADS
    if (threads_.empty()) {
      gif::CodeFrame(coder_, job);
      job->done = true;
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      todo_.push_back(job);
    }
    more_.notify_one();
#else
    gif::CodeFrame(coder_, job);
    job->done = true;
#endif
  }
  void Wait(Job* job) {
#if CEL_GIF_THREADS
    if (threads_.empty()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [job] { return job->done; });
#else
    (void)job;
#endif
  }

 private:
#if CEL_GIF_THREADS
  void Work() {
    gif::LzwCoder coder;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      more_.wait(lock, [this] { return stop_ || !todo_.empty(); });
      if (todo_.empty()) return;
      Job* job = todo_.front();
      todo_.pop_front();
      lock.unlock();
      gif::CodeFrame(coder, job);
      lock.lock();
      job->done = true;
      finished_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable more_, finished_;
  std::deque<Job*> todo_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
#endif
  gif::LzwCoder coder_;  // without threads
};

class GifWriter : public FrameWriter {
 public:
  // Writes into the file, or into memory where out is null.
  GifWriter(OutputFile* out, std::vector<uint8_t>* memory, const ExportSettings& settings, const ShowColours& colours,
            int threads)
      : out_(out),
        memory_(memory),
        settings_(settings),
        local_(colours.more),
        min_delay_(settings.gif_fast ? 1 : 2),
        coders_(threads) {
    if (!local_) {
      std::fill(global_.begin(), global_.end(), 0);
      colours_ = std::max<int>(1, static_cast<int>(colours.rgb.size()));
      // the colours of the pictures that change to the fewest first: a
      // picture's code size is that of its highest changed index
      std::vector<const std::bitset<256>*> sets;
      for (const auto& set : colours.changes) sets.push_back(&set);
      std::stable_sort(sets.begin(), sets.end(), [](auto* a, auto* b) { return a->count() < b->count(); });
      std::bitset<256> placed;
      int at = 0;
      const auto place = [&](size_t i) {
        if (i >= colours.rgb.size() || placed[i]) return;
        placed.set(i);
        global_[size_t(at++)] = colours.rgb[i];
      };
      for (const auto* set : sets) {
        if (placed.count() == colours.rgb.size()) break;
        for (size_t i = 0; i < 256; ++i) {
          if ((*set)[i]) place(i);
        }
      }
      for (size_t i = 0; i < colours.rgb.size(); ++i) place(i);
      // An index that no picture uses, for the transparent one, where a
      // picture changes pixels to every colour of the show (else one of
      // the colours that its changed pixels leave out is). A table full to
      // a power of two doubles for it.
      const bool room = TableSize(colours_ + 1) == TableSize(colours_);
      global_size_ = colours_ < 256 && (room || colours.most_changed >= colours_) ? colours_ + 1 : colours_;
    }
  }
  ~GifWriter() override {
    if (gif_) EGifCloseFile(gif_, nullptr);
  }

  bool Open(std::string* why) {
    int error = 0;
    gif_ = EGifOpen(this, Put, &error);
    if (!gif_) return Fail(error, why);
    EGifSetGifVersion(gif_, true);
    // With a table per picture, the global one is the first picture's
    // palette; the pictures that keep it need no table of their own.
    ColourMap global = Map(global_, TableSize(global_size_));
    if (local_) global.reset();
    if (!local_ && EGifPutScreenDesc(gif_, settings_.Width(), settings_.Height(), 8, 0, global.get()) != GIF_OK)
      return Fail(gif_->Error, why);
    if (!local_ && !PutLoop(why)) return false;
    return true;
  }

  bool Add(const Frame& frame, std::string* why) override {
    std::vector<uint8_t> mapped;
    Palette palette{};
    for (int i = 0; i < 256; ++i) {
      const uint8_t* c = frame.rgb + 3 * i;
      palette[size_t(i)] = uint32_t{c[0]} << 16 | uint32_t{c[1]} << 8 | c[2];
    }
    if (local_) {
      if (!screen_ && !Screen(palette, why)) return false;
      mapped = frame.index;
    } else {
      // the picture's indices into the global table
      uint8_t map[256];
      for (int i = 0; i < 256; ++i) map[i] = Where(palette[size_t(i)]);
      mapped.resize(frame.index.size());
      for (size_t i = 0; i < mapped.size(); ++i) mapped[i] = map[frame.index[i]];
      palette = global_;
    }
    end_ = Centiseconds(frame.start + frame.periods);
    return Arrive(std::move(mapped), palette, Centiseconds(frame.start), why);
  }

  bool Finish(std::string* why) override {
    if (have_waiting_) {
      // the picture due at the next sample, if it would stay long enough
      const int64_t sample = pending_start_ + min_delay_;
      if (end_ - sample >= min_delay_ && !Boundary(waiting_, waiting_palette_, sample, why)) return false;
      have_waiting_ = false;
    }
    if (have_pending_ && !Flush(std::max(min_delay_, end_ - pending_start_), why)) return false;
    if (!Drain(0, why)) return false;
    int error = 0;
    GifFileType* gif = gif_;
    gif_ = nullptr;
    if (EGifCloseFile(gif, &error) != GIF_OK) return Fail(error, why);
    return Spill(why);
  }

 private:
  // giflib's output, gathered and handed to the file in large writes (or
  // kept in memory).
  static int Put(GifFileType* gif, const GifByteType* bytes, int size) {
    auto* self = static_cast<GifWriter*>(gif->UserData);
    if (self->memory_) {
      self->memory_->insert(self->memory_->end(), bytes, bytes + size);
      return size;
    }
    self->buffer_.insert(self->buffer_.end(), bytes, bytes + size);
    if (self->buffer_.size() >= (size_t{1} << 16) && !self->Spill(nullptr)) return 0;
    return size;
  }
  bool Spill(std::string* why) {
    if (!buffer_.empty() && !out_->Write(buffer_.data(), buffer_.size())) {
      write_errno_ = errno;
      if (why) *why = std::strerror(errno);
      return false;
    }
    buffer_.clear();
    return true;
  }

  bool Fail(int error, std::string* why) {
    if (write_errno_) {
      *why = std::strerror(write_errno_);
      return false;
    }
    const char* text = GifErrorString(error);
    *why = std::string("GIF encoder: ") + (text ? text : "failed");
    return false;
  }

  static int TableSize(int colours) {
    int size = 2;
    while (size < colours) size *= 2;
    return size;
  }

  static ColourMap Map(const Palette& palette, int size) {
    ColourMap map(GifMakeMapObject(size, nullptr));
    for (int i = 0; i < size; ++i) {
      const uint32_t c = palette[size_t(i)];
      map->Colors[i] = GifColorType{static_cast<GifByteType>(c >> 16), static_cast<GifByteType>(c >> 8),
                                    static_cast<GifByteType>(c)};
    }
    return map;
  }

  // The index of a colour in the global table (the survey saw every colour).
  uint8_t Where(uint32_t rgb) {
    if (where_.empty()) {
      for (int i = colours_ - 1; i >= 0; --i) where_[global_[size_t(i)]] = static_cast<uint8_t>(i);
    }
    auto it = where_.find(rgb);
    return it == where_.end() ? 0 : it->second;
  }

  // With a table per picture, the screen's (global) table is the first one.
  bool Screen(const Palette& first, std::string* why) {
    global_ = first;
    global_size_ = 256;
    screen_ = true;
    ColourMap global = Map(global_, 256);
    if (EGifPutScreenDesc(gif_, settings_.Width(), settings_.Height(), 8, 0, global.get()) != GIF_OK)
      return Fail(gif_->Error, why);
    return PutLoop(why);
  }

  bool PutLoop(std::string* why) {
    if (settings_.loop == 1) return true;
    // the application extension that asks for repeats: plays after the first, 0 for ever
    const int64_t repeats = settings_.loop == 0 ? 0 : std::min<int64_t>(settings_.loop - 1, 65535);
    const GifByteType id[] = "NETSCAPE2.0";
    const GifByteType count[3] = {1, static_cast<GifByteType>(repeats & 0xFF), static_cast<GifByteType>(repeats >> 8)};
    if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
        EGifPutExtensionBlock(gif_, 11, id) != GIF_OK || EGifPutExtensionBlock(gif_, 3, count) != GIF_OK ||
        EGifPutExtensionTrailer(gif_) != GIF_OK)
      return Fail(gif_->Error, why);
    return true;
  }

  // The pictures of the show come at their own times (in hundredths); the
  // file shows a new one no sooner than min_delay_ after the one before, so
  // a faster show is sampled: each picture written is the one due at the
  // time it starts, and the running total stays the show's.
  bool Arrive(std::vector<uint8_t> picture, const Palette& palette, int64_t at, std::string* why) {
    for (;;) {
      if (!have_pending_) {
        pending_.swap(picture);
        pending_palette_ = palette;
        pending_start_ = at;
        have_pending_ = true;
        return true;
      }
      if (at <= pending_start_) {  // due at the same hundredth: the later one is what shows
        pending_.swap(picture);
        pending_palette_ = palette;
        return true;
      }
      const int64_t sample = pending_start_ + min_delay_;
      if (at <= sample) {  // due at the next sample unless another one comes before it
        waiting_.swap(picture);
        waiting_palette_ = palette;
        have_waiting_ = true;
        return true;
      }
      if (!have_waiting_) return Boundary(picture, palette, at, why);
      have_waiting_ = false;
      if (!Boundary(waiting_, waiting_palette_, sample, why)) return false;
    }
  }

  // The picture shown from time at on: the one before ends there, unless it is the same.
  bool Boundary(std::vector<uint8_t>& picture, const Palette& palette, int64_t at, std::string* why) {
    if (picture == pending_ && palette == pending_palette_) return true;
    if (!Flush(at - pending_start_, why)) return false;
    pending_.swap(picture);
    pending_palette_ = palette;
    pending_start_ = at;
    have_pending_ = true;
    return true;
  }

  // Whether pixel i of the pending picture shows what the screen shows.
  bool Same(size_t i) const {
    return local_ ? pending_palette_[pending_[i]] == shown_palette_[shown_[i]] : pending_[i] == shown_[i];
  }

  // The rectangle in which the pending picture differs from the one shown before it.
  Rect Changed() const {
    const int w = settings_.Width(), h = settings_.Height();
    if (shown_.empty()) return Rect{0, 0, w, h};
    int top = h, bottom = -1, left = w, right = -1;
    for (int y = 0; y < h; ++y) {
      const size_t row = size_t(y) * w;
      int x0 = 0, x1 = w - 1;
      if (!local_) {
        if (std::memcmp(&pending_[row], &shown_[row], size_t(w)) == 0) continue;
        while (Same(row + x0)) ++x0;
      } else {
        while (x0 < w && Same(row + x0)) ++x0;
        if (x0 == w) continue;
      }
      while (Same(row + x1)) --x1;
      top = std::min(top, y);
      bottom = y;
      left = std::min(left, x0);
      right = std::max(right, x1);
    }
    if (bottom < 0) return Rect{0, 0, 1, 1};  // only the delay: one pixel, as it was
    return Rect{left, top, right - left + 1, bottom - top + 1};
  }

  // The pending picture as a job: its rectangle, which pixels may be
  // transparent, and the transparent index: one that no changed pixel takes,
  // the colour that most unchanged pixels keep if there is such a colour,
  // else the spare index past the show's colours. The code size is the
  // least that the changed pixels and the transparent index need; an
  // unchanged pixel whose colour is beyond it is written transparent.
  std::unique_ptr<Job> Cut(int64_t delay) const {
    auto job = std::make_unique<Job>();
    const Rect r = Changed();
    job->rect = r;
    job->delay = delay;
    const int w = settings_.Width();
    const size_t count = size_t(r.width) * r.height;
    job->pixels.resize(count);
    for (int y = 0; y < r.height; ++y) {
      const uint8_t* from = &pending_[size_t(r.top + y) * w + r.left];
      std::copy(from, from + r.width, &job->pixels[size_t(y) * r.width]);
    }
    job->local = local_ && pending_palette_ != global_;
    job->palette = pending_palette_;
    const int table = job->local ? 256 : global_size_;
    if (shown_.empty()) {
      int top = 0;
      for (uint8_t v : job->pixels) top = std::max<int>(top, v);
      job->min_bits = job->local ? 8 : gif::MinCodeBits(top + 1);
      return job;
    }
    job->keep.resize(count);
    // how many pixels of each index the rectangle has, and how many of them
    // are unchanged: counted without a branch, in four tallies by the
    // column's place (a run of one index adds to four counters by turns,
    // not to one after another)
    std::array<std::array<uint32_t, 256>, 4> uses4{}, kept4{};
    for (int y = 0; y < r.height; ++y) {
      const size_t at = size_t(r.top + y) * w + r.left;
      uint8_t* keep = &job->keep[size_t(y) * r.width];
      const uint8_t* now = &pending_[at];
      if (!local_) {  // the same index is the same colour: no look into the palettes
        const uint8_t* was = &shown_[at];
        for (int x = 0; x < r.width; ++x) keep[x] = now[x] == was[x];
      } else {
        for (int x = 0; x < r.width; ++x) keep[x] = Same(at + size_t(x));
      }
      for (int x = 0; x < r.width; ++x) {
        uses4[size_t(x) & 3][now[x]] += 1;
        kept4[size_t(x) & 3][now[x]] += keep[x];
      }
    }
    std::array<bool, 256> changed_uses{};
    std::array<int64_t, 256> kept{};
    for (size_t i = 0; i < 256; ++i) {
      int64_t uses = 0;
      for (size_t k = 0; k < 4; ++k) uses += uses4[k][i], kept[i] += kept4[k][i];
      changed_uses[i] = uses > kept[i];
    }
    int top = 0;
    for (int i = 255; i >= 0; --i) {
      if (changed_uses[size_t(i)]) {
        top = i;
        break;
      }
    }
    // of the indices that no changed pixel takes (the spare one past the
    // show's colours included), one that needs no wider code than the changed
    // pixels do, and of those the one that most unchanged pixels keep
    int transparent = -1;
    const auto bits = [top](int i) { return gif::MinCodeBits(std::max(top, i) + 1); };
    for (int i = 0; i < table; ++i) {
      if (changed_uses[size_t(i)]) continue;
      if (transparent < 0 || bits(i) < bits(transparent) ||
          (bits(i) == bits(transparent) && kept[size_t(i)] > kept[size_t(transparent)]))
        transparent = i;
    }
    if (transparent < 0) {  // every index is a changed pixel's: none can be transparent
      job->keep = {};
      for (uint8_t v : job->pixels) top = std::max<int>(top, v);
    } else {
      top = std::max(top, transparent);
    }
    job->transparent = transparent;
    job->min_bits = job->local ? 8 : gif::MinCodeBits(top + 1);
    if (transparent >= 0) {
      const int limit = 1 << job->min_bits;
      // (only unchanged pixels can be beyond it: the changed ones set it)
      if (limit < 256 && std::any_of(kept.begin() + limit, kept.end(), [](int64_t n) { return n > 0; })) {
        uint8_t* pixels = job->pixels.data();
        uint8_t* keep = job->keep.data();
        for (size_t i = 0; i < count; ++i) {
          if (keep[i] && pixels[i] >= limit) {
            pixels[i] = static_cast<uint8_t>(transparent);
            keep[i] = 0;
          }
        }
      }
    }
    return job;
  }

  // Writes the pending picture, shown for delay hundredths: cut now, coded
  // when a coder is free, written when the ones before it are.
  bool Flush(int64_t delay, std::string* why) {
    std::unique_ptr<Job> job = Cut(delay);
    job->index = frames_++;
    const int64_t n = job->index;
    // the first frame is whole and no transparency: the second is the first
    // probe whose way the others take
    job->guides = n == 1;
    job->probe = n <= 1;
    if (n > 1) {
      // the frames up to kProbeLag before this one (the second at least)
      // written first, and with them the probes among them
      const int64_t known = std::max<int64_t>(1, n - kProbeLag);
      while (!queue_.empty() && queue_.front()->index <= known) {
        if (!Drain(queue_.size() - 1, why)) return false;
      }
      // (n == next_probe_ was decided on a probe written by now: the next
      // one is due kProbeEvery frames after it at the soonest)
      job->guides = n == next_probe_;
      job->probe = job->guides;
      if (!job->probe) {
        auto found = guides_.rbegin();
        while (found->first > known) ++found;
        job->interlaced = found->second.interlaced;
        job->full = found->second.full;
        job->settled = found->second.settled;
      }
    }
    // a small frame is cheap to code every way: it tries them for itself
    // (from what the latest probe found), whatever the frames around it do
    const size_t screen = size_t(settings_.Width()) * settings_.Height();
    if (size_t(job->rect.width) * job->rect.height * kSmallFrameShare <= screen) job->probe = true;
    if (shown_.empty()) shown_.resize(pending_.size());
    std::copy(pending_.begin(), pending_.end(), shown_.begin());
    shown_palette_ = pending_palette_;
    have_pending_ = false;
    coders_.Submit(job.get());
    queue_.push_back(std::move(job));
    return Drain(coders_.Depth(), why);
  }

  // Writes the coded frames at the head of the queue until at most `keep` are left in it.
  bool Drain(size_t keep, std::string* why) {
    while (queue_.size() > keep) {
      Job* job = queue_.front().get();
      coders_.Wait(job);
      if (!Write(*job, why)) return false;
      queue_.pop_front();
    }
    return true;
  }

  bool Write(const Job& job, std::string* why) {
    if (job.guides) {
      const Way way{job.interlaced, job.full, job.settled};
      const bool again = !guides_.empty() && guides_.back().second == way;
      probe_every_ = job.index == 1 || !again ? kProbeEvery : std::min(2 * probe_every_, kProbeEveryMost);
      next_probe_ = job.index + probe_every_;
      guides_.emplace_back(job.index, way);
    }
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.UserInputFlag = false;
    gcb.DelayTime = static_cast<int>(std::min<int64_t>(job.delay, 65535));
    gcb.TransparentColor = job.transparent >= 0 ? job.transparent : NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, 4, ext) != GIF_OK) return Fail(gif_->Error, why);
    ColourMap local = job.local ? Map(job.palette, 256) : ColourMap();
    // giflib writes the code size of the table the image uses; ours is the
    // least the image's indices need, which starts its codes narrower
    if (!job.local && gif_->Image.ColorMap) {
      // the table of the image before: giflib forgets it, unfreed, when the next image has none
      GifFreeMapObject(gif_->Image.ColorMap);
      gif_->Image.ColorMap = nullptr;
    }
    const int table_bits = gif_->SColorMap->BitsPerPixel;
    if (!job.local) gif_->SColorMap->BitsPerPixel = job.min_bits;
    const Rect& r = job.rect;
    const int put = EGifPutImageDesc(gif_, r.left, r.top, r.width, r.height, job.interlaced, local.get());
    gif_->SColorMap->BitsPerPixel = table_bits;
    if (put != GIF_OK) return Fail(gif_->Error, why);
    for (size_t at = 0; at < job.code.size(); at += size_t(job.code[at]) + 1) {
      if (EGifPutCodeNext(gif_, &job.code[at]) != GIF_OK) return Fail(gif_->Error, why);
    }
    if (EGifPutCodeNext(gif_, nullptr) != GIF_OK) return Fail(gif_->Error, why);
    return true;
  }

  OutputFile* out_;
  std::vector<uint8_t>* memory_;
  std::vector<uint8_t> buffer_;  // bytes not yet written to the file
  int write_errno_ = 0;
  ExportSettings settings_;
  bool local_;                                   // a colour table per picture: the show has too many colours
  bool screen_ = false;                          // the screen descriptor is written (a table per picture)
  Palette global_{};                             // the global table
  int colours_ = 256;                            // the show's colours in it
  int global_size_ = 256;                        // the indices it holds, the spare one included
  std::unordered_map<uint32_t, uint8_t> where_;  // colour to index in it
  GifFileType* gif_ = nullptr;
  std::vector<uint8_t> shown_;    // what the viewer shows now, as indices
  Palette shown_palette_{};       // into this palette
  std::vector<uint8_t> pending_;  // the picture to be written next
  Palette pending_palette_{};
  int64_t pending_start_ = 0;  // when it starts, in hundredths
  bool have_pending_ = false;
  std::vector<uint8_t> waiting_;  // the one due at the next sample, so far
  Palette waiting_palette_{};
  bool have_waiting_ = false;
  int64_t end_ = 0;                         // the end of the show, in hundredths
  int64_t min_delay_;                       // the shortest delay written
  std::deque<std::unique_ptr<Job>> queue_;  // frames cut, in the order they are written
  int64_t frames_ = 0;                      // frames cut so far
  // what each probe that guides the others found, by the frame's index
  struct Way {
    bool interlaced = false;
    gif::FullTable full = gif::FullTable::kClearSlowly;
    bool settled = false;
    bool operator==(const Way&) const = default;
  };
  std::vector<std::pair<int64_t, Way>> guides_;
  int64_t next_probe_ = -1;            // the next probe that guides the others, once known
  int64_t probe_every_ = kProbeEvery;  // frames from the latest such probe to the next
  Coders coders_;                      // last: its threads end before the rest goes
};

}  // namespace

std::unique_ptr<FrameWriter> MakeGifWriter(OutputFile* out, const ExportSettings& settings, const ShowColours& colours,
                                           int threads, std::string* why) {
  auto w = std::make_unique<GifWriter>(out, nullptr, settings, colours, CEL_GIF_THREADS ? threads : 0);
  if (!w->Open(why)) return nullptr;
  return w;
}

std::unique_ptr<FrameWriter> MakeGifWriter(std::vector<uint8_t>* bytes, const ExportSettings& settings,
                                           const ShowColours& colours, std::string* why) {
  auto w = std::make_unique<GifWriter>(nullptr, bytes, settings, colours, 0);
  if (!w->Open(why)) return nullptr;
  return w;
}

std::unique_ptr<FrameWriter> MakeGifWriter(OutputFile* out, const std::string&, const ExportSettings& settings,
                                           const ShowColours& colours, bool, std::string* why) {
  int threads = 0;
#if CEL_GIF_THREADS
  // the frames are cut on this thread while the workers code them
  threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
#endif
  return MakeGifWriter(out, settings, colours, threads, why);
}

}  // namespace cel
