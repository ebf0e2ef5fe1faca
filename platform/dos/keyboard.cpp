#include "platform/dos/keyboard.h"

namespace dos {
namespace {
const KeyboardController* g_controller = nullptr;
// The second half of an extended key, handed out by the next getch.
int g_pending = -1;
}  // namespace

void SetKeyboardController(const KeyboardController* controller) { g_controller = controller; }

int kbhit() {
  if (g_pending >= 0) return 1;
  return g_controller && g_controller->waiting() ? 1 : 0;
}

int getch() {
  if (g_pending >= 0) {
    int v = g_pending;
    g_pending = -1;
    return v;
  }
  if (!g_controller) return 27;  // no keyboard at all: nothing will ever come, so let the program end
  for (;;) {
    uint8_t scan = 0, ch = 0;
    if (g_controller->take(&scan, &ch)) {
      if (ch == 0) {
        g_pending = scan;
        return 0;
      }
      return ch;
    }
    g_controller->wait(1000);
  }
}

}  // namespace dos
