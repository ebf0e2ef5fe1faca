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

namespace dos {
namespace {

constexpr uint8_t kEsc = 0x1B;
// Bytes of a sequence come together; an Esc alone for this long is the Esc key.
constexpr int kEscapeWaitMs = 40;
// A control sequence longer than this is no key of ours: dropped.
constexpr size_t kLongestSequence = 32;

TerminalKey Key(size_t used, BiosKey key) { return {used, true, key}; }
TerminalKey Skip(size_t used) { return {used, false, {}}; }
TerminalKey NeedMore() { return {0, false, {}}; }

TerminalKey CharKey(uint8_t ch) {
  switch (ch) {
    case 0x7F:
    case 0x08:
      return Key(1, {kScanBackspace, 8});
    case '\r':
    case '\n':
      return Key(1, {kScanEnter, 13});
    default:
      break;
  }
  BiosKey key;
  if (BiosKeyForChar(ch, &key)) return Key(1, key);
  return Skip(1);
}

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl).
unsigned ShiftsFromParam(int param) {
  if (param < 2) return 0;
  unsigned bits = static_cast<unsigned>(param - 1);
  unsigned shifts = 0;
  if (bits & 1) shifts |= kShift;
  if (bits & 2) shifts |= kAlt;
  if (bits & 4) shifts |= kCtrl;
  return shifts;
}

TerminalKey PcKey(size_t used, uint8_t scan, bool grey, unsigned shifts) {
  BiosKey key;
  if (BiosKeyFor(scan, grey, shifts, &key)) return Key(used, key);
  if (shifts && BiosKeyFor(scan, grey, 0, &key)) return Key(used, key);
  return Skip(used);
}

TerminalKey FunctionKey(size_t used, int number, unsigned shifts) {
  if (number >= 1 && number <= 10) {
    return PcKey(used, static_cast<uint8_t>(kScanF1 + number - 1), false, shifts);
  }
  if (number == 11 || number == 12) {
    return PcKey(used, number == 11 ? kScanF11 : kScanF12, false, shifts);
  }
  return Skip(used);
}

// The key of a final letter: cursor keys, Home, End, F1-F4.
TerminalKey LetterKey(size_t used, uint8_t final_byte, unsigned shifts) {
  switch (final_byte) {
    case 'A': return PcKey(used, kScanUp, true, shifts);
    case 'B': return PcKey(used, kScanDown, true, shifts);
    case 'C': return PcKey(used, kScanRight, true, shifts);
    case 'D': return PcKey(used, kScanLeft, true, shifts);
    case 'H': return PcKey(used, kScanHome, true, shifts);
    case 'F': return PcKey(used, kScanEnd, true, shifts);
    case 'E': return PcKey(used, kScanCentre, false, shifts | kNumLock);
    case 'P': return FunctionKey(used, 1, shifts);
    case 'Q': return FunctionKey(used, 2, shifts);
    case 'R': return FunctionKey(used, 3, shifts);
    case 'S': return FunctionKey(used, 4, shifts);
    case 'M': return Key(used, {kScanEnter, 13});  // keypad Enter in application mode
    default: return Skip(used);
  }
}

// ESC [ n ~ and ESC [ n ; m ~ of the VT220 editing and function keys.
TerminalKey TildeKey(size_t used, int n, unsigned shifts) {
  switch (n) {
    case 1: case 7: return PcKey(used, kScanHome, true, shifts);
    case 2: return PcKey(used, kScanIns, true, shifts);
    case 3: return PcKey(used, kScanDel, true, shifts);
    case 4: case 8: return PcKey(used, kScanEnd, true, shifts);
    case 5: return PcKey(used, kScanPgUp, true, shifts);
    case 6: return PcKey(used, kScanPgDn, true, shifts);
    case 11: case 12: case 13: case 14: case 15:
      return FunctionKey(used, n - 10, shifts);
    case 17: case 18: case 19: case 20: case 21:
      return FunctionKey(used, n - 11, shifts);
    case 23: case 24:
      return FunctionKey(used, n - 12, shifts);
    default:
      return Skip(used);
  }
}

TerminalKey DecodeCsi(const uint8_t* b, size_t count, bool final) {
  // b[0] is Esc, b[1] is '['.
  if (count >= 3 && b[2] == '[') {  // the Linux console's F1-F5: ESC [ [ A..E
    if (count < 4) return final ? Key(1, {kScanEsc, 27}) : NeedMore();
    if (b[3] >= 'A' && b[3] <= 'E') return FunctionKey(4, b[3] - 'A' + 1, 0);
    return Skip(4);
  }
  int params[2] = {0, 0};
  int nparams = 0;
  bool digits = false;
  for (size_t i = 2; i < count; ++i) {
    uint8_t c = b[i];
    if (i >= kLongestSequence) return Skip(i);
    if (c >= '0' && c <= '9') {
      if (nparams < 2) params[nparams] = std::min(params[nparams] * 10 + (c - '0'), 9999);
      digits = true;
    } else if (c == ';') {
      ++nparams;
      digits = false;
    } else if (c >= 0x20 && c <= 0x3F) {
      // other parameter and intermediate bytes: no key of ours, but read to the end
      params[0] = -1;
    } else if (c >= 0x40 && c <= 0x7E) {
      size_t used = i + 1;
      if (digits || nparams > 0) ++nparams;
      if (params[0] < 0) return Skip(used);
      unsigned shifts = nparams >= 2 ? ShiftsFromParam(params[1]) : 0;
      if (c == '~') return TildeKey(used, params[0], shifts);
      if (c == 'Z') return PcKey(used, kScanTab, false, kShift);
      if (nparams >= 1 && params[0] > 1) return Skip(used);
      return LetterKey(used, c, shifts);
    } else {
      // a byte that cannot be inside a sequence: the Esc was a key after all
      return Key(1, {kScanEsc, 27});
    }
  }
  return final ? Key(1, {kScanEsc, 27}) : NeedMore();
}

}  // namespace

TerminalKey DecodeTerminalKey(const uint8_t* b, size_t count, bool final) {
  if (count == 0) return NeedMore();
  uint8_t c = b[0];
  if (c >= 0x80) {
    // A character beyond ASCII (UTF-8): a PC keyboard has no key for it.
    size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    size_t have = 1;
    while (have < length && have < count && (b[have] & 0xC0) == 0x80) ++have;
    if (have < length && have == count && !final) return NeedMore();
    return Skip(have);
  }
  if (c != kEsc) return CharKey(c);
  if (count == 1) return final ? Key(1, {kScanEsc, 27}) : NeedMore();
  if (b[1] == '[') return DecodeCsi(b, count, final);
  if (b[1] == 'O') {
    if (count == 2) return final ? Key(1, {kScanEsc, 27}) : NeedMore();
    unsigned shifts = 0;
    size_t at = 2;
    // ESC O 5 P: some terminals put the modifier here
    if (b[2] >= '2' && b[2] <= '9') {
      if (count == 3) return final ? Key(1, {kScanEsc, 27}) : NeedMore();
      shifts = ShiftsFromParam(b[2] - '0');
      at = 3;
    }
    return LetterKey(at + 1, b[at], shifts);
  }
  // Esc followed by anything else is the Esc key; the rest is decoded on its own.
  return Key(1, {kScanEsc, 27});
}

namespace {

int g_fd = -1;
volatile sig_atomic_t g_raw = 0;
termios g_saved{};
termios g_rawmode{};
volatile sig_atomic_t g_interrupts = 0;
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
  signal(SIGTSTP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);
  // Continued: back to raw mode.
  struct sigaction again{};
  again.sa_handler = OnStop;
  sigemptyset(&again.sa_mask);
  sigaction(SIGTSTP, &again, nullptr);
  if (was_raw && tcsetattr(g_fd, TCSAFLUSH, &g_rawmode) == 0) g_raw = 1;
  errno = saved_errno;
}

void Install(int sig, void (*handler)(int), bool keep_old) {
  struct sigaction action{};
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
    ssize_t n = read(g_fd, buf, sizeof buf);
    if (n <= 0) break;  // nothing more for now (VMIN 0), or the terminal is gone
    g_pending.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    clock_gettime(CLOCK_MONOTONIC, &g_last_byte);
  }
  bool final = MsSince(g_last_byte) >= kEscapeWaitMs;
  size_t at = 0;
  while (at < g_pending.size()) {
    TerminalKey k = DecodeTerminalKey(reinterpret_cast<const uint8_t*>(g_pending.data()) + at,
                                      g_pending.size() - at, final);
    if (k.used == 0) break;
    if (k.has_key) sink(k.key);
    at += k.used;
  }
  g_pending.erase(0, at);
}

bool TerminalKeysInterruptPending() { return g_interrupts != 0; }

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
