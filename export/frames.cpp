#include "export/frames.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace cel {

bool SmallestOf::Add(const Frame& frame, std::string* why) {
  for (auto& way : ways_) {
    if (!way->Add(frame, why)) return false;
  }
  if (++added_ == trial_frames_ && ways_.size() > 1) {
    auto best = std::min_element(ways_.begin(), ways_.end(),
                                 [](const auto& a, const auto& b) { return a->Bytes().size() < b->Bytes().size(); });
    std::unique_ptr<MemoryWriter> kept = std::move(*best);
    ways_.clear();
    ways_.push_back(std::move(kept));
  }
  return true;
}

bool SmallestOf::Finish(std::string* why) {
  const MemoryWriter* best = nullptr;
  for (auto& way : ways_) {
    if (!way->Finish(why)) return false;
    if (!best || way->Bytes().size() < best->Bytes().size()) best = way.get();
  }
  if (best && !out_->Write(best->Bytes().data(), best->Bytes().size())) {
    *why = std::strerror(errno);
    return false;
  }
  return true;
}

void ScaleFrame(const Picture& picture, const ExportSettings& settings, Frame* frame) {
  const int n = settings.scale;
  frame->width = settings.Width();
  frame->height = settings.Height();
  frame->index.resize(size_t(frame->width) * frame->height);
  frame->rgb = picture.rgb.data();
  uint8_t* out = frame->index.data();
  for (int y = 0; y < frame->height; ++y) {
    // 4:3 shows each 5 rows as 6: row y of the output shows row y * 5 / 6 of the screen
    const int sy = settings.aspect ? y * 5 / (6 * n) : y / n;
    const uint8_t* row = &picture.index[size_t(sy) * kWidth];
    if (n == 1) {
      std::copy(row, row + kWidth, out);
    } else {
      for (int x = 0; x < kWidth; ++x) std::fill(out + x * n, out + x * n + n, row[x]);
    }
    out += frame->width;
  }
}

namespace {

// How many colours the pixels that differ from one picture to the next take;
// which they are goes into colours->changes, unless the set is there (met).
int ChangedColours(const Picture& before, const Picture& after, const std::unordered_map<uint32_t, int>& where,
                   std::unordered_set<std::bitset<256>>* met, ShowColours* show) {
  auto rgb = [](const Picture& p, uint8_t i) {
    return uint32_t{p.rgb[3 * i]} << 16 | uint32_t{p.rgb[3 * i + 1]} << 8 | p.rgb[3 * i + 2];
  };
  bool changed[256] = {};
  if (before.rgb == after.rgb) {
    for (size_t row = 0; row < after.index.size(); row += kWidth) {
      if (std::memcmp(&before.index[row], &after.index[row], kWidth) == 0) continue;
      for (size_t i = row; i < row + kWidth; ++i) changed[after.index[i]] |= before.index[i] != after.index[i];
    }
  } else {
    for (size_t i = 0; i < after.index.size(); ++i)
      changed[after.index[i]] |= rgb(before, before.index[i]) != rgb(after, after.index[i]);
  }
  std::vector<uint32_t> colours;
  for (int i = 0; i < 256; ++i) {
    if (changed[i]) colours.push_back(rgb(after, static_cast<uint8_t>(i)));
  }
  std::sort(colours.begin(), colours.end());
  colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
  std::bitset<256> set;
  for (uint32_t rgb : colours) set.set(size_t(where.at(rgb)));
  if (met->insert(set).second) show->changes.push_back(set);
  return static_cast<int>(colours.size());
}

}  // namespace

bool Survey(Playback& look, ShowColours* colours, int64_t* pictures, int64_t* end, int64_t longest, int64_t* shortened,
            std::vector<Playback::PassStart>* starts) {
  Picture picture, before;
  int64_t periods;
  int64_t shown = 0;  // periods of the show before this picture, as the playback counts them
  int64_t held = 0;   // the same as the format holds them
  size_t passes = 0;  // the pass starts placed on the format's clock
  std::vector<bool> seen(1 << 24, false);
  std::unordered_map<uint32_t, int> where;   // a colour's place in colours->rgb
  std::unordered_set<std::bitset<256>> met;  // the sets in colours->changes
  while (look.Next(&picture, &periods)) {
    ++*pictures;
    const int64_t stay = Stay(periods, longest);
    if (stay < periods && shortened) ++*shortened;
    // a pass that starts within this picture starts as far into it as the format holds it
    for (const auto& all = look.PassStarts(); starts && passes < all.size() && all[passes].period < shown + periods;
         ++passes)
      starts->push_back({all[passes].segment, held + std::min(std::max<int64_t>(all[passes].period - shown, 0), stay)});
    shown += periods;
    held += stay;
    bool used[256] = {};
    for (uint8_t v : picture.index) used[v] = true;
    for (int i = 0; i < 256; ++i) {
      if (!used[i]) continue;
      const uint8_t* p = &picture.rgb[3 * i];
      const uint32_t rgb = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
      if (seen[rgb]) continue;
      seen[rgb] = true;
      if (p[0] != p[1] || p[1] != p[2]) colours->grey = false;
      if (colours->rgb.size() < 256) {
        where[rgb] = static_cast<int>(colours->rgb.size());
        colours->rgb.push_back(rgb);
      } else {
        colours->more = true;
      }
    }
    if (*pictures > 1 && !colours->more)
      colours->most_changed = std::max(colours->most_changed, ChangedColours(before, picture, where, &met, colours));
    before = picture;
  }
  // (a pass that starts after the last picture: at the end)
  for (const auto& all = look.PassStarts(); starts && passes < all.size(); ++passes)
    starts->push_back({all[passes].segment, held});
  *end += held;
  return look.FramesSeen() != 0;
}

bool PlayInto(Playback& play, const ExportSettings& settings, FrameWriter* writer,
              const std::function<void(int64_t)>& step, std::string* why) {
  Picture picture;
  Frame frame;
  int64_t periods = 0, start = 0, done = 0;
  while (play.Next(&picture, &periods)) {
    ScaleFrame(picture, settings, &frame);
    frame.start = start;
    frame.periods = Stay(periods, settings.longest);
    if (!writer->Add(frame, why)) return false;
    start += frame.periods;
    step(++done);
  }
  return true;
}

}  // namespace cel
