// The frame decoder on any bytes: every frame of the data is decoded as the
// player walks it, and nothing is read beyond the data or stored beyond the screen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/pc/pc.h"
#include "platform/pc/test_switches.h"
#include "player/celshowa.h"

namespace {

constexpr uint8_t kGuard = 0xA5;

// The decoder waits for each retrace; the fuzzer must not. A PC of its own,
// with no device, in a folder of its own.
char g_dir[] = "/tmp/fuzz-frame-XXXXXX";

bool Setup() {
  if (!mkdtemp(g_dir)) std::abort();
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
  });
  const char* dir = g_dir;
  setenv("XDG_RUNTIME_DIR", dir, 1);
  pc::SetDeviceAutostart(false);
  pc::SetEndlessRetrace(true);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  (void)ready;
  uint8_t* vram = pc::Linear(pc::kDisplayMemory, 0x10000);
  std::memset(vram + pc::kScreenBytes, kGuard, 0x10000 - pc::kScreenBytes);
  // an exact copy, so that any read past its end is caught
  std::vector<uint8_t> loaded(data, data + size);
  size_t at = 0;
  for (int frames = 0; frames < 4; ++frames) {
    const int32_t r = AnimateFrame(loaded.data() + at, loaded.size() - at);
    if (r < 0) break;
    if (r == 0 || 2 * static_cast<size_t>(r) > loaded.size() - at) std::abort();  // the frame must lie in the data
    at += 2 * static_cast<size_t>(r);
  }
  for (size_t i = pc::kScreenBytes; i < 0x10000; ++i) {
    if (vram[i] != kGuard) std::abort();  // stored beyond the screen
  }
  return 0;
}
