/*
 * Follows the block's sound state and publishes a SoundPlan for the speakers and the recorder.
 * Follow works out the stop sample, including an early stop when the owning program has vanished.
 * It takes a new sound's file from the folder and stores the plan under lock_; Plan hands out
 * copies of it.
 */
#include "platform/display/sound.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/display/device.h"

namespace display {

// --- the device's side -------------------------------------------------------------------

void SoundDesk::Follow(int64_t now, const pc::SoundState& state) {
  const pc::BlockHeader& h = *block_.header;
  const bool new_sound = state.id != seen_.id;
  // A new id clears gone_at_, so that the earlier sound's vanished program does not cut short the
  // new sound.
  if (new_sound) gone_at_ = INT64_MAX;
  // a program killed while its sound plays said no stop: its sound ends when it is found gone
  if (state.id != 0 && state.stop == pc::kForever && gone_at_ == INT64_MAX) {
    bool on_pc = false;
    for (const pc::ProgramSlot& p : h.programs) on_pc |= p.pid.load() == state.owner;
    if (!on_pc) gone_at_ = now;
  }
  // The stop is the earlier of the block's stop and the moment the owner was found gone, both as
  // PC samples.
  const int64_t stop = std::min(PcSample(state.stop), gone_at_ == INT64_MAX ? INT64_MAX : PcSample(gone_at_));
  // An unchanged state and stop leave the plan as it is.
  if (state == seen_ && stop == stop_) return;
  if (!new_sound && state.id != 0 && state.waited > seen_.waited) {
    char behind[32];
    // waited is in nanoseconds; a rise of 250000000 prints "0.250".
    std::snprintf(behind, sizeof behind, "%.3f", static_cast<double>(state.waited - seen_.waited) / 1e9);
    Say("the pictures fell %s s behind the sound, which waits for them", behind);
  }
  seen_ = state;
  stop_ = stop;
  // Starting from the current plan keeps an unchanged sound's bytes; only a new id replaces ogg.
  SoundPlan plan = Plan();
  if (new_sound) {
    plan.ogg = nullptr;
    if (state.id != 0 && state.stop != pc::kForever) {
      // over before the device saw it (the device came later): nothing to play
      pc::RemoveSoundFile(folder_, pc::SoundFileName(block_.index, state.id));
    } else if (state.id != 0) {
      auto bytes = std::make_shared<std::vector<uint8_t>>();
      std::string why;
      if (pc::TakeSoundFile(folder_, pc::SoundFileName(block_.index, state.id), bytes.get(), &why)) {
        plan.ogg = std::move(bytes);
        heard_ = true;
      } else {
        Say("%s; the show plays without its sound", why);
      }
    }
  }
  plan.start = PcSample(state.start);
  plan.stop = stop;
  // The file is taken before the lock is held, so Plan callers never wait on file reads.
  std::lock_guard<std::mutex> hold(lock_);
  plan_ = std::move(plan);
}

SoundPlan SoundDesk::Plan() const {
  std::lock_guard<std::mutex> hold(lock_);
  return plan_;
}

}  // namespace display
