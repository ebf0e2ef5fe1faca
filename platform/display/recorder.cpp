#include "platform/display/recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace display {
namespace {
constexpr int kWidth = 320, kHeight = 200;

bool WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return close(fd) == 0 && done == bytes.size();
}
}  // namespace

void RenderRgb(const Frame& frame, uint8_t* rgb) {
  for (int i = 0; i < kWidth * kHeight; ++i) {
    const uint8_t* e = frame.dac + 3 * frame.vram[i];
    rgb[3 * i] = Widen(e[0] & 0x3F);
    rgb[3 * i + 1] = Widen(e[1] & 0x3F);
    rgb[3 * i + 2] = Widen(e[2] & 0x3F);
  }
}

bool Recorder::Open(const std::string& folder, std::string* why) {
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    *why = "cannot make the recording folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  folder_ = folder;
  index_ = std::fopen((folder + "/index.tsv").c_str(), "w");
  if (!index_) {
    *why = "cannot write " + folder + "/index.tsv: " + std::strerror(errno);
    return false;
  }
  return true;
}

Recorder::~Recorder() {
  if (index_) std::fclose(index_);
}

bool Recorder::Record(const Frame& frame, double ms) {
  ++sequence_;
  char name[32] = "-";
  bool ok = true;
  if (frame.mode == 0x13) {
    std::snprintf(name, sizeof name, "%06u.ppm", sequence_);
    const char header[] = "P6\n320 200\n255\n";
    std::vector<uint8_t> bytes(header, header + sizeof header - 1);
    size_t start = bytes.size();
    bytes.resize(start + kWidth * kHeight * 3);
    RenderRgb(frame, bytes.data() + start);
    ok = WriteWhole(folder_ + "/" + name, bytes);
  }
  std::fprintf(index_, "%u\t%.3f\t%02x\t%s\n", sequence_, ms, frame.mode, name);
  std::fflush(index_);
  return ok;
}

}  // namespace display
