// Subtitles: read from an SRT, WebVTT or ASS file or from a video's text
// subtitle stream (Source::ReadSubtitles), and laid on the frames at their
// times, each wrapped and drawn once while it shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <queue>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "import/text.h"

namespace importer {

// A subtitle: its text (lines apart by '\n') and when it shows, in seconds
// from the start of the video.
struct Cue {
  double start = 0, end = 0;
  std::string text;
};

// Subtitles of more bytes than this (a subtitle file, or the packets of a
// video's subtitle stream) are refused before they are read: a feature
// film's subtitles take a few hundred kilobytes.
inline constexpr int64_t kMaxSubtitleBytes = int64_t{16} << 20;
// The same in words, for the message that refuses more.
inline constexpr const char* kMaxSubtitleText = "16 MiB";

// A cue's text as it is drawn: without control characters (an escape
// sequence's ESC, a stray NUL or bell, C1 codes), a tab as a space, and
// without line ends and spaces at its end.
std::string CueText(std::string_view text);

// A WebVTT file as FFmpeg's reader takes it: its header and its cues,
// without the blocks that are neither (STYLE, REGION, NOTE), after which the
// reader would stop.
std::string WebVttCuesOnly(std::string_view file);

// The cues of a show as its frames show them.
class Subtitles {
 public:
  Subtitles() = default;
  explicit Subtitles(std::vector<Cue> cues);

  // The cues that show at the time, the one that began last first, as many
  // as begin in the kScreenLines above `below` lines of other text (a cue
  // that does not fit whole shows its first lines). Each cue is wrapped and
  // drawn when it begins to show, and kept so while it shows. Times go
  // forward from one call to the next; an earlier time begins the walk again.
  const std::vector<const DrawnText*>& At(double seconds, int below);

 private:
  std::vector<Cue> cues_;  // by start
  size_t next_ = 0;        // the first cue not yet begun
  double at_ = -1e300;     // the time asked last
  // the cues begun and not ended, by their place in cues_, each drawn once it shows
  std::map<size_t, std::unique_ptr<DrawnText>> showing_;
  // when each of those ends
  using End = std::pair<double, size_t>;
  std::priority_queue<End, std::vector<End>, std::greater<End>> ends_;
  std::vector<const DrawnText*> shown_;
};

}  // namespace importer
