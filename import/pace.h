// The pace of a source from when its pictures start: the most common gap
// between two of them, by the millisecond, sets its frame rate, and the last
// picture lasts as its container says, or as long as that gap. celimport's
// reading of a video and the studio's reading of a clip share it.
#pragma once

#include <cmath>
#include <map>

namespace importer {

class PaceCount {
 public:
  // A gap between two pictures, in seconds; none, or one of more than a day,
  // sets no pace.
  void Gap(double seconds) {
    const double ms = std::round(seconds * 1000);
    if (ms > 0 && ms < 86400e3) ++counts_[static_cast<long long>(ms)];
  }
  // The most common gap in ms (of two as common, the shorter); 0 for none.
  long long CommonMs() const {
    long long common = 0;
    int most = 0;
    for (auto [ms, count] : counts_)
      if (count > most) common = ms, most = count;
    return common;
  }

 private:
  std::map<long long, int> counts_;
};

// The frame rate of a source of the given pictures: that of its most common
// gap, else, for several pictures, one for each last picture's length; 0
// when nothing tells.
inline double RateOf(long long common_ms, double last_duration, size_t pictures) {
  if (common_ms > 0) return 1000.0 / static_cast<double>(common_ms);
  return last_duration > 0 && pictures > 1 ? 1 / last_duration : 0;
}

}  // namespace importer
