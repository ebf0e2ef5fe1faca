// The show's sound in the device: the Ogg Opus stream a program handed over,
// laid on the PC's clock as the block says: from the first frame of a pass
// on, until it is stopped. What the speakers play and what the recorder
// writes are both rendered from that, each by a mix of its own.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/display/sound_reader.h"
#include "platform/shared/block.h"
#include "platform/shared/folder.h"
#include "platform/shared/sound_link.h"

namespace display {

// The device's side of the sound: follows what the block says, takes the
// sound's file from the private folder, and keeps the plan that the speakers
// (on their own thread) and the recorder render from.
class SoundDesk {
 public:
  SoundDesk(const pc::Folder& folder, const pc::Block& block) : folder_(folder), block_(block) {}
  // Takes on what the block says (state, as read from it at PC time now): a
  // new sound, a pass that begins, a stop. A sound whose program has gone
  // stops at now, if it had not stopped.
  void Follow(int64_t now, const pc::SoundState& state);
  SoundPlan Plan() const;
  // Whether a sound has been handed over since the device began.
  bool Heard() const { return heard_; }

 private:
  const pc::Folder& folder_;
  const pc::Block& block_;
  pc::SoundState seen_;
  int64_t gone_at_ = INT64_MAX;  // when its program was found gone
  int64_t stop_ = INT64_MAX;     // the PC sample from which the plan is silent
  bool heard_ = false;
  mutable std::mutex lock_;
  SoundPlan plan_;
};

}  // namespace display
