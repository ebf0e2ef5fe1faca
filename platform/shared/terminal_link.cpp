#include "platform/shared/terminal_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos/console.h"
#include "platform/shared/locks.h"

namespace pc {
namespace {

// The variables by which terminals make themselves known.
constexpr const char* kKindVariables[] = {
    "TERM",          "COLORTERM",   "TERM_PROGRAM",    "TERM_PROGRAM_VERSION", "LC_TERMINAL",
    "TERMINAL_NAME", "VTE_VERSION", "KONSOLE_VERSION", "KITTY_WINDOW_ID",      "WT_SESSION",
    "MLTERM",        "TMUX",        "CTX_BACKEND",     "XTERM_VERSION",
};

template <size_t N>
bool OneOf(const std::string& value, const char* const (&names)[N]) {
  return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return value == n; });
}

template <size_t N>
std::string Checked(const char* program, const char* variable, const char* const (&names)[N]) {
  const char* v = std::getenv(variable);
  if (!v || !*v) return {};
  if (OneOf(v, names)) return v;
  std::string list;
  for (size_t i = 0; i < N; ++i) list += std::string(i == 0 ? "" : i + 1 == N ? " or " : ", ") + names[i];
  std::fprintf(stderr, "%s: %s=%s is not known; it takes %s (chosen by itself when unset)\n", program, variable,
               dos::Printable(v).c_str(), list.c_str());
  return {};
}

template <size_t N>
void CopyField(char (&field)[N], const std::string& value) {
  const size_t n = std::min(value.size(), N - 1);
  std::memcpy(field, value.data(), n);
  field[n] = '\0';
}

template <size_t N>
std::string Field(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// The held text's lock. A holder that died left at worst a piece of its text
// half copied, which is shown as it is; the length is kept within the buffer.
void LockHeld(TerminalPage& page) {
  if (pthread_mutex_lock(&page.held_lock) == EOWNERDEAD) {
    page.held_length = std::min<uint32_t>(page.held_length, kHeldTextSize);
    pthread_mutex_consistent(&page.held_lock);
  }
}
void UnlockHeld(TerminalPage& page) { pthread_mutex_unlock(&page.held_lock); }

// The request's lock, held by the program that hands a terminal over for the
// length of its writing. When that program died in the middle, the count it
// left odd is made even: the fields hold what it had written, each ended
// within its size, and only values a program checked are ever used.
void LockRequest(TerminalPage& page) {
  if (pthread_mutex_lock(&page.request_lock) == EOWNERDEAD) {
    if (page.serial.load(std::memory_order_relaxed) & 1) page.serial.fetch_add(1, std::memory_order_release);
    pthread_mutex_consistent(&page.request_lock);
  }
}

}  // namespace

TerminalRequest RequestFromEnvironment(const char* program) {
  TerminalRequest r;
  r.screen = Checked(program, "CELSHOW_SCREEN", kScreens);
  r.protocol = Checked(program, "CELSHOW_TERMINAL", kProtocols);
  const char* term = std::getenv("TERM");
  if (isatty(1) && term && *term && std::strcmp(term, "dumb") != 0) {
    char name[kTerminalPathSize];
    if (ttyname_r(1, name, sizeof name) == 0) r.path = name;
    const pid_t session = tcgetsid(1);
    if (!r.path.empty() && session > 0) r.session = session;
  }
  if (!r.path.empty()) {
    for (const char* v : kKindVariables) {
      if (const char* value = std::getenv(v)) r.env.push_back(std::string(v) + "=" + value);
    }
  }
  return r;
}

void HandOver(TerminalPage& page, const TerminalRequest& request) {
  LockRequest(page);
  page.serial.fetch_add(1, std::memory_order_acq_rel);
  CopyField(page.screen, request.screen);
  CopyField(page.protocol, request.protocol);
  // Always written, so that a device started for a program without a terminal
  // never takes up one handed over long ago.
  CopyField(page.path, request.path);
  page.session = request.session;
  {
    std::string env;
    for (const std::string& e : request.env) {
      if (env.size() + e.size() + 2 > kTerminalEnvSize) break;
      env += e;
      env += '\0';
    }
    std::memset(page.env, 0, sizeof page.env);
    std::memcpy(page.env, env.data(), env.size());
  }
  page.serial.fetch_add(1, std::memory_order_release);
  pthread_mutex_unlock(&page.request_lock);
}

TerminalRequest ReadRequest(TerminalPage& page, uint32_t* serial) {
  auto read = [&page] {
    TerminalRequest r;
    r.screen = Field(page.screen);
    r.protocol = Field(page.protocol);
    r.path = Field(page.path);
    r.session = page.session;
    for (size_t at = 0; at < kTerminalEnvSize && page.env[at];) {
      std::string e(page.env + at, strnlen(page.env + at, kTerminalEnvSize - at));
      at += e.size() + 1;
      r.env.push_back(e);
    }
    // only values a program checked are used, whoever wrote the page
    if (!OneOf(r.screen, kScreens)) r.screen.clear();
    if (!OneOf(r.protocol, kProtocols)) r.protocol.clear();
    return r;
  };
  for (;;) {
    const uint32_t before = page.serial.load(std::memory_order_acquire);
    if (before & 1) {
      // A program is writing, or died writing: its lock says which, and
      // under it the page is whole.
      LockRequest(page);
      TerminalRequest r = read();
      if (serial) *serial = page.serial.load(std::memory_order_relaxed);
      pthread_mutex_unlock(&page.request_lock);
      return r;
    }
    TerminalRequest r = read();
    std::atomic_thread_fence(std::memory_order_acquire);
    if (page.serial.load(std::memory_order_acquire) == before) {
      if (serial) *serial = before;
      return r;
    }
    // a program wrote meanwhile: read again
  }
}

int OpenTerminal(const std::string& path, bool nonblocking, std::string* why) {
  if (path.empty() || path[0] != '/') {
    *why = "no terminal was handed over";
    return -1;
  }
  int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (nonblocking ? O_NONBLOCK : 0));
  if (fd < 0) {
    *why = "cannot open the terminal " + path + " (" + std::strerror(errno) + ")";
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !isatty(fd) || st.st_uid != geteuid()) {
    close(fd);
    *why = path + " is not a terminal of this user";
    return -1;
  }
  return fd;
}

std::string CoverSequence() {
  // alternate screen (the cursor saved), no cursor, no wrap, attributes reset
  return "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[0m";
}

std::string UncoverSequence(uint32_t leave) {
  std::string s;
  // the images go with the alternate screen; the kitty protocol keeps them unless told
  if (leave & kLeaveKittyImages) s += "\x1b_Ga=d,d=A,q=2\x1b\\";
  // xterm's setting of sixel colour registers as it was saved (XTRESTORE)
  if (leave & kLeaveSharedRegisters) s += "\x1b[?1070r";
  s += "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
  return s;
}

void HoldText(TerminalPage& page, const char* bytes, size_t count) {
  LockHeld(page);
  for (size_t i = 0; i < count;) {
    if (page.held_length == kHeldTextSize) {
      // full: the older half goes, as lines scroll off a screen
      const uint32_t drop = kHeldTextSize / 2;
      std::memmove(page.held, page.held + drop, kHeldTextSize - drop);
      page.held_length -= drop;
      page.held_lost += drop;
    }
    const size_t n = std::min<size_t>(count - i, kHeldTextSize - page.held_length);
    std::memcpy(page.held + page.held_length, bytes + i, n);
    page.held_length += static_cast<uint32_t>(n);
    i += n;
  }
  UnlockHeld(page);
}

std::string TakeHeldText(TerminalPage& page) {
  LockHeld(page);
  std::string text;
  if (page.held_lost) text = "[" + std::to_string(page.held_lost) + " bytes of output not kept]\n";
  text.append(page.held, std::min<uint32_t>(page.held_length, kHeldTextSize));
  page.held_length = 0;
  page.held_lost = 0;
  UnlockHeld(page);
  return text;
}

bool WriteAllTo(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n > 0) {
      at += static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 1000) < 0 && errno != EINTR) return false;
    } else if (!(n < 0 && errno == EINTR)) {
      return false;
    }
  }
  return true;
}

bool SessionHoldsTerminal(int session, uint64_t device) {
  if (session <= 0) return false;
  // /proc/PID/stat: "pid (comm) state ppid pgrp session tty_nr ..."; the
  // command may hold spaces and parentheses, so the fields count from the last ')'
  const std::string path = "/proc/" + std::to_string(session) + "/stat";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  const ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = 0;
  const char* end = std::strrchr(buf, ')');
  if (!end) return false;
  char state = 0;
  long long ppid = 0, pgrp = 0, sid = 0, tty = 0;
  if (std::sscanf(end + 1, " %c %lld %lld %lld %lld", &state, &ppid, &pgrp, &sid, &tty) != 5) return false;
  if (sid != session) return false;  // the number belongs to another process now
  // the kernel's encoding of the controlling terminal's number
  const unsigned major_number = static_cast<unsigned>((tty >> 8) & 0xfff);
  const unsigned minor_number = static_cast<unsigned>((tty & 0xff) | ((tty >> 12) & 0xfff00));
  return tty != 0 && major_number == major(device) && minor_number == minor(device);
}

void SaveSettings(TerminalPage& page, int fd, const termios& settings) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return;
  page.settings_saved.store(0, std::memory_order_release);
  page.settings_device = st.st_rdev;
  const pid_t session = tcgetsid(fd);
  page.settings_session = session > 0 ? session : 0;
  page.settings = settings;
  page.settings_saved.store(1, std::memory_order_release);
}

bool RestoreSettingsLeftRaw(TerminalPage& page, int fd) {
  struct stat st;
  termios now;
  if (!page.settings_saved.load(std::memory_order_acquire) || fstat(fd, &st) != 0 ||
      st.st_rdev != page.settings_device || tcgetattr(fd, &now) != 0) {
    return false;
  }
  if (now.c_lflag & (ICANON | ECHO)) return false;  // not left raw: someone set it up since
  // a terminal of another session that took the same number: raw by its own program
  if (!SessionHoldsTerminal(page.settings_session, st.st_rdev)) return false;
  const termios saved = page.settings;
  return tcsetattr(fd, TCSANOW, &saved) == 0;
}

bool UncoverAfterDeadDevice(Block& block) {
  TerminalPage& page = *block.terminal;
  if (!page.up.load(std::memory_order_acquire) || DeviceAlive(block)) return false;
  std::string why;
  int fd = OpenTerminal(Field(page.up_path), false, &why);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !SessionHoldsTerminal(page.up_session.load(), st.st_rdev))) {
    close(fd);  // not the terminal that was covered: it closed, and its number went to another
    fd = -1;
  }
  if (fd >= 0) {
    WriteAllTo(fd, UncoverSequence(page.up_leave.load()) + TakeHeldText(page));
    RestoreSettingsLeftRaw(page, fd);
    close(fd);
  }
  page.up.store(0, std::memory_order_release);
  return true;
}

}  // namespace pc
