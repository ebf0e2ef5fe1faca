/*
 * Draws a progress bar on standard error and redraws it in place after a carriage return. Break
 * ends the line so that a message can follow, End also stops all further drawing, and the
 * destructor calls End.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace cli {
namespace {
constexpr int kBar = 30;
}  // namespace

Progress::Progress(const char* program, int64_t total, const char* unit, bool wanted)
    : program_(program),
      total_(total),
      unit_(unit),
      shown_(wanted && isatty(STDERR_FILENO)),
      begun_(std::chrono::steady_clock::now()) {}

void Progress::Step(int64_t done) {
  if (!shown_) return;
  // A total of 0 shows a full bar.
  const double part = total_ > 0 ? static_cast<double>(done) / static_cast<double>(total_) : 1;
  // 120 of 400 gives 0.3 of the bar: 9 of 30 marks filled.
  const int filled = static_cast<int>(part * kBar);
  std::string line = program_ + ": [";
  for (int i = 0; i < kBar; ++i) line += i < filled ? '#' : '.';
  line += "] " + std::to_string(done) + " of " + std::to_string(total_) + " " + unit_;
  if (done > 0 && done < total_) {
    // the time left at the pace so far: shown to the user, never acted on
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun_).count();
    // Ten seconds for 100 of 400 frames leaves 300 frames at 0.1 s each: 30 s, shown as "0:30
    // left".
    const long seconds = std::lround(elapsed / static_cast<double>(done) * static_cast<double>(total_ - done));
    char left[32];
    std::snprintf(left, sizeof left, ", %ld:%02ld left", seconds / 60, seconds % 60);
    line += left;
  }
  const size_t width = line.size();
  // Spaces blank whatever a longer line before it left on the screen.
  if (width < width_) line.append(width_ - width, ' ');
  width_ = width;
  std::fprintf(stderr, "\r%s", line.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::Break() {
  if (!drawn_) return;
  std::fputs("\n", stderr);
  std::fflush(stderr);
  drawn_ = false;
  width_ = 0;
}

void Progress::End() {
  Break();
  shown_ = false;
}

}  // namespace cli
