#include "io/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace io {
namespace {

// ---- removal on the signals that end a program
//
// What a signal must remove, where its handler can read it without taking a
// lock or allocating: a file (set < 0), or a hidden folder whose members are
// named 1 to count. A slot is written only with those signals blocked.
struct Slot {
  volatile sig_atomic_t used;
  int folder;
  int set;
  volatile sig_atomic_t count;
  char name[NAME_MAX + 1];
};
constexpr int kSlots = 8;
Slot g_slots[kSlots];
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// n in decimal, as a signal handler may make it.
void Number(long n, char* out) {
  char digits[24];
  int k = 0;
  do {
    digits[k++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (k > 0) *out++ = digits[--k];
  *out = '\0';
}

void RemoveSlot(const Slot& s) {
  if (s.set >= 0) {
    char member[24];
    for (long n = 1; n <= s.count; ++n) {
      Number(n, member);
      unlinkat(s.set, member, 0);
    }
    unlinkat(s.folder, s.name, AT_REMOVEDIR);
  } else {
    unlinkat(s.folder, s.name, 0);
  }
}

void RemoveAndEnd(int sig) {
  const int saved = errno;
  for (const Slot& s : g_slots) {
    if (s.used) RemoveSlot(s);
  }
  errno = saved;
  signal(sig, SIG_DFL);
  raise(sig);  // delivered as the handler returns: the program ends as it would have
}

class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigemptyset(&all);
    for (int sig : kEndingSignals) sigaddset(&all, sig);
    sigprocmask(SIG_BLOCK, &all, &old_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

// Installed at every registration, so that a handler that the program set
// meanwhile (or a default put back) does not leave a file behind.
void InstallHandlers() {
  struct sigaction action {};
  action.sa_handler = RemoveAndEnd;
  sigemptyset(&action.sa_mask);
  for (int sig : kEndingSignals) sigaddset(&action.sa_mask, sig);
  for (int sig : kEndingSignals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0) continue;
    // a signal the program chose to ignore (a closed pipe, to see EPIPE) stays
    // ignored, and one it handles itself stays its own
    if (old.sa_handler == SIG_IGN || old.sa_handler == RemoveAndEnd) continue;
    if (old.sa_handler != SIG_DFL) continue;
    sigaction(sig, &action, nullptr);
  }
}

// A slot for what to remove; -1 when all are taken (the file is then still
// removed on every way out but a signal).
int Register(int folder, const std::string& name, int set) {
  if (name.size() > NAME_MAX) return -1;
  SignalsHeld held;
  InstallHandlers();
  for (int i = 0; i < kSlots; ++i) {
    Slot& s = g_slots[i];
    if (s.used) continue;
    s.folder = folder;
    s.set = set;
    s.count = 0;
    std::memcpy(s.name, name.c_str(), name.size() + 1);
    s.used = 1;
    return i;
  }
  return -1;
}

void SetCount(int slot, long count) {
  if (slot < 0) return;
  SignalsHeld held;
  g_slots[slot].count = static_cast<sig_atomic_t>(count);
}

void Release(int* slot) {
  if (*slot < 0) return;
  SignalsHeld held;
  g_slots[*slot].used = 0;
  *slot = -1;
}

// ---- names

const char kHiddenPrefix[] = ".cel";
constexpr size_t kHiddenLetters = 6;
const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// A hidden name of 10 bytes, short enough beside any name the folder can hold.
std::string HiddenName() {
  unsigned char random[kHiddenLetters] = {};
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    // no entropy to be had: the process id and a counter still make names that O_EXCL checks
    static unsigned counter = 0;
    const unsigned v = static_cast<unsigned>(getpid()) * 2654435761u + counter++;
    for (size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(v >> (5 * i));
  }
  std::string name = kHiddenPrefix;
  for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
  return name;
}

// Whether name is one that HiddenName makes.
bool IsHiddenName(const char* name) {
  const size_t prefix = sizeof kHiddenPrefix - 1;
  if (std::strncmp(name, kHiddenPrefix, prefix) != 0 || std::strlen(name) != prefix + kHiddenLetters) return false;
  for (size_t i = prefix; i < prefix + kHiddenLetters; ++i) {
    if (!std::strchr(kLetters, name[i])) return false;
  }
  return true;
}

// ---- the lock of a temporary, and the leftovers of runs that were killed
//
// A temporary (a file, or the hidden folder of a set) is locked with flock on
// a descriptor of its own from its making until it is renamed or removed. The
// lock goes with the process however it ends, SIGKILL included, so a
// temporary that nobody holds is the leftover of a run that can no longer
// remove it, whatever its age. Each run that writes in a folder removes such
// leftovers there first.

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Takes the lock of the temporary just made under name, open on fd. False when
// another run took it first, as a leftover, in the moment between its making
// and the lock (that run removes it; another name is to be tried). A file
// system that has no locks leaves the temporary unlocked, and then no run can
// take it for a leftover either.
bool Hold(int folder, const char* name, int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
  struct stat opened, named;
  return fstat(fd, &opened) == 0 && fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         SameFile(opened, named);
}

// Opens what stands under name in folder to be looked at, never through a link
// and never a device (which an open alone may wake): the regular file or the
// folder that the look at the name found, still the same once opened.
int OpenLeftover(int folder, const char* name, struct stat* st) {
  struct stat named;
  if (fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (!S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode)) return -1;
  const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (S_ISDIR(named.st_mode) ? O_DIRECTORY : 0);
  int fd = openat(folder, name, O_RDONLY | flags);
  // a file whose earlier permission bits let its owner write it, not read it
  if (fd < 0 && errno == EACCES && S_ISREG(named.st_mode)) fd = openat(folder, name, O_WRONLY | flags);
  if (fd < 0) return -1;
  if (fstat(fd, st) != 0 || !SameFile(*st, named)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Removes the temporary under name when it is a leftover: a regular file or a
// folder of ours (owned by this user) that no run holds, still under its name
// once locked. A folder's members go first: only what is in it, never what a
// link in it leads to, and no folder in it (the set's members are files).
void RemoveLeftover(int folder, const char* name) {
  struct stat st;
  const int fd = OpenLeftover(folder, name, &st);
  if (fd < 0) return;
  struct stat named;
  if (st.st_uid != geteuid() || flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(st, named)) {
    close(fd);
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    const int list = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (DIR* members = list >= 0 ? fdopendir(list) : nullptr) {
      while (const dirent* e = readdir(members)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) unlinkat(fd, e->d_name, 0);
      }
      closedir(members);
    } else if (list >= 0) {
      close(list);
    }
    unlinkat(folder, name, AT_REMOVEDIR);
  } else {
    unlinkat(folder, name, 0);
  }
  close(fd);  // the lock goes last
}

// Removes the leftovers among the names of folder. A folder that may be
// written but not read shows none.
void RemoveLeftovers(int folder) {
  const int list = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list < 0) return;
  DIR* dir = fdopendir(list);
  if (!dir) {
    close(list);
    return;
  }
  std::vector<std::string> found;
  while (const dirent* e = readdir(dir)) {
    if (IsHiddenName(e->d_name)) found.push_back(e->d_name);
  }
  closedir(dir);
  for (const std::string& name : found) RemoveLeftover(folder, name.c_str());
}

// Tries new hidden names until one is free and held; make is openat or mkdirat
// with its flags (and the lock taken), and returns false with errno set on
// failure (EEXIST: try another name).
template <typename Make>
bool MakeHidden(Make make, std::string* name) {
  for (int tries = 0; tries < 64; ++tries) {
    *name = HiddenName();
    if (make(name->c_str())) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The folder of a path (opened to be worked in by name) and the name in it.
int OpenFolderOf(const std::string& path, std::string* base) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  *base = slash == std::string::npos ? path : path.substr(slash + 1);
  return open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Puts from in place of to; without leave to replace, a name that appeared
// meanwhile is kept.
int PutInPlace(int from_folder, const char* from, int to_folder, const char* to, bool replace) {
  if (replace) return renameat(from_folder, from, to_folder, to);
#ifdef RENAME_NOREPLACE
  if (renameat2(from_folder, from, to_folder, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  // a file system that can't refuse a rename: a link can't be made over a name either
  if (linkat(from_folder, from, to_folder, to, 0) != 0) return -1;
  unlinkat(from_folder, from, 0);
  return 0;
}

const char kExistsText[] = "exists (give -y to overwrite it)";
const char kLinkText[] = "is a symbolic link; not written through";
const char kNotAFileText[] = "exists and is not a regular file";

}  // namespace

// ---- one file

OutputFile::~OutputFile() {
  Abandon();
  if (folder_ >= 0) close(folder_);
}

bool OutputFile::Refuse(OutputRefusal refusal, const std::string& text, std::string* why) {
  refusal_ = refusal;
  *why = text;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  return false;
}

bool OutputFile::Open(const std::string& path, const OutputRules& rules, std::string* why) {
  std::string base;
  const int folder = OpenFolderOf(path, &base);
  if (folder < 0) return Refuse(OutputRefusal::kSystem, std::strerror(errno), why);
  const bool ok = OpenIn(folder, base, rules, why);
  close(folder);
  return ok;
}

bool OutputFile::OpenIn(int folder, const std::string& name, const OutputRules& rules, std::string* why) {
  Abandon();
  if (folder_ >= 0) close(folder_);
  folder_ = fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (folder_ < 0) return Refuse(OutputRefusal::kSystem, std::strerror(errno), why);
  name_ = name;
  replace_ = rules.replace;
  device_ = false;
  refusal_ = OutputRefusal::kNone;
  if (name.empty() || name.find('/') != std::string::npos) return Refuse(OutputRefusal::kNotAFile, kNotAFileText, why);
  mode_t mode = NewFileMode();
  struct stat st;
  if (fstatat(folder_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    const bool link = S_ISLNK(st.st_mode);
    struct stat target;
    if (link && !(rules.devices && fstatat(folder_, name.c_str(), &target, 0) == 0 &&
                  (S_ISCHR(target.st_mode) || S_ISFIFO(target.st_mode)))) {
      return Refuse(OutputRefusal::kLink, kLinkText, why);
    }
    if (link || S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
      if (!rules.devices) return Refuse(OutputRefusal::kNotAFile, kNotAFileText, why);
      // Written through as it is, nothing to rename. The name may have changed
      // since the look: what counts is what was opened (neither created nor
      // truncated here), and a name that was no link must not have become one.
      fd_ = openat(folder_, name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (link ? 0 : O_NOFOLLOW));
      if (fd_ < 0) {
        if (errno == ELOOP) return Refuse(OutputRefusal::kLink, kLinkText, why);
        return Refuse(OutputRefusal::kSystem, std::strerror(errno), why);
      }
      struct stat opened;
      if (fstat(fd_, &opened) != 0 || !(S_ISCHR(opened.st_mode) || S_ISFIFO(opened.st_mode))) {
        return Refuse(link ? OutputRefusal::kLink : OutputRefusal::kNotAFile,
                      link ? kLinkText : kNotAFileText, why);
      }
      device_ = true;
      return true;
    }
    if (!S_ISREG(st.st_mode)) return Refuse(OutputRefusal::kNotAFile, kNotAFileText, why);
    if (!rules.replace) return Refuse(OutputRefusal::kExists, kExistsText, why);
    if (rules.may_replace || rules.only_writable) {
      const int look = openat(folder_, name.c_str(),
                              (rules.only_writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (look < 0) {
        if (errno == ELOOP) return Refuse(OutputRefusal::kLink, kLinkText, why);
        return Refuse(OutputRefusal::kSystem, std::strerror(errno), why);
      }
      struct stat opened;
      const bool regular = fstat(look, &opened) == 0 && S_ISREG(opened.st_mode);
      const bool may = regular && (!rules.may_replace || rules.may_replace(look));
      close(look);
      if (!regular) return Refuse(OutputRefusal::kNotAFile, kNotAFileText, why);
      if (!may) return Refuse(OutputRefusal::kContents, "is not a file this program replaces", why);
    }
    // the earlier file's permission bits: a private file stays private
    mode = st.st_mode & 0777;
  } else if (errno != ENOENT) {
    return Refuse(OutputRefusal::kSystem, std::strerror(errno), why);
  }
  RemoveLeftovers(folder_);
  // no ending signal between the temporary's making and its registration
  SignalsHeld held;
  const bool made = MakeHidden(
      [&](const char* hidden) {
        // open for reading too: a writer may read back what it wrote (a
        // video's index moved before its pictures at the end)
        fd_ = openat(folder_, hidden, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) return false;
        // the lock on a descriptor of its own, which outlives the closing of
        // fd_ (where a failed write shows) until the temporary is renamed
        lock_ = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
        if (lock_ >= 0 && Hold(folder_, hidden, lock_)) return true;
        const int error = lock_ < 0 ? errno : EEXIST;
        close(fd_);
        fd_ = -1;
        if (lock_ >= 0) close(lock_);
        lock_ = -1;
        errno = error;
        return false;
      },
      &temp_);
  if (!made) {
    temp_.clear();
    return Refuse(OutputRefusal::kSystem, std::strerror(errno), why);
  }
  slot_ = Register(folder_, temp_, -1);
  if (fchmod(fd_, mode) != 0) {
    const int error = errno;
    Abandon();
    return Refuse(OutputRefusal::kSystem, std::strerror(error), why);
  }
  return true;
}

bool OutputFile::Write(const void* data, size_t size) { return fd_ >= 0 && WriteAll(fd_, data, size); }

bool OutputFile::Commit(std::string* why) {
  if (fd_ < 0) {
    *why = "not open";
    return false;
  }
  // No fsync: the rename guards against a failed or killed run, which is the
  // point here; waiting for the disk would cost more than the run.
  const int fd = fd_;
  fd_ = -1;
  // a write that the file system only refuses when the file is closed is still a failed write
  write_failed_ = close(fd) != 0;
  if (write_failed_) {
    *why = std::strerror(errno);
    Abandon();
    return false;
  }
  if (device_) return true;
  if (PutInPlace(folder_, temp_.c_str(), folder_, name_.c_str(), replace_) != 0) {
    *why = errno == EEXIST ? kExistsText : std::strerror(errno);
    Abandon();
    return false;
  }
  Release(&slot_);
  temp_.clear();
  close(lock_);
  lock_ = -1;
  return true;
}

void OutputFile::Abandon() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_.empty()) unlinkat(folder_, temp_.c_str(), 0);
  temp_.clear();
  Release(&slot_);
  if (lock_ >= 0) close(lock_);
  lock_ = -1;
}

// ---- a set of numbered files

OutputSet::OutputSet(std::function<std::string(long)> name_of, OutputRules rules)
    : name_of_(std::move(name_of)), rules_(std::move(rules)) {}

OutputSet::~OutputSet() {
  Remove();
  if (folder_ >= 0) close(folder_);
}

void OutputSet::Remove() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (set_ >= 0) {
    char member[24];
    for (long n = 1; n <= count_; ++n) {
      Number(n, member);
      unlinkat(set_, member, 0);
    }
    unlinkat(folder_, set_name_.c_str(), AT_REMOVEDIR);
    close(set_);
    set_ = -1;
  }
  Release(&slot_);
}

bool OutputSet::EndMember(std::string* why) {
  if (fd_ < 0) return true;
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  return true;
}

bool OutputSet::Next(std::string* why) {
  if (!EndMember(why)) return false;
  const long n = count_ + 1;
  std::string base;
  if (folder_ < 0) {
    folder_ = OpenFolderOf(name_of_(n), &base);
    if (folder_ < 0) {
      *why = std::strerror(errno);
      return false;
    }
    RemoveLeftovers(folder_);
    SignalsHeld held;  // no ending signal between the folder's making and its registration
    const bool made = MakeHidden(
        [&](const char* hidden) {
          if (mkdirat(folder_, hidden, 0700) != 0) return false;
          // open for reading, which its lock needs
          set_ = openat(folder_, hidden, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          if (set_ >= 0 && Hold(folder_, hidden, set_)) return true;
          // gone (or taken as a leftover) before it was held: the run that took it removes it
          if (set_ >= 0) close(set_);
          set_ = -1;
          errno = EEXIST;
          return false;
        },
        &set_name_);
    if (!made) {
      *why = std::strerror(errno);
      set_name_.clear();
      return false;
    }
    slot_ = Register(folder_, set_name_, set_);
  }
  const std::string name = name_of_(n);
  const size_t slash = name.rfind('/');
  base = slash == std::string::npos ? name : name.substr(slash + 1);
  const std::string first = name_of_(1);
  if (name.substr(0, slash == std::string::npos ? 0 : slash) !=
      first.substr(0, first.rfind('/') == std::string::npos ? 0 : first.rfind('/'))) {
    *why = "the numbered files must all go to one folder";
    return false;
  }
  mode_t mode = NewFileMode();
  struct stat st;
  if (fstatat(folder_, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) {
      *why = kLinkText;
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      *why = kNotAFileText;
      return false;
    }
    if (!rules_.replace) {
      *why = kExistsText;
      return false;
    }
    mode = st.st_mode & 0777;
  } else if (errno != ENOENT) {
    *why = std::strerror(errno);
    return false;
  }
  char member[24];
  Number(n, member);
  // counted before it exists, so that a signal in between removes it too
  count_ = n;
  SetCount(slot_, n);
  fd_ = openat(set_, member, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0 || fchmod(fd_, mode) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  modes_.push_back(mode);
  return true;
}

bool OutputSet::Write(const void* data, size_t size) { return fd_ >= 0 && WriteAll(fd_, data, size); }

bool OutputSet::Commit(std::string* why) {
  if (!EndMember(why)) return false;
  char member[24];
  for (long n = 1; n <= count_; ++n) {
    const std::string name = name_of_(n);
    const size_t slash = name.rfind('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    Number(n, member);
    if (PutInPlace(set_, member, folder_, base.c_str(), rules_.replace) != 0) {
      *why = errno == EEXIST ? kExistsText : std::strerror(errno);
      return false;
    }
  }
  // the members of an earlier, longer set would pass for the end of this one
  if (rules_.replace) {
    for (long n = count_ + 1;; ++n) {
      const std::string name = name_of_(n);
      const size_t slash = name.rfind('/');
      const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
      struct stat st;
      if (fstatat(folder_, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) break;
      if (unlinkat(folder_, base.c_str(), 0) != 0) break;
    }
  }
  count_ = 0;
  SetCount(slot_, 0);
  Remove();
  return true;
}

}  // namespace io
