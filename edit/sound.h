// The sound of an edit: the stretches of the inputs' sounds that the plan
// lays one after the other (silence for a show without one, and past the end
// of a sound shorter than its pictures), each backwards where its pictures
// run backwards, stretched to a new pace with the pitch kept (libavfilter's
// atempo), and encoded once as the Ogg Opus stream a show carries, sample 0
// at the first frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "edit/plan.h"

namespace edit {

using SoundBytes = std::shared_ptr<const std::vector<uint8_t>>;

// The result's sound from the inputs' sounds (null where an input has none);
// *ogg empty when the plan lays none. False with why.
bool MakeSound(const std::vector<SoundBytes>& sounds, const Plan& plan, std::vector<uint8_t>* ogg, std::string* why);

// The channels of an Ogg Opus stream (1 or 2; 0 when it cannot be read).
int SoundChannels(const SoundBytes& ogg);

}  // namespace edit
