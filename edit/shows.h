// The inputs of an edit as the show reader reads them: what each holds (its
// whole frames, where it is damaged, the facts after its end record) and its
// screens frame by frame. The one place where the edit meets the reader.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "show/facts.h"
#include "edit/frames.h"

namespace edit {

struct ShowInput {
  std::string name;
  int64_t frames = 0;      // whole frames, up to any damage
  std::string damage;      // empty when intact: "at byte 70012 (frame 3, unknown tag 0x6000)"
  facts::ShowFacts facts;  // an intact block's, else none
  std::shared_ptr<const std::vector<uint8_t>> sound;  // the stored sound (null for none)
};

// What the show at path holds; false with why when it cannot be read.
bool LookAt(const std::string& path, ShowInput* input, std::string* why);

// The screens of the shows' whole frames, one show after the other: each
// on a fresh screen (the mode set again, its greys), or as the segments of
// one show, each on the screen and colours that the one before left.
std::unique_ptr<FrameSource> OpenFrames(const std::vector<ShowInput>& inputs, bool segments, std::string* why);

// The DAC as the mode leaves it before a show loads a palette: the 64 greys.
std::array<uint8_t, show::kPaletteBytes> FreshLook();

}  // namespace edit
