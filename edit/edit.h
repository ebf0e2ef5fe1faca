// An edit from the inputs as the show reader reads them to the result's
// file: what the plan is told of each input, the facts the result stores
// (all but its sound), and its pictures written. celedit and the studio both
// edit through these, so that the same shows and cut give the same bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "edit/plan.h"
#include "edit/shows.h"
#include "show/facts.h"

namespace edit {

// What the plan needs of each input: its whole frames, its pace (its stored
// one, else speed), whether its sound goes with that pace, where its parts
// begin. False with why, and in *name the input it is about, when the inputs
// cannot be planned together: a show with no whole frame (but as a segment),
// or one that stores no pace where a pace is needed (joined to shows that
// store one, or cut by time) and speed gives none.
bool PlanInputs(const std::vector<ShowInput>& shows, std::optional<int64_t> speed, bool segments, const Cut& cut,
                std::vector<Input>* inputs, std::string* name, std::string* why);

// The facts of the result, but its sound: the plan's pace and parts, and the
// source that the first show with frames kept was made from.
facts::ShowFacts ResultFacts(const std::vector<ShowInput>& shows, const Plan& plan);

// The result's pictures, then its end record and the block of facts, to the
// file open on handle; progress as WriteFrames tells it. False with why.
bool WriteEdit(const std::vector<ShowInput>& shows, bool segments, const Plan& plan, const facts::ShowFacts& facts,
               int handle, const std::function<void(int64_t)>& progress, std::string* why);

}  // namespace edit
