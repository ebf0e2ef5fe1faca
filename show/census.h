// The census of a show: its records walked without drawing, what celinfo
// reports of a file. The screen is followed record by record, so that each
// frame's count of pixel pairs changed is known, in time and memory that grow
// with nothing but the bytes taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "show/facts.h"

namespace show {

struct Census {
  int64_t frames = 0;  // frames that end with AnimEndFrame
  int64_t words = 0, runs = 0, fulls = 0, palettes = 0, end_frames = 0, ends = 0;
  bool intact = false;           // AnimEnd reached with every record whole
  size_t damage_offset = 0;      // the first record that can't be taken
  int64_t damage_frame = 0;      // its frame, from 1
  std::string damage_kind;       // "unknown tag 0x6000", "record cut short", "no end record"
  size_t end_offset = 0;         // intact: the byte after the end record
  facts::Reading facts_reading;  // the block of facts at the end of the file
  facts::ShowFacts facts;        // its facts, when it is intact (of a file, without the sound:
                                 // its size is facts_reading.sound_bytes)
  // pixel pairs that changed in a whole frame: the least, the middle (the mean
  // of the two middle ones of an even count) and the most
  int64_t changed_min = 0, changed_median = 0, changed_max = 0;
};

// Whoever keeps each frame's count of pairs changed (celinfo's series of them).
class ChangeCounter {
 public:
  virtual ~ChangeCounter() = default;
  virtual void Add(int64_t pairs) = 0;
};

// Takes a file's bytes piece by piece, in time and memory that grow with
// nothing but the pieces: the screen is followed record by record, and each
// frame costs only the pairs its records touch.
class CensusTaker {
 public:
  CensusTaker();
  // Each frame's count of pairs changed also goes to the counter (none: null).
  void KeepChanges(ChangeCounter* series) { series_ = series; }
  void Feed(const uint8_t* data, size_t n);
  // Whether the walk is over (the end record, or damage): later bytes change nothing.
  bool done() const { return done_; }
  Census Finish();

 private:
  size_t Records(const uint8_t* data, size_t n, bool last);
  void Stop(const char* kind);
  void Touch(size_t pair);
  void Store(size_t position, const uint8_t* pairs, size_t count);
  void EndFrame();

  Census c_;
  std::vector<uint8_t> screen_;
  std::vector<uint32_t> stamp_;     // the frame that last touched each pair
  std::vector<uint16_t> before_;    // each touched pair as the frame found it
  std::vector<uint32_t> touched_;   // the pairs this frame touched
  std::vector<int64_t> histogram_;  // frames by pairs changed
  std::vector<uint8_t> pending_;    // a record begun but not yet whole
  uint32_t frame_stamp_ = 1;
  int64_t frame_ = 1;
  size_t offset_ = 0;  // of pending_'s first byte in the file
  size_t p_ = 0;       // where the walk stands
  size_t bytes_ = 0;
  bool done_ = false;
  ChangeCounter* series_ = nullptr;
};
Census TakeCensus(const std::vector<uint8_t>& data);
// The census of a file read piece by piece, and the facts at its end; *bytes
// its size. False with the reason.
bool CensusOfFile(const std::string& path, Census* census, size_t* bytes, std::string* why,
                  ChangeCounter* changes = nullptr);
// The same of a file opened by io::OpenInput, read from its start (where it stands).
bool CensusOfInput(int fd, Census* census, size_t* bytes, std::string* why, ChangeCounter* changes = nullptr);

}  // namespace show
