/*
 * Carries the show's sound from the program to the device in two parts: the state sits in the
 * shared block header under a serial counter, and the bytes sit in a file of a shared folder.
 * PublishSound makes the serial odd, stores the fields, then makes it even again. ReadSoundState
 * rereads until it sees the same even serial before and after. WriteSoundFile commits the file
 * through io::OutputFile. TakeSoundFile reads it whole only when it is a regular file of this user
 * within kMostSoundBytes, then removes it either way.
 */
#include "platform/shared/sound_link.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "io/output_file.h"

namespace pc {

void PublishSound(BlockHeader& h, const SoundState& state) {
  h.sound_serial.fetch_add(1, std::memory_order_acq_rel);  // odd: changing
  // The release fence keeps the field stores from being seen before the odd serial.
  std::atomic_thread_fence(std::memory_order_release);
  h.sound_id.store(state.id, std::memory_order_relaxed);
  h.sound_owner.store(state.owner, std::memory_order_relaxed);
  h.sound_start.store(state.start, std::memory_order_relaxed);
  h.sound_stop.store(state.stop, std::memory_order_relaxed);
  h.sound_waited.store(state.waited, std::memory_order_relaxed);
  // Released after every field, so a reader that acquires this even value sees the whole state.
  h.sound_serial.fetch_add(1, std::memory_order_release);
}

SoundState ReadSoundState(const BlockHeader& h) {
  // A writer is done in moments; one killed half way leaves the serial odd
  // for good, and what it left is taken as it is after a while.
  constexpr int kPatience = 1000;
  for (int tries = 0;; ++tries) {
    const uint32_t before = h.sound_serial.load(std::memory_order_acquire);
    SoundState s;
    s.id = h.sound_id.load(std::memory_order_relaxed);
    s.owner = h.sound_owner.load(std::memory_order_relaxed);
    s.start = h.sound_start.load(std::memory_order_relaxed);
    s.stop = h.sound_stop.load(std::memory_order_relaxed);
    s.waited = h.sound_waited.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    const uint32_t after = h.sound_serial.load(std::memory_order_relaxed);
    // With a writer killed at serial 7, each read sees 7 twice; after kPatience more tries the
    // fields are returned as they are.
    if (before == after && (before % 2 == 0 || tries >= kPatience)) return s;
    sched_yield();
  }
}

std::string SoundFileName(int pc_index, uint32_t id) {
  // For example, pc_index 2 and id 15 give "sound.2.15".
  return "sound." + std::to_string(pc_index) + "." + std::to_string(id);
}

bool WriteSoundFile(const Folder& folder, const std::string& name, const uint8_t* bytes, size_t size,
                    std::string* why) {
  io::OutputRules rules;
  rules.replace = true;   // one a program left behind
  rules.devices = false;  // a sound is a file
  io::OutputFile file;
  // On failure OpenIn has already filled why.
  if (!file.OpenIn(folder.fd, name, rules, why)) return false;
  if (!file.Write(bytes, size)) {
    *why = Reason("cannot write the sound");
    return false;
  }
  return file.Commit(why);
}

bool TakeSoundFile(const Folder& folder, const std::string& name, std::vector<uint8_t>* bytes, std::string* why) {
  // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a FIFO from blocking the open before
  // fstat rejects it.
  const int fd = openat(folder.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = Describe(Reason("cannot open the sound"), folder.path + "/" + name);
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_size >= 0 &&
            static_cast<uint64_t>(st.st_size) <= kMostSoundBytes;
  if (!ok) {
    *why = Describe("the sound is not a regular file of ours of at most 256 MiB", folder.path + "/" + name);
  } else {
    bytes->resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (ok && got < bytes->size()) {
      const ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
      if (n < 0 && errno == EINTR) continue;
      // A zero read means the file is shorter than fstat said, which fails like an error.
      if (n <= 0) {
        *why = Describe(Reason("cannot read the sound"), folder.path + "/" + name);
        ok = false;
      } else {
        got += static_cast<size_t>(n);
      }
    }
  }
  close(fd);
  // Removed on every path after a successful open, failures included, so the same name cannot be
  // taken twice.
  RemoveSoundFile(folder, name);
  return ok;
}

void RemoveSoundFile(const Folder& folder, const std::string& name) { unlinkat(folder.fd, name.c_str(), 0); }

}  // namespace pc
