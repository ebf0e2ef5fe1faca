/*
 * OpenWindow here never opens a window: it returns null and, when asked, says why.
 */
#include "platform/display/presenter.h"

namespace display {

std::unique_ptr<Presenter> OpenWindow(std::string* why_not) {
  if (why_not) *why_not = "no window in this build";
  return nullptr;
}

}  // namespace display
