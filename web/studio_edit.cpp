// The studio's trim and reverse: celedit's own edit (its plan, and the
// pictures read by the player's decoder and written again by the show
// library's writer) on the show the page holds, so that the page saves the
// bytes that `celedit --from F --to T [--reverse] IN.ANM OUT.ANM` writes of
// a show without sound. The page cannot encode the sound again: a show with
// sound is saved without it, as `celedit --no-sound` writes it.
#include <emscripten.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "edit/edit.h"
#include "edit/plan.h"
#include "edit/shows.h"

namespace {

std::string EditMessage;  // why the last edit was not made

int Refuse(const std::string& why) {
  EditMessage = why;
  return 1;
}

}  // namespace

extern "C" {

// Edits the show at path in into a new file at path out: the frames that
// start from `from` seconds on and before `to` (a negative value: from the
// start, to the end), backwards when reverse is nonzero; the sound is left
// out. 0, or 1 with the reason in studio_edit_message.
EMSCRIPTEN_KEEPALIVE int studio_edit(const char* in, const char* out, double from, double to, int reverse) {
  EditMessage.clear();
  edit::Cut cut;
  if (std::isfinite(from) && from >= 0) cut.from = from;
  if (std::isfinite(to) && to >= 0) cut.to = to;
  if (cut.from && cut.to && *cut.to <= *cut.from) return Refuse("the end must come after the start");
  cut.order = reverse ? edit::Order::kReverse : edit::Order::kForward;
  cut.sound = false;
  std::vector<edit::ShowInput> shows(1);
  std::string why, name;
  if (!edit::LookAt(in, &shows[0], &why)) return Refuse(why);
  if (!shows[0].damage.empty()) return Refuse("the show is damaged " + shows[0].damage);
  std::vector<edit::Input> inputs;
  edit::Plan plan;
  if (!edit::PlanInputs(shows, std::nullopt, false, cut, &inputs, &name, &why) ||
      !edit::MakePlan(inputs, cut, &plan, &why))
    return Refuse(why);
  const int handle = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (handle < 0) return Refuse("the edited show could not be written");
  const bool written = edit::WriteEdit(
      shows, false, plan, edit::ResultFacts(shows, plan), handle, [](int64_t) {}, &why);
  if (close(handle) != 0 && written) return Refuse("the edited show could not be written");
  return written ? 0 : Refuse(why);
}

EMSCRIPTEN_KEEPALIVE const char* studio_edit_message() { return EditMessage.c_str(); }

}  // extern "C"
