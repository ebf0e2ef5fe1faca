#include "export/formats.h"

#include <algorithm>
#include <climits>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace cel {

namespace {

// The longest stays of a picture. GIF: a delay of 65535 hundredths. APNG: a
// delay of 65535 s (a fraction of two 16-bit numbers). WebP: under 2^24 ms, as
// libwebp takes them. MP4 counts a sample's duration, and how much later than
// it is decoded it is shown, in 2^31 - 1 ticks at most of the track's clock,
// 500 a period; H.264 shows a picture up to two pictures' stays after it is
// decoded, so a picture stays a quarter of that at most (4.25 h). Matroska
// (WebM, MKV) keeps any stay; its pictures stay at most 2^31 - 1 of those
// ticks (17 h), which keeps the encoders' own times far from overflow.
constexpr int64_t kGifLongest = LongestStay(65535, 100);
constexpr int64_t kApngLongest = LongestStay(65535, 1);
constexpr int64_t kWebpLongest = LongestStay((1 << 24) - 1, 1000);
constexpr int64_t kMp4Longest = INT32_MAX / 4 / pc::kRetraceRateDen;
constexpr int64_t kMatroskaLongest = INT32_MAX / pc::kRetraceRateDen;

}  // namespace

const std::vector<Format>& Formats() {
  // Everything that is looked at shows the monitor's 4:3: pictures at 1:1
  // (320x240), the smallest that keeps the shape; video at 960x720, since
  // its encoders smear single pixels. FFV1 keeps the screen as it is, for
  // archiving.
  static const std::vector<Format> kFormats = {
      // name                        extensions  scale aspect loops  fast   crf_max              sound  longest
      {"GIF", "gif", kPictureScale, kPictureAspect, true, true, 0, MakeGifWriter, false, kGifLongest},
      {"animated PNG", "apng png", kPictureScale, kPictureAspect, true, false, 0, MakeApngWriter, false, kApngLongest},
      {"animated WebP (lossless)", "webp", kPictureScale, kPictureAspect, true, false, 0, MakeWebpWriter, false,
       kWebpLongest},
      {"MP4 (H.264)", "mp4", 3, true, false, false, 51, MakeMp4Writer, true, kMp4Longest},
      {"WebM (VP9)", "webm", 3, true, false, false, 63, MakeWebmWriter, true, kMatroskaLongest},
      {"Matroska (FFV1, lossless)", "mkv", 1, false, false, false, 0, MakeMkvWriter, true, kMatroskaLongest},
  };
  return kFormats;
}

namespace {

const Format kPngFrames = {"one PNG per frame", "", kPictureScale, kPictureAspect, false, false, 0,
                           MakePngFramesWriter};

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

}  // namespace cel
