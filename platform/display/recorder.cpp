/*
 * Writes a recording into one folder. Open checks and prepares the folder and truncates the index.
 * Each Record call may write a numbered PPM through io::OutputFile and then appends one index
 * line. RecordSound appends PCM to sound.wav, filling gaps with silence and rewriting the header
 * after each chunk. Every failed write goes through Fail, which reports once on standard error and
 * sets failed_; after that, Record and RecordSound return false. Close releases the index and
 * sound descriptors and reports whether anything failed, while the folder descriptor is closed
 * only by the destructor.
 */
#include "platform/display/recorder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/dos/console.h"
#include "io/output_file.h"
#include "show/facts.h"

namespace display {
namespace {
constexpr const char* kIndexName = "index.tsv";
constexpr const char* kSoundName = "sound.wav";
constexpr int kWavRate = facts::kSoundRate;
constexpr int kWavChannels = 2;
constexpr size_t kWavHeader = 44;
constexpr const char* kPartSuffix = ".part";

// Loops until every byte is written, advancing past short writes and retrying on EINTR. A write
// that returns zero would loop forever, so it is reported as ENOSPC.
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

// The names the recorder writes: index.tsv, sound.wav, NNNNNN.ppm and their temporary names.
bool OursToWrite(const std::string& name) {
  if (name == kIndexName || name == kSoundName) return true;
  std::string base = name;
  // Strips ".part" and then one leading dot, so ".000001.ppm.part" is checked as "000001.ppm".
  if (base.size() > std::strlen(kPartSuffix) && base.ends_with(kPartSuffix)) {
    base.resize(base.size() - std::strlen(kPartSuffix));
    if (!base.empty() && base[0] == '.') base.erase(0, 1);
  }
  // Accepts only digits before ".ppm". For "000001.ppm" the first non-digit is at 6, which equals
  // 10 - 4; for "x.ppm" it is at 0, not 1.
  return base.ends_with(".ppm") && base.find_first_not_of("0123456789") == base.size() - 4;
}
}  // namespace

bool Recorder::Open(const std::string& folder, std::string* why) {
  const std::string shown = dos::Printable(folder);
  // An existing folder is accepted here; if the path exists but is not a directory, the
  // O_DIRECTORY open below fails.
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
  // fdopendir takes over the descriptor it is given, so it gets a duplicate. closedir then closes
  // only the duplicate, and dir_ stays open for the later *at calls.
  DIR* d = scan >= 0 ? fdopendir(scan) : nullptr;
  if (!d) {
    if (scan >= 0) close(scan);
    *why = "cannot read the recording folder " + shown + ": " + std::strerror(errno);
    return false;
  }
  while (dirent* e = readdir(d)) {
    struct stat st;
    // Names the recorder never writes are skipped, and so are entries that vanish before fstatat.
    // AT_SYMLINK_NOFOLLOW makes fstatat look at the entry itself.
    if (!OursToWrite(e->d_name) || fstatat(dir_, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      *why = "the recording folder holds a link where a recording goes: " + dos::Printable(folder + "/" + e->d_name) +
             "; refused";
      closedir(d);
      return false;
    }
  }
  closedir(d);
  // a sound of an earlier recording in the folder is not this one's
  if (unlinkat(dir_, kSoundName, 0) != 0 && errno != ENOENT) {
    *why = "cannot remove " + dos::Printable(folder + "/" + kSoundName) + ": " + std::strerror(errno);
    return false;
  }
  // O_NOFOLLOW refuses a link made after the scan, and O_NONBLOCK keeps a FIFO from blocking the
  // open. The fstat below then rejects anything that is not a regular file.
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
  // Closing through Close means that a failing close of the index or sound is still reported.
  Close();
  if (dir_ >= 0) close(dir_);
}

bool Recorder::Close() {
  if (index_ >= 0) {
    // A close error counts as a write failure, because the data may not have reached the file.
    if (close(index_) != 0 && !failed_) Fail("cannot write", kIndexName, errno);
    index_ = -1;
  }
  if (sound_ >= 0) {
    if (close(sound_) != 0 && !failed_) Fail("cannot write", kSoundName, errno);
    sound_ = -1;
  }
  return !failed_;
}

void Recorder::Fail(const std::string& what, const std::string& name, int error) {
  Fail(what, name, std::string(std::strerror(error)));
}

void Recorder::Fail(const std::string& what, const std::string& name, const std::string& why) {
  // Only the first failure is printed; later ones return here silently.
  if (failed_) return;
  failed_ = true;
  std::fprintf(stderr, "celdisplay: %s %s (%s); the recording stops here\n", what.c_str(),
               dos::Printable(folder_ + "/" + name).c_str(), why.c_str());
}

bool Recorder::WritePicture(const std::string& name, const std::vector<uint8_t>& bytes) {
  io::OutputRules rules;
  rules.replace = true;   // a picture of an earlier recording in the same folder
  rules.devices = false;  // a picture is a file
  io::OutputFile file;
  std::string why;
  if (!file.OpenIn(dir_, name, rules, &why)) {
    Fail("cannot create", name, why);
    return false;
  }
  if (!file.Write(bytes.data(), bytes.size())) {
    // A failed write may leave errno at 0, and that case is reported as ENOSPC.
    Fail("cannot write", name, std::strerror(errno == 0 ? ENOSPC : errno));
    return false;
  }
  if (!file.Commit(&why)) {
    // WriteFailed tells apart a failure while writing the temporary file from a failure of the
    // final rename.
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

namespace {

void Le16(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}
void Le32(uint8_t* at, uint32_t v) {
  Le16(at, v & 0xFFFF);
  Le16(at + 2, v >> 16);
}

// The header of a WAV file of the given frames (the sizes saturate at 4 GiB).
void WavHeader(uint8_t* h, int64_t frames) {
  // There are four bytes per frame, so 48000 frames give 192000 data bytes and a RIFF size of
  // 192036. The cap keeps 36 + data32 inside 32 bits.
  const uint64_t data = static_cast<uint64_t>(frames) * kWavChannels * 2;
  const uint32_t data32 = data > 0xFFFFFFFFu - 36 ? 0xFFFFFFFFu - 36 : static_cast<uint32_t>(data);
  std::memcpy(h, "RIFF", 4);
  Le32(h + 4, 36 + data32);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  Le32(h + 16, 16);
  Le16(h + 20, 1);  // PCM
  Le16(h + 22, kWavChannels);
  Le32(h + 24, kWavRate);
  // The byte rate is rate × 4 and the block align is 4, matching the 16-bit stereo samples.
  Le32(h + 28, kWavRate * kWavChannels * 2);
  Le16(h + 32, kWavChannels * 2);
  Le16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  Le32(h + 40, data32);
}

}  // namespace

bool Recorder::OpenSound() {
  sound_ = openat(dir_, kSoundName, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  struct stat st;
  if (sound_ < 0 || fstat(sound_, &st) != 0 || !S_ISREG(st.st_mode)) {
    Fail("cannot write", kSoundName, sound_ < 0 ? std::strerror(errno) : std::string("not a regular file"));
    return false;
  }
  uint8_t header[kWavHeader];
  // A header for zero frames makes the file valid before any sample arrives.
  WavHeader(header, 0);
  return WriteSound(header, sizeof header);
}

bool Recorder::WriteSound(const void* bytes, size_t size) {
  int error = 0;
  if (!WriteAll(sound_, static_cast<const char*>(bytes), size, &error)) {
    Fail("cannot write", kSoundName, error);
    return false;
  }
  return true;
}

bool Recorder::RecordSound(int64_t at, const int16_t* samples, int frames) {
  if (failed_ || dir_ < 0) return false;
  if (sound_ < 0 && !OpenSound()) return false;
  // silence up to it; what overlaps the sound written already is left out
  static const int16_t kSilence[kWavRate / 10 * kWavChannels] = {};
  while (sound_frames_ < at) {
    // Silence goes out in chunks of at most a tenth of a second. For example, a gap of 10000
    // frames at 48 kHz is written as 4800, 4800 and 400.
    const int64_t n = std::min<int64_t>(at - sound_frames_, kWavRate / 10);
    if (!WriteSound(kSilence, static_cast<size_t>(n) * kWavChannels * 2)) return false;
    sound_frames_ += n;
  }
  // Frames before sound_frames_ were already written and are dropped. With sound_frames_ 1000, at
  // 900 and 256 frames, skip is 100 and 156 frames are appended. If the whole chunk lies before
  // sound_frames_, nothing is written.
  const int64_t skip = std::min<int64_t>(sound_frames_ - at, frames);
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(frames - skip) * kWavChannels * 2);
  for (int64_t i = skip * kWavChannels; i < int64_t{frames} * kWavChannels; ++i) {
    // Each sample is written as little-endian bytes whatever the host's byte order.
    const uint16_t v = static_cast<uint16_t>(samples[i]);
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  if (!WriteSound(bytes.data(), bytes.size())) return false;
  sound_frames_ += frames - skip;
  // the sizes said at once, so that a device that is killed leaves a file that plays
  uint8_t header[kWavHeader];
  WavHeader(header, sound_frames_);
  // pwrite leaves the file offset at the end, so the next append still goes after the last sample.
  if (pwrite(sound_, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
    Fail("cannot write", kSoundName, errno);
    return false;
  }
  return true;
}

bool Recorder::Record(const Frame& frame, double ms) {
  if (failed_ || index_ < 0) return false;
  // The number advances for every screen, text ones included. Index numbers stay consecutive,
  // while PPM numbers skip the text screens.
  ++sequence_;
  char name[32] = "-";
  // Only mode 0x13 gets a picture; any other mode gets an index line naming "-".
  if (frame.mode == 0x13) {
    std::snprintf(name, sizeof name, "%06u.ppm", sequence_);
    char header[32];
    const int length = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", pc::kScreenWidth, pc::kScreenHeight);
    std::vector<uint8_t> bytes(header, header + length);
    const size_t start = bytes.size();
    bytes.resize(start + pc::kScreenBytes * PixelBytes(PixelFormat::kRgb24));
    FramePixels(frame, PixelFormat::kRgb24, bytes.data() + start);
    // Returning before the index line keeps the index from naming a picture that was not written
    // whole.
    if (!WritePicture(name, bytes)) return false;
  }
  char line[96];
  // For example, sequence 7 at 1234.5 ms in mode 0x13 gives "7\t1234.500\t13\t000007.ppm\n".
  std::snprintf(line, sizeof line, "%u\t%.3f\t%02x\t%s\n", sequence_, ms, frame.mode, name);
  return WriteIndexLine(line);
}

}  // namespace display
