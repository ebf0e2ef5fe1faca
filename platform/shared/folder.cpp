// The private folder: which folder may hold the display block, and how it is
// made and opened so that nobody else can lead us into another.
#include "platform/shared/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos/console.h"

namespace pc {

std::string Describe(const std::string& what, const std::string& path) { return what + ": " + dos::Printable(path); }

std::string BlockName(int index) {
  return index == 0 ? std::string(kBlockName) : std::string(kBlockName) + "." + std::to_string(index);
}

std::string Reason(const char* what) { return std::string(what) + " (" + std::strerror(errno) + ")"; }

namespace {

// No one but root and we can change what a folder holds: owned by one of us,
// and writable by nobody else unless sticky (where others cannot move our entries).
bool Trusted(const struct stat& st) {
  const bool owner = st.st_uid == 0 || st.st_uid == geteuid();
  const bool shared = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
  return owner && !shared;
}

std::string WithoutLeadingSlashes(const std::string& s) {
  const size_t first = s.find_first_not_of('/');
  return first == std::string::npos ? "" : s.substr(first);
}

// Opens an absolute folder name component by component from the root, each
// folder on the way one that only root or we can change, so that nobody else
// can swap a part of the way while we walk it. A link on the way (/var/run) is
// followed only when it lies in such a folder. An O_PATH descriptor, or -1
// with the reason.
int OpenTrustedWay(const std::string& name, std::string* why) {
  constexpr int kMostLinks = 40;
  std::string rest = name;  // what is still to walk, relative to fd
  std::string walked = "/";
  int fd = -1;
  int links = 0;
  for (;;) {
    if (!rest.empty() && rest[0] == '/') {
      if (fd >= 0) close(fd);
      fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
      walked = "/";
      rest = WithoutLeadingSlashes(rest);
    }
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      *why = Describe(Reason("cannot open the folder"), walked);
      if (fd >= 0) close(fd);
      return -1;
    }
    if (!Trusted(st)) {
      *why = Describe("others can change the folder", walked);
      close(fd);
      return -1;
    }
    if (rest.empty()) return fd;
    size_t slash = rest.find('/');
    const std::string part = rest.substr(0, slash);
    rest = slash == std::string::npos ? "" : WithoutLeadingSlashes(rest.substr(slash));
    if (part == "." || part.empty()) continue;
    int next = openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && (errno == ELOOP || errno == ENOTDIR)) {
      // a link in a folder that nobody else can change: its target is as good as the way to it
      char target[PATH_MAX];
      ssize_t n = readlinkat(fd, part.c_str(), target, sizeof target - 1);
      if (n > 0 && ++links <= kMostLinks) {
        rest = std::string(target, static_cast<size_t>(n)) + (rest.empty() ? "" : "/" + rest);
        continue;
      }
      errno = n > 0 ? ELOOP : ENOTDIR;
    }
    if (walked.back() != '/') walked += "/";
    walked += part;
    close(fd);
    fd = next;
  }
}

// The folder that holds ours, and the name of ours in it.
int OpenParent(std::string* name, std::string* why) {
  const uid_t uid = geteuid();
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && xdg[0] == '/') {
    int fd = OpenTrustedWay(xdg, why);
    if (fd < 0) {
      *why = "XDG_RUNTIME_DIR is refused: " + *why;
      return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_uid != uid) {
      *why = Describe("XDG_RUNTIME_DIR is refused: it is not ours", xdg);
      close(fd);
      return -1;
    }
    *name = "celshow";
    return fd;
  }
  if (xdg) {
    static bool said = false;
    if (!said) {
      said = true;
      std::fprintf(stderr, "%s: XDG_RUNTIME_DIR (%s) is not an absolute path; /tmp is used instead\n",
                   program_invocation_short_name, dos::Printable(xdg).c_str());
    }
  }
  *name = "celshow-" + std::to_string(uid);
  int fd = OpenTrustedWay("/tmp", why);
  if (fd < 0) *why = "/tmp is refused: " + *why;
  return fd;
}

// A folder that only we can enter: a real directory, ours, mode exactly 0700.
bool CheckFolder(int fd, const std::string& path, std::string* why) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *why = Describe(Reason("cannot inspect the private folder"), path);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *why = Describe("the private folder is not a directory", path);
    return false;
  }
  if (st.st_uid != geteuid()) {
    *why = Describe("the private folder belongs to another user", path);
    return false;
  }
  if ((st.st_mode & 07777) != 0700) {
    *why = Describe("the private folder is open to others (its mode is not 0700)", path);
    return false;
  }
  return true;
}

}  // namespace

Folder PrivateFolder(std::string* why) {
  std::string name;
  int parent = OpenParent(&name, why);
  if (parent < 0) return {};
  char where[PATH_MAX];
  const std::string self = "/proc/self/fd/" + std::to_string(parent);
  ssize_t n = readlink(self.c_str(), where, sizeof where - 1);
  const std::string path = (n > 0 ? std::string(where, static_cast<size_t>(n)) : std::string("?")) + "/" + name;
  const bool made = mkdirat(parent, name.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) {
    *why = Describe(Reason("cannot create the private folder"), path);
    close(parent);
    return {};
  }
  int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const int open_errno = errno;
  close(parent);
  if (fd < 0) {
    errno = open_errno;
    if (errno == ELOOP)
      *why = Describe("the private folder is a symbolic link", path);
    else if (errno == ENOTDIR)
      *why = Describe("the private folder is not a directory", path);
    else
      *why = Describe(Reason("cannot open the private folder"), path);
    return {};
  }
  // ours, just made: make the mode exact whatever the umask
  if (made) {
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_uid == geteuid()) (void)!fchmod(fd, 0700);
  }
  if (!CheckFolder(fd, path, why)) {
    close(fd);
    return {};
  }
  return Folder{fd, path};
}

void CloseFolder(Folder* folder) {
  if (folder->fd >= 0) close(folder->fd);
  *folder = Folder{};
}

}  // namespace pc
