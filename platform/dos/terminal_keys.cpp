#include "platform/dos/terminal_keys.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/dos/terminal_key_decoder.h"

namespace dos {
namespace {

// Bytes of a sequence come together; an Esc alone for this long is the Esc key.
constexpr int kEscapeWaitMs = 40;

int g_fd = -1;
volatile sig_atomic_t g_raw = 0;
termios g_saved{};
termios g_rawmode{};
volatile sig_atomic_t g_interrupts = 0;
volatile sig_atomic_t g_interrupted = 0;
void (*g_stopping)() = nullptr;
void (*g_continued)() = nullptr;
int g_wake[2] = {-1, -1};
bool g_started = false;
std::string g_pending;
timespec g_last_byte{};

struct sigaction g_old_actions[NSIG];
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kFatal[] = {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

void RestoreTerminal() {
  if (g_raw) {
    tcsetattr(g_fd, TCSAFLUSH, &g_saved);
    g_raw = 0;
  }
}

void OnFatal(int sig) {
  int saved_errno = errno;
  RestoreTerminal();
  // Hand the signal to whoever had it before (the default, or a sanitizer's report).
  sigaction(sig, &g_old_actions[sig], nullptr);
  errno = saved_errno;
  raise(sig);
}

void OnInterrupt(int sig) {
  int saved_errno = errno;
  // two unread: a program that still does not look after the second is stuck
  if (g_interrupts > 1) {
    // The program did not look in time: end it, with the terminal as it was.
    RestoreTerminal();
    signal(sig, SIG_DFL);
    raise(sig);
    errno = saved_errno;
    return;
  }
  g_interrupts = g_interrupts + 1;
  g_interrupted = 1;
  if (g_wake[1] >= 0) {
    ssize_t ignored = write(g_wake[1], "!", 1);
    (void)ignored;
  }
  errno = saved_errno;
}

void OnStop(int) {
  int saved_errno = errno;
  bool was_raw = g_raw;
  RestoreTerminal();
  if (g_stopping) g_stopping();
  signal(SIGTSTP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);
  // Continued: back to raw mode.
  struct sigaction again {};
  again.sa_handler = OnStop;
  sigemptyset(&again.sa_mask);
  sigaction(SIGTSTP, &again, nullptr);
  if (was_raw && tcsetattr(g_fd, TCSAFLUSH, &g_rawmode) == 0) g_raw = 1;
  // raw first: a key typed once the picture is back is not flushed
  if (g_continued) g_continued();
  errno = saved_errno;
}

void Install(int sig, void (*handler)(int), bool keep_old) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, keep_old ? &g_old_actions[sig] : nullptr);
}

void AtExit() { RestoreTerminal(); }

double MsSince(const timespec& then) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - then.tv_sec) * 1000.0 + (now.tv_nsec - then.tv_nsec) / 1e6;
}

}  // namespace

bool TerminalKeysStart(int fd) {
  if (!g_started) {
    g_started = true;
    if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
    for (int sig : kInterrupts) Install(sig, OnInterrupt, false);
    for (int sig : kFatal) Install(sig, OnFatal, true);
    std::atexit(AtExit);
  }
  if (g_raw) return true;
  if (!isatty(fd)) return false;
  termios saved;
  if (tcgetattr(fd, &saved) != 0) return false;
  termios raw = saved;
  // Keys one by one and unseen; Ctrl-C and Ctrl-Z still signal; output unchanged.
  raw.c_lflag &= ~(ICANON | ECHO | ECHONL | IEXTEN);
  raw.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  g_fd = fd;
  g_saved = saved;
  g_rawmode = raw;
  Install(SIGTSTP, OnStop, false);
  if (tcsetattr(fd, TCSAFLUSH, &raw) != 0) return false;
  g_raw = 1;
  return true;
}

bool TerminalKeysSavedSettings(termios* settings) {
  if (g_fd < 0) return false;
  *settings = g_saved;
  return true;
}

void TerminalKeysStop() {
  RestoreTerminal();
  signal(SIGTSTP, SIG_DFL);
  g_pending.clear();
}

void TerminalKeysPoll(const std::function<void(BiosKey)>& sink) {
  if (g_wake[0] >= 0) {
    char drain[16];
    while (read(g_wake[0], drain, sizeof drain) > 0) {
    }
  }
  if (g_interrupts) {
    g_interrupts = 0;
    sink({kScanEsc, 27});
  }
  if (!g_raw) return;
  uint8_t buf[256];
  for (;;) {
    // Asked first, so that a read never waits: the terminal reads key by key
    // only while nobody else changes its settings, and a program waiting here
    // would see neither the key buffer nor a signal.
    pollfd ready{g_fd, POLLIN, 0};
    if (poll(&ready, 1, 0) <= 0 || !(ready.revents & POLLIN)) break;
    ssize_t n = read(g_fd, buf, sizeof buf);
    if (n <= 0) break;  // nothing more for now (VMIN 0), or the terminal is gone
    g_pending.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    clock_gettime(CLOCK_MONOTONIC, &g_last_byte);
  }
  bool final = MsSince(g_last_byte) >= kEscapeWaitMs;
  size_t at = 0;
  while (at < g_pending.size()) {
    TerminalKey k =
        DecodeTerminalKey(reinterpret_cast<const uint8_t*>(g_pending.data()) + at, g_pending.size() - at, final);
    if (k.used == 0) break;
    if (k.has_key) sink(k.key);
    at += k.used;
  }
  g_pending.erase(0, at);
}

bool TerminalKeysInterruptPending() { return g_interrupts != 0; }

bool TerminalKeysInterrupted() { return g_interrupted != 0; }

void SetStopHooks(void (*stopping)(), void (*continued)()) {
  g_stopping = stopping;
  g_continued = continued;
}

void SleepUnlessInterrupted(int64_t deadline_ns) {
  // A day at a time: no timeout the kernel could refuse, however far the deadline.
  constexpr int64_t kLongestNs = int64_t{86400} * 1000000000;
  for (;;) {
    if (g_interrupts) return;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t left = deadline_ns - (int64_t{now.tv_sec} * 1000000000 + now.tv_nsec);
    if (left <= 0) return;
    const int64_t step = std::min(left, kLongestNs);
    const timespec wait{static_cast<time_t>(step / 1000000000), static_cast<long>(step % 1000000000)};
    if (g_wake[0] >= 0) {
      // the handler writes to the wake pipe: a signal between the look above and
      // the wait below still ends the wait
      pollfd p{g_wake[0], POLLIN, 0};
      if (ppoll(&p, 1, &wait, nullptr) > 0 && !g_interrupts) {
        // a wake-up left from a signal already handed over: not ours to end on
        char drain[16];
        while (read(g_wake[0], drain, sizeof drain) > 0) {
        }
      }
    } else {
      nanosleep(&wait, nullptr);
    }
  }
}

bool TerminalKeysWait(int timeout_ms) {
  if (g_interrupts) return true;
  if (!g_pending.empty()) {
    // an Esc waiting to be told from the start of a sequence
    timeout_ms = std::min(timeout_ms, kEscapeWaitMs);
  }
  pollfd fds[2];
  int n = 0;
  if (g_wake[0] >= 0) fds[n++] = {g_wake[0], POLLIN, 0};
  if (g_raw) fds[n++] = {g_fd, POLLIN, 0};
  if (n == 0) return false;
  int r = poll(fds, static_cast<nfds_t>(n), timeout_ms < 0 ? 0 : timeout_ms);
  return r > 0 || g_interrupts || !g_pending.empty();
}

}  // namespace dos
