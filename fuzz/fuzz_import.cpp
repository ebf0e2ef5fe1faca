// celimport's pipeline on any bytes: the bytes are a file in memory (a memfd,
// read through its /proc path as any input is), planned as celimport plans a
// show (the format's whitelist, the lists refused, the scan's timeline, the
// limits), then every show frame decoded, fitted onto the screen in one of
// the three ways, in grey or in colour as a colour show takes them. The limits
// are small (pixels, frames, seconds) so that each input takes milliseconds.
// Checked: a plan within its limits, and a show of exactly the frames planned,
// in order, whenever the frames could be read.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "import/celimport.h"
#include "import/picture.h"
#include "show/timing.h"

namespace {

constexpr int64_t kMaxFrames = 6;
constexpr double kMaxSeconds = 4;

char g_dir[] = "/tmp/fuzz-import-XXXXXX";
int g_memfd = -1;
std::string g_name;

bool Setup() {
  av_log_set_level(AV_LOG_QUIET);
  if (!mkdtemp(g_dir)) std::abort();
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
  });
  g_memfd = memfd_create("fuzz-import", MFD_CLOEXEC);
  if (g_memfd < 0) std::abort();
  // a name with a TGA's extension, so that a file no signature names is tried as one too
  g_name = std::string(g_dir) + "/input.tga";
  if (symlink(("/proc/self/fd/" + std::to_string(g_memfd)).c_str(), g_name.c_str()) != 0) std::abort();
  return true;
}

void Load(const uint8_t* data, size_t size) {
  if (ftruncate(g_memfd, 0) != 0) std::abort();
  for (size_t done = 0; done < size;) {
    const ssize_t n = pwrite(g_memfd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  (void)ready;
  Load(data, size);

  importer::Options options;
  options.maxPixels = int64_t{1} << 16;
  options.maxFrames = kMaxFrames;
  options.maxDuration = kMaxSeconds;
  // the way of fitting and the kind of screen from the length, so that each
  // input always runs the same way: grey, or red, green and blue (without
  // or with alpha, as a colour show scales its pictures; its palette has a
  // target of its own, since choosing one costs many times the rest of an
  // input and is the same code whatever the source was)
  options.mode = static_cast<fit::Mode>(size % 3);
  const importer::Pixels kind = size / 3 % 3 == 0   ? importer::Pixels::kLuma
                                : size / 3 % 3 == 1 ? importer::Pixels::kRgb
                                                    : importer::Pixels::kRgba;
  options.grey = kind == importer::Pixels::kRgb ? importer::Grey::kMax : importer::Grey::kLuma;

  importer::Plan plan;
  importer::Failure failure;
  if (!importer::MakePlan(options, {g_name}, &plan, &failure)) return 0;
  if (plan.frames < 1 || plan.frames > options.maxFrames || plan.periods < 1 || plan.periods > 65535) std::abort();
  if (!plan.stills &&
      static_cast<double>(plan.frames - 1) * plan.periods * show::kRetracePeriodMs / 1000.0 > kMaxSeconds)
    std::abort();

  int64_t next = 0;
  auto count = [&](int64_t k) {
    if (k != next++) std::abort();  // the frames in order, each once
  };
  static uint8_t cell[importer::kScreenPixels * 4];
  const bool shown = importer::ForEachFrame(
      plan, options, kind,
      [&](int64_t k, const uint8_t* screen) {
        count(k);
        // the whole screen is read, by a copy the sanitizer checks at once
        std::memcpy(cell, screen, static_cast<size_t>(importer::kScreenPixels) * static_cast<int>(kind));
        // a colour screen is opaque
        if (kind == importer::Pixels::kRgba)
          for (int i = 3; i < importer::kScreenPixels * 4; i += 4)
            if (cell[i] != 255) std::abort();
      },
      &failure);
  if (shown && next != plan.frames) std::abort();
  return 0;
}
