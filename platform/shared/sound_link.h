// The show's sound between the program that plays the show and the display
// device that plays the sound: the program puts the sound (an Ogg Opus stream)
// into a file of the private folder and says in the shared block which file
// it is and when it plays; the device reads the file (and removes it) and
// plays it on the PC's clock. Both sides use these, so the protocol is written once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/shared/block.h"
#include "platform/shared/clock.h"
#include "platform/shared/folder.h"

namespace pc {

struct SoundState {
  uint32_t id = 0;           // 0: no sound
  int32_t owner = 0;         // the process of the program that gave it
  int64_t start = kForever;  // PC time of its sample 0: the first frame of the pass that plays
  int64_t stop = kForever;   // PC time from which it is silent
  // PC time by which its start was moved on, in all, to wait for pictures
  // that fell too far behind it (pc::kMostBehindNs)
  int64_t waited = 0;
  bool operator==(const SoundState&) const = default;
};

// The writer's side: one program at a time (the show's).
void PublishSound(BlockHeader& h, const SoundState& state);
// A whole state as the program left it.
SoundState ReadSoundState(const BlockHeader& h);

// The file of sound id of the PC of that block index: "sound.<pc>.<id>".
std::string SoundFileName(int pc_index, uint32_t id);
// A sound file is no larger than this (an hour of stereo at 96 kbit/s is 43 MB).
inline constexpr size_t kMostSoundBytes = size_t{256} << 20;
// Writes the file whole (under a temporary name, then renamed); false with the reason.
bool WriteSoundFile(const Folder& folder, const std::string& name, const uint8_t* bytes, size_t size, std::string* why);
// Reads the file, a regular file of ours, and removes it; false with the reason.
bool TakeSoundFile(const Folder& folder, const std::string& name, std::vector<uint8_t>* bytes, std::string* why);
// Removes it, when it is there.
void RemoveSoundFile(const Folder& folder, const std::string& name);

}  // namespace pc
