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

// ---- the workshop: where a name is needed before the output is whole
//
// An output is written as an unnamed file (O_TMPFILE) where the file system
// makes one, and given its name only when it is whole: a run killed outright
// leaves nothing behind. What needs a name meanwhile (the members of a set,
// the file itself where the file system has no unnamed files, and for an
// instant a whole file on its way over an earlier one) lives in a workshop: a
// hidden folder that this run made (mkdir refuses a name that exists), private
// to its user, holding the members under numbers (1, 2, ...) and a marker
// file that says whose it is. The marker is the workshop's proof: no folder
// or file is ever removed for its name alone.

const char kWorkshopPrefix[] = ".celtools-";
constexpr size_t kWorkshopLetters = 12;
const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
const char kMarkerName[] = "made-by-celtools";
const char kMarkerMagic[] = "celtools workshop: an output in the making, named when whole\n";
constexpr size_t kMarkerMost = 256;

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

// Empties the workshop open on workshop (members 1 to count, then its marker)
// and removes it from folder; safe in a signal handler. A workshop that
// holds anything else stays.
void ClearWorkshop(int folder, const char* name, int workshop, long count) {
  char member[24];
  for (long n = 1; n <= count; ++n) {
    Number(n, member);
    unlinkat(workshop, member, 0);
  }
  unlinkat(workshop, kMarkerName, 0);
  unlinkat(folder, name, AT_REMOVEDIR);
}

// ---- removal on the signals that end a program
//
// What a signal must remove, where its handler can read it without taking a
// lock or allocating: a workshop whose members are named 1 to count. A slot is
// written only with those signals blocked.
struct Slot {
  volatile sig_atomic_t used;
  int folder;
  int workshop;
  volatile sig_atomic_t count;
  char name[NAME_MAX + 1];
};
constexpr int kSlots = 8;
Slot g_slots[kSlots];
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

void RemoveAndEnd(int sig) {
  const int saved = errno;
  for (const Slot& s : g_slots) {
    if (s.used) ClearWorkshop(s.folder, s.name, s.workshop, s.count);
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

// A slot for what to remove; -1 when all are taken (the workshop is then still
// removed on every way out but a signal).
int Register(int folder, const std::string& name, int workshop) {
  if (name.size() > NAME_MAX) return -1;
  SignalsHeld held;
  InstallHandlers();
  for (int i = 0; i < kSlots; ++i) {
    Slot& s = g_slots[i];
    if (s.used) continue;
    s.folder = folder;
    s.workshop = workshop;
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

// ---- making a workshop, and clearing those of runs that were killed
//
// A workshop is locked with flock on a descriptor of its own from its making
// until it is removed. The lock goes with the process however it ends,
// SIGKILL included, so a workshop that nobody holds is the leftover of a run
// that can no longer remove it, whatever its age. Each run that writes in a
// folder removes such leftovers there first: only folders of this user under
// the workshop's prefix that hold our marker for this user, and in them only
// the members and the marker.

std::string WorkshopName() {
  unsigned char random[kWorkshopLetters] = {};
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    // no entropy to be had: the process id and a counter still make names that mkdir checks
    static unsigned counter = 0;
    const unsigned v = static_cast<unsigned>(getpid()) * 2654435761u + counter++;
    for (size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(v >> (3 * i));
  }
  std::string name = kWorkshopPrefix;
  for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
  return name;
}

// The marker's words for this user; a run's own process id follows them.
std::string MarkerText() { return std::string(kMarkerMagic) + "uid " + std::to_string(geteuid()) + " pid "; }

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the workshop open on workshop holds our marker for this user: a
// regular file of ours, not a link, with our words.
bool HoldsOurMarker(int workshop) {
  const int fd = openat(workshop, kMarkerName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  char text[kMarkerMost];
  ssize_t got = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_size < ssize_t{kMarkerMost}) {
    do {
      got = pread(fd, text, sizeof text, 0);
    } while (got < 0 && errno == EINTR);
  }
  close(fd);
  const std::string expected = MarkerText();
  return got >= static_cast<ssize_t>(expected.size()) && std::memcmp(text, expected.data(), expected.size()) == 0;
}

// Writes the marker into a workshop just made.
bool Mark(int workshop) {
  const int fd = openat(workshop, kMarkerName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string text = MarkerText() + std::to_string(getpid()) + "\n";
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && ok;
}

// A name made only of digits: a member of a workshop.
bool IsMemberName(const char* name) {
  if (*name == '\0') return false;
  for (; *name; ++name) {
    if (*name < '0' || *name > '9') return false;
  }
  return true;
}

// Removes the workshop under name when it is a leftover: a folder owned by
// this user, not a link, that no run holds, still under its name once locked,
// with our marker in it. Its members go first, then the marker; whatever else
// it holds stays, and the folder with it.
void RemoveLeftover(int folder, const char* name) {
  struct stat named;
  if (fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(named.st_mode) || named.st_uid != geteuid()) {
    return;
  }
  const int fd = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st, again;
  if (fstat(fd, &st) != 0 || !SameFile(st, named) || st.st_uid != geteuid() || flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      fstatat(folder, name, &again, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(st, again) || !HoldsOurMarker(fd)) {
    close(fd);
    return;
  }
  std::vector<std::string> members;
  const int list = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (DIR* dir = list >= 0 ? fdopendir(list) : nullptr) {
    while (const dirent* e = readdir(dir)) {
      if (IsMemberName(e->d_name)) members.push_back(e->d_name);
    }
    closedir(dir);
  } else if (list >= 0) {
    close(list);
  }
  for (const std::string& member : members) unlinkat(fd, member.c_str(), 0);
  unlinkat(fd, kMarkerName, 0);
  unlinkat(folder, name, AT_REMOVEDIR);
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
  const size_t prefix = sizeof kWorkshopPrefix - 1;
  while (const dirent* e = readdir(dir)) {
    if (std::strncmp(e->d_name, kWorkshopPrefix, prefix) == 0) found.push_back(e->d_name);
  }
  closedir(dir);
  for (const std::string& name : found) RemoveLeftover(folder, name.c_str());
}

// Makes a workshop in folder, locked and marked; its descriptor (-1, errno
// set, on failure) and its name in *name. The lock is taken before the
// marker is written, so that no other run ever takes a workshop being made
// for a leftover; one without its marker yet is nobody's to remove.
int MakeWorkshop(int folder, std::string* name) {
  for (int tries = 0; tries < 64; ++tries) {
    *name = WorkshopName();
    if (mkdirat(folder, name->c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    const int fd = openat(folder, name->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened, named;
    // Another run looks at an unmarked workshop only for a moment: wait for
    // it. A file system without locks leaves it unlocked, and then no run can
    // take it for a leftover either.
    int locked;
    do {
      locked = fd >= 0 ? flock(fd, LOCK_EX) : -1;
    } while (locked != 0 && fd >= 0 && errno == EINTR);
    const bool same = fd >= 0 && fstat(fd, &opened) == 0 &&
                      fstatat(folder, name->c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(opened, named);
    if (same && Mark(fd)) return fd;
    const int error = errno;
    // what this run made is removed again; a folder that took its name meanwhile is not
    if (same) unlinkat(fd, kMarkerName, 0);
    if (same || fd < 0) unlinkat(folder, name->c_str(), AT_REMOVEDIR);
    if (fd >= 0) close(fd);
    errno = error;
    return -1;
  }
  return -1;
}

// ---- unnamed files

// Opens an unnamed file in folder, with a second descriptor in *keep that
// names it at the end (the first may be closed before, where a failed write
// shows). -1 with errno EOPNOTSUPP when this file system (or this machine,
// without /proc to name it through) has none.
int OpenUnnamed(int folder, int* keep) {
  // open for reading too: a writer may read back what it wrote (a video's
  // index moved before its pictures at the end)
  const int fd = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // the ways a file system or an older kernel says it has no unnamed files
    if (errno == EISDIR || errno == EINVAL) errno = EOPNOTSUPP;
    return -1;
  }
  *keep = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  const std::string path = "/proc/self/fd/" + std::to_string(*keep);
  struct stat opened, reached;
  if (*keep >= 0 && fstat(*keep, &opened) == 0 && stat(path.c_str(), &reached) == 0 && SameFile(opened, reached)) {
    return fd;
  }
  if (*keep >= 0) close(*keep);
  *keep = -1;
  close(fd);
  errno = EOPNOTSUPP;
  return -1;
}

// Gives the unnamed file open on keep the name `name` in folder; fails with
// EEXIST when the name is taken.
int Name(int keep, int folder, const char* name) {
  const std::string path = "/proc/self/fd/" + std::to_string(keep);
  if (linkat(AT_FDCWD, path.c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return -1;
  return linkat(keep, "", folder, name, AT_EMPTY_PATH);
}

// ---- the rest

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
// the one member of a single file's workshop
const char kFileMember[] = "1";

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
        return Refuse(link ? OutputRefusal::kLink : OutputRefusal::kNotAFile, link ? kLinkText : kNotAFileText, why);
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
  fd_ = OpenUnnamed(folder_, &keep_);
  if (fd_ < 0 && errno != EOPNOTSUPP) return Refuse(OutputRefusal::kSystem, std::strerror(errno), why);
  if (fd_ < 0) {
    // no unnamed files here: the file is written in a workshop of its own
    SignalsHeld held;  // no ending signal between the workshop's making and its registration
    workshop_ = MakeWorkshop(folder_, &workshop_name_);
    if (workshop_ < 0) return Refuse(OutputRefusal::kSystem, std::strerror(errno), why);
    slot_ = Register(folder_, workshop_name_, workshop_);
    // counted before it exists, so that a signal in between removes it too
    SetCount(slot_, 1);
    fd_ = openat(workshop_, kFileMember, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      const int error = errno;
      Abandon();
      return Refuse(OutputRefusal::kSystem, std::strerror(error), why);
    }
  }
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
  // No fsync: naming the file only when it is whole guards against a failed
  // or killed run, which is the point here; waiting for the disk would cost
  // more than the run.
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
  // no ending signal while the file is on its way to its name
  SignalsHeld held;
  int named = -1;
  if (keep_ >= 0) {
    named = Name(keep_, folder_, name_.c_str());
    if (named != 0 && errno == EEXIST && replace_) {
      // A name can't be linked over: the file is named in a workshop first,
      // and renamed from there over the earlier file in one step.
      workshop_ = MakeWorkshop(folder_, &workshop_name_);
      named = workshop_ >= 0 && Name(keep_, workshop_, kFileMember) == 0
                  ? PutInPlace(workshop_, kFileMember, folder_, name_.c_str(), true)
                  : -1;
    }
  } else {
    named = PutInPlace(workshop_, kFileMember, folder_, name_.c_str(), replace_);
  }
  if (named != 0) {
    *why = errno == EEXIST ? kExistsText : std::strerror(errno);
    Abandon();
    return false;
  }
  Abandon();  // the workshop, empty now, and the descriptor that named the file
  return true;
}

void OutputFile::Abandon() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (keep_ >= 0) close(keep_);  // an unnamed file goes with its last descriptor
  keep_ = -1;
  if (workshop_ >= 0) {
    ClearWorkshop(folder_, workshop_name_.c_str(), workshop_, 1);
    close(workshop_);  // the lock goes last
  }
  workshop_ = -1;
  workshop_name_.clear();
  Release(&slot_);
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
    ClearWorkshop(folder_, set_name_.c_str(), set_, count_);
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
    SignalsHeld held;  // no ending signal between the workshop's making and its registration
    set_ = MakeWorkshop(folder_, &set_name_);
    if (set_ < 0) {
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
