// What an edit makes of its shows, worked out before a picture is read: the
// frames kept and their order, how many times each is written, the pace of
// the result, where its parts begin, and which stretches of the inputs'
// sounds go where. Nothing here reads a file or a sound; the pictures
// (edit/frames.h) and the sound (edit/sound.h) follow the plan.
//
// The inputs are joined in order into one sequence of frames, each lasting
// the retrace periods of its own show's pace; a cut keeps a stretch of that
// sequence, by frame numbers or by the time on its timeline (frame j starts
// at the periods of the frames before it); the order runs it forwards,
// backwards or there and back; a new pace changes every frame's length by
// one ratio. The result is written at a pace that represents every frame's
// length exactly: the greatest common divisor of the periods, a frame of
// more periods written again as often as it needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace edit {

// What the plan needs to know of one input.
struct Input {
  int64_t frames = 0;              // its whole frames
  std::optional<int64_t> pace_ms;  // the pace it plays at (stored, or given for a show that stores none)
  bool sound = false;              // carries a sound that goes with that pace
  std::vector<uint32_t> parts;     // where its own parts begin, frames from 0 (a joined show's)
};

enum class Order { kForward, kReverse, kPingPong };

// The frames a result may have unless asked otherwise: four hours at the
// fastest pace (a frame a retrace period). A show of a long stored pace
// joined to one of a short pace writes each long frame again as many times
// as it lasts short ones: a few bytes of input could ask for billions.
inline constexpr int64_t kMostFrames = 1000000;

// What was asked for.
struct Cut {
  std::optional<double> from, to;      // seconds on the joined timeline: frames starting in [from, to)
  std::optional<int64_t> first, last;  // frame numbers from 1, both kept
  Order order = Order::kForward;
  std::optional<int64_t> pace_ms;     // a new pace for the result
  bool sound = true;                  // false: the result has none
  int64_t most_frames = kMostFrames;  // the result's frames at most (each repeat counts)
};

// The sound's length may change by this much and no more: beyond, a stretch
// with the pitch kept sounds like an echo (longer) or a stutter (shorter).
inline constexpr double kLeastStretch = 0.25;
inline constexpr double kMostStretch = 4.0;

// One frame of the result, in the order written.
struct Step {
  size_t input = 0;
  int64_t frame = 0;      // in its input, from 0
  int64_t joined = 0;     // in the joined sequence, from 0
  int64_t repeats = 1;    // frames of the result that show it: one written whole or as its changes, the rest empty
  bool backward = false;  // on the way back (reverse, or the second half of a ping-pong)
};

// A stretch of an input's sound, laid at the next samples of the result.
struct SoundPiece {
  std::optional<size_t> input;  // none: silence (a show without sound)
  int64_t from = 0;             // the input's sample where it begins (backward: where its last sample is read from)
  int64_t length = 0;           // samples
  bool reversed = false;        // played backwards: the input's samples from + length - 1 down to from
};

struct Plan {
  std::vector<Step> steps;
  int64_t first = 0, end = 0;      // the joined frames kept: first to end, end not included
  int64_t frames = 0;              // frames of the result (each step's repeats)
  bool paced = false;              // the pace of the inputs is known (else only frames count)
  int64_t periods = 1;             // retrace periods each frame of the result lasts
  std::optional<int64_t> pace_ms;  // the result's stored pace
  std::vector<uint32_t> parts;     // frames of the result where its parts begin (from 0); empty for one part
  // the sound: empty when the result has none
  std::vector<SoundPiece> sound;  // at the inputs' pace, one after the other
  int64_t sound_samples = 0;      // the result's length in samples, after the stretch
  double stretch = 1;             // the retime's ratio of lengths (new / old)
  std::string sound_left_out;     // why an input's sound is not in the result ("" when it is, or none had one)
  bool too_many = false;          // refused: more frames than the cut allows
};

// The plan; false with why when the inputs and the cut do not make a show
// (nothing kept, a time cut of a show whose pace is unknown, more frames than
// cut.most_frames...).
bool MakePlan(const std::vector<Input>& inputs, const Cut& cut, Plan* plan, std::string* why);

// The frames 0 to n - 1 in the order asked for: backwards, or forwards and
// back without the last twice (2n - 1 of them).
std::vector<int64_t> FrameOrder(int64_t n, Order order);

// The show's sample (48 kHz) where retrace period p begins, the nearest whole one.
int64_t SampleAt(int64_t periods);

// celshow's speed that holds a frame exactly the given periods; none when no
// whole number of milliseconds does.
std::optional<int64_t> PaceForPeriods(int64_t periods);

}  // namespace edit
