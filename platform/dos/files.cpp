#include "platform/dos/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace dos {

long filelength(int handle) {
  struct stat st;
  if (fstat(handle, &st) != 0) return -1;
  return static_cast<long>(st.st_size);
}

const char* NotARegularFile(int handle) {
  struct stat st;
  if (fstat(handle, &st) != 0) return "unknown";
  if (S_ISREG(st.st_mode)) return nullptr;
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "not a file";
}

std::string ResolvedName(const char* name) {
  char resolved[PATH_MAX];
  if (!realpath(name, resolved)) return {};
  return resolved;
}

bool IsLink(const char* name) {
  struct stat st;
  return lstat(name, &st) == 0 && S_ISLNK(st.st_mode);
}

namespace {

// The file to remove, where a signal handler may read it.
char g_remove_on_signal[PATH_MAX];
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

void RemoveAndEnd(int sig) {
  if (g_remove_on_signal[0] != '\0') unlink(g_remove_on_signal);
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void RemoveOnSignal(const std::string& path) {
  if (path.size() >= sizeof g_remove_on_signal) return;
  std::memcpy(g_remove_on_signal, path.c_str(), path.size() + 1);
  struct sigaction action {};
  action.sa_handler = RemoveAndEnd;
  sigemptyset(&action.sa_mask);
  for (int sig : kEndingSignals) sigaddset(&action.sa_mask, sig);
  for (int sig : kEndingSignals) {
    struct sigaction old {};
    // a signal the caller chose to ignore stays ignored
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
}

void KeepOnSignal() {
  sigset_t all, old;
  sigemptyset(&all);
  for (int sig : kEndingSignals) sigaddset(&all, sig);
  sigprocmask(SIG_BLOCK, &all, &old);
  g_remove_on_signal[0] = '\0';
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

FileKind GetFileKind(const char* name) {
  struct stat st;
  if (stat(name, &st) != 0) return FileKind::kMissing;
  return S_ISREG(st.st_mode) ? FileKind::kRegular : FileKind::kOther;
}

int CreateBeside(const char* name, std::string* temporary) {
  const char* slash = std::strrchr(name, '/');
  std::string folder = slash ? std::string(name, static_cast<size_t>(slash - name) + 1) : std::string();
  std::string base = slash ? slash + 1 : name;
  std::string pattern = folder + "." + base + ".XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  int handle = mkostemp(buffer.data(), O_CLOEXEC);
  if (handle < 0) return -1;
  mode_t mode;
  struct stat st;
  if (stat(name, &st) == 0 && S_ISREG(st.st_mode)) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (fchmod(handle, mode) != 0) {
    close(handle);
    unlink(buffer.data());
    return -1;
  }
  temporary->assign(buffer.data());
  return handle;
}

int ReplaceName(const std::string& temporary, const char* name) {
  return std::rename(temporary.c_str(), name) == 0 ? 0 : -1;
}

}  // namespace dos
