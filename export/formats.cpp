#include "export/formats.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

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

const std::vector<Format>& Formats() {
  // Pictures at 1:1 make the smallest files; video players show square
  // pixels, so video gets the monitor's 4:3. MP4 is 320x240, the size
  // (with its quality, kMp4Crf) that costs the least CPU of those that keep
  // every picture of bench/mp4_quality.sh's grey shows within 40 dB; WebM is
  // 960x720. FFV1 keeps the screen as it is, for archiving.
  static const std::vector<Format> kFormats = {
      // name                        extensions  scale aspect loops  fast   crf_max              sound
      {"GIF",                         "gif",      1, false,  true,  true,  0,  MakeGifWriter,  false},
      {"animated PNG",                "apng png", 1, false,  true,  false, 0,  MakeApngWriter, false},
      {"animated WebP (lossless)",    "webp",     1, false,  true,  false, 0,  MakeWebpWriter, false},
      {"MP4 (H.264)",                 "mp4",      1, true,   false, false, 51, MakeMp4Writer,  true},
      {"WebM (VP9)",                  "webm",     3, true,   false, false, 63, MakeWebmWriter, true},
      {"Matroska (FFV1, lossless)",   "mkv",      1, false,  false, false, 0,  MakeMkvWriter,  true},
  };
  return kFormats;
}

namespace {

const Format kPngFrames = {"one PNG per frame", "", 1, false, false, false, 0, MakePngFramesWriter};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool IsFramePattern(const std::string& path) {
  int numbers = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') continue;
    if (i + 1 < path.size() && path[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    if (j < path.size() && path[j] == '0') ++j;
    while (j < path.size() && std::isdigit(static_cast<unsigned char>(path[j]))) ++j;
    if (j >= path.size() || path[j] != 'd' || j - i > 4) return false;
    ++numbers;
    i = j;
  }
  return numbers == 1;
}

const Format* FormatFor(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
  const std::string ext = Lower(path.substr(dot + 1));
  if (path.find('%') != std::string::npos) {
    return IsFramePattern(path) && ext == "png" ? &kPngFrames : nullptr;
  }
  for (const Format& f : Formats()) {
    std::string list = std::string(f.extensions) + " ";
    for (size_t p = 0, q; (q = list.find(' ', p)) != std::string::npos; p = q + 1) {
      if (list.compare(p, q - p, ext) == 0) return &f;
    }
  }
  return nullptr;
}

std::string SupportedExtensions() {
  std::string s;
  for (const Format& f : Formats()) {
    std::string list = f.extensions;
    for (char& c : list) c = c == ' ' ? ',' : c;
    size_t p = 0;
    for (size_t q; p <= list.size(); p = q + 1) {
      q = list.find(',', p);
      if (q == std::string::npos) q = list.size();
      if (!s.empty()) s += ", ";
      s += "." + list.substr(p, q - p);
    }
  }
  return s + ", .html or .htm for a page that plays the show, and NAME%04d.png for one PNG per frame";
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

}  // namespace cel
