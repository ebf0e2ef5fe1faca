#include "platform/shared/device_start.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/dos/console.h"
#include "platform/shared/locks.h"

namespace pc {
namespace {

bool g_complained = false;

void Complain(const std::string& what) {
  if (g_complained) return;
  g_complained = true;
  std::fprintf(stderr, "%s: %s; %s\n", program_invocation_short_name, what.c_str(), kRunsUnseen);
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool Executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

}  // namespace

std::string FindDeviceProgram() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  self[n] = '\0';
  const std::string dir = FolderOf(self);
  for (const std::string& candidate : {dir + "/celdisplay", dir + "/../libexec/celtools/celdisplay"}) {
    if (Executable(candidate)) return candidate;
  }
  return {};
}

bool StartDevice(const Folder& folder, const Block& block) {
  const std::string program = FindDeviceProgram();
  if (program.empty()) {
    Complain("no display device (celdisplay) beside the program");
    return false;
  }
  // The device closes the write end once it holds the block (or dies): a read
  // that ends tells us so without polling.
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    Complain("cannot start the display device");
    return false;
  }
  const std::string log = folder.path + "/" + kDeviceLogName;
  const std::string which = std::to_string(block.index);
  pid_t child = fork();
  if (child < 0) {
    close(ready[0]);
    close(ready[1]);
    Complain("cannot start the display device");
    return false;
  }
  if (child == 0) {
    // First child: a session of its own, then a grandchild that no terminal can reach.
    setsid();
    pid_t grandchild = fork();
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    int null = open("/dev/null", O_RDWR);
    int err = openat(folder.fd, kDeviceLogName, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
    struct stat st;
    // the log only says why devices ended: keep it from growing without end
    if (err >= 0 && fstat(err, &st) == 0 && st.st_size > (1 << 20)) (void)!ftruncate(err, 0);
    if (null < 0) _exit(127);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err >= 0 ? err : null, 2);
    dup2(ready[1], 3);  // dup2 clears close-on-exec on the copy
    close_range(4, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) signal(sig, SIG_DFL);
    if (chdir("/") != 0) _exit(127);
    execl(program.c_str(), program.c_str(), "--auto", "--ready-fd", "3", "--pc", which.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Waits for the device to be ready (it closes its end) or to end (the kernel
  // closes it), however long it takes to open its screen on a busy machine.
  char byte;
  for (;;) {
    const ssize_t n = read(ready[0], &byte, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  close(ready[0]);
  if (!DeviceAlive(block)) {
    Complain("the display device did not start (see " + dos::Printable(log) + ")");
    return false;
  }
  return true;
}

}  // namespace pc
