// The progress line of a long run: "celimport: [######........] 120 of 400
// frames, 0:42 left", drawn again in place as the work goes on, on standard
// error and only when that is a terminal (a log or a pipe gets none).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace cli {

class Progress {
 public:
  // unit: what is counted ("frames", "pictures"); wanted: false for -q.
  Progress(const char* program, int64_t total, const char* unit, bool wanted);
  ~Progress() { End(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  bool shown() const { return shown_; }
  // done of the total are done: the line drawn again.
  void Step(int64_t done);
  // Ends the line (before a message on standard error): the next Step draws
  // on a line of its own.
  void Break();
  // Ends the line for good.
  void End();

 private:
  std::string program_;
  int64_t total_;
  std::string unit_;
  bool shown_;
  bool drawn_ = false;  // a line is up, not yet ended
  size_t width_ = 0;    // of the line up, for blanking what a shorter one leaves
  std::chrono::steady_clock::time_point begun_;
};

}  // namespace cli
