/*
 * Turns the inputs, as LookAt read them, into what the plan needs, the facts the result stores,
 * and its written pictures. PlanInputs comes first, and MakePlan plans from the inputs it fills.
 * The plan then drives ResultFacts and WriteEdit, which read the same shows again through
 * OpenFrames.
 */
#include "edit/edit.h"

#include <algorithm>
#include <memory>

#include "edit/frames.h"

namespace edit {

bool PlanInputs(const std::vector<ShowInput>& shows, std::optional<int64_t> speed, bool segments, const Cut& cut,
                std::vector<Input>* inputs, std::string* name, std::string* why) {
  // Every input starts from a default Input, so nothing is left over from an earlier call on the
  // same vector.
  inputs->assign(shows.size(), Input{});
  bool stored = false, unstored = false;
  for (size_t i = 0; i < shows.size(); ++i) {
    const ShowInput& s = shows[i];
    // As a segment, a show with no whole frame is still planned, adding nothing to the joined
    // frames.
    if (s.frames == 0 && !segments) {
      *name = s.name;
      *why = "holds no whole frame; nothing written";
      return false;
    }
    Input& in = (*inputs)[i];
    in.frames = s.frames;
    if (s.facts.pace_ms) {
      in.pace_ms = *s.facts.pace_ms;
      stored = true;
      // a sound goes with the pace it was made for
      in.sound = s.sound != nullptr;
    } else {
      in.pace_ms = speed;
      unstored = true;
    }
    in.parts.assign(s.facts.parts.begin(), s.facts.parts.end());
  }
  // a show without a pace has frames but no time
  if (speed) return true;
  for (const ShowInput& s : shows) {
    if (s.facts.pace_ms) continue;
    *name = s.name;
    if (stored && unstored) {
      *why = "stores no pace, and the shows joined to it do: give it one with --speed MS";
      return false;
    }
    if (cut.from || cut.to) {
      *why = "stores no pace, so its frames have no time: cut it with --frames, or give --speed MS";
      return false;
    }
  }
  return true;
}

facts::ShowFacts ResultFacts(const std::vector<ShowInput>& shows, const Plan& plan) {
  facts::ShowFacts facts;
  if (plan.pace_ms) facts.pace_ms = static_cast<uint32_t>(*plan.pace_ms);
  size_t first_input = shows.size();
  // The lowest input index among the steps, not the first step's: a reversed cut of shows 0 and 1
  // still takes show 0's source. With no steps the source is left unset.
  for (const Step& step : plan.steps) first_input = std::min(first_input, step.input);
  if (first_input < shows.size()) facts.source = shows[first_input].facts.source;
  facts.parts = plan.parts;
  return facts;
}

bool WriteEdit(const std::vector<ShowInput>& shows, bool segments, const Plan& plan, const facts::ShowFacts& facts,
               int handle, const std::function<void(int64_t)>& progress, std::string* why) {
  const std::array<uint8_t, show::kPaletteBytes> look = FreshLook();
  std::unique_ptr<FrameSource> source = OpenFrames(shows, segments, why);
  if (!source) return false;
  return WriteFrames(*source, plan, look, handle, facts::Block(facts), progress, why);
}

}  // namespace edit
