#include "platform/display/recorder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/dos/console.h"
#include "platform/dos/output_file.h"

namespace display {
namespace {
constexpr const char* kIndexName = "index.tsv";
constexpr const char* kPartSuffix = ".part";

bool WriteAll(int fd, const char* data, size_t size, int* error) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = n < 0 ? errno : ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The names the recorder writes: index.tsv, NNNNNN.ppm and their temporary names.
bool OursToWrite(const std::string& name) {
  if (name == kIndexName) return true;
  std::string base = name;
  if (base.size() > std::strlen(kPartSuffix) && base.ends_with(kPartSuffix)) {
    base.resize(base.size() - std::strlen(kPartSuffix));
    if (!base.empty() && base[0] == '.') base.erase(0, 1);
  }
  return base.ends_with(".ppm") && base.find_first_not_of("0123456789") == base.size() - 4;
}
}  // namespace

bool Recorder::Open(const std::string& folder, std::string* why) {
  const std::string shown = dos::Printable(folder);
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    *why = "cannot make the recording folder " + shown + ": " + std::strerror(errno);
    return false;
  }
  folder_ = folder;
  dir_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_ < 0) {
    *why = "cannot open the recording folder " + shown + ": " + std::strerror(errno);
    return false;
  }
  // a link among the names we write would send a picture or the index elsewhere
  int scan = dup(dir_);
  DIR* d = scan >= 0 ? fdopendir(scan) : nullptr;
  if (!d) {
    if (scan >= 0) close(scan);
    *why = "cannot read the recording folder " + shown + ": " + std::strerror(errno);
    return false;
  }
  while (dirent* e = readdir(d)) {
    struct stat st;
    if (!OursToWrite(e->d_name) || fstatat(dir_, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      *why = "the recording folder holds a link where a recording goes: " + dos::Printable(folder + "/" + e->d_name) +
             "; refused";
      closedir(d);
      return false;
    }
  }
  closedir(d);
  index_ = openat(dir_, kIndexName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  struct stat st;
  if (index_ < 0 || fstat(index_, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = "cannot write " + dos::Printable(folder + "/" + kIndexName) + ": " +
           (index_ < 0 ? std::strerror(errno) : "not a regular file");
    return false;
  }
  return true;
}

Recorder::~Recorder() {
  Close();
  if (dir_ >= 0) close(dir_);
}

bool Recorder::Close() {
  if (index_ >= 0) {
    if (close(index_) != 0 && !failed_) Fail("cannot write", kIndexName, errno);
    index_ = -1;
  }
  return !failed_;
}

void Recorder::Fail(const std::string& what, const std::string& name, int error) {
  Fail(what, name, std::string(std::strerror(error)));
}

void Recorder::Fail(const std::string& what, const std::string& name, const std::string& why) {
  if (failed_) return;
  failed_ = true;
  std::fprintf(stderr, "celdisplay: %s %s (%s); the recording stops here\n", what.c_str(),
               dos::Printable(folder_ + "/" + name).c_str(), why.c_str());
}

bool Recorder::WritePicture(const std::string& name, const std::vector<uint8_t>& bytes) {
  dos::OutputRules rules;
  rules.replace = true;   // a picture of an earlier recording in the same folder
  rules.devices = false;  // a picture is a file
  dos::OutputFile file;
  std::string why;
  if (!file.OpenIn(dir_, name, rules, &why)) {
    Fail("cannot create", name, why);
    return false;
  }
  if (!file.Write(bytes.data(), bytes.size())) {
    Fail("cannot write", name, std::strerror(errno == 0 ? ENOSPC : errno));
    return false;
  }
  if (!file.Commit(&why)) {
    Fail(file.WriteFailed() ? "cannot write" : "cannot rename to", name, why);
    return false;
  }
  return true;
}

bool Recorder::WriteIndexLine(const std::string& line) {
  int error = 0;
  if (!WriteAll(index_, line.data(), line.size(), &error)) {
    // no line in part: the index ends with the last whole one
    (void)!ftruncate(index_, index_size_);
    Fail("cannot write", kIndexName, error);
    return false;
  }
  index_size_ += static_cast<off_t>(line.size());
  return true;
}

bool Recorder::Record(const Frame& frame, double ms) {
  if (failed_ || index_ < 0) return false;
  ++sequence_;
  char name[32] = "-";
  if (frame.mode == 0x13) {
    std::snprintf(name, sizeof name, "%06u.ppm", sequence_);
    char header[32];
    const int length = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", pc::kScreenWidth, pc::kScreenHeight);
    std::vector<uint8_t> bytes(header, header + length);
    const size_t start = bytes.size();
    bytes.resize(start + pc::kScreenBytes * PixelBytes(PixelFormat::kRgb24));
    FramePixels(frame, PixelFormat::kRgb24, bytes.data() + start);
    if (!WritePicture(name, bytes)) return false;
  }
  char line[96];
  std::snprintf(line, sizeof line, "%u\t%.3f\t%02x\t%s\n", sequence_, ms, frame.mode, name);
  return WriteIndexLine(line);
}

}  // namespace display
