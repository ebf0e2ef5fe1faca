/*
 * Helpers the tests share: temporary folders, child processes with chosen descriptors,
 * environment, terminal and process group, and commands run to completion with their output
 * collected. There are also file, folder and PNM readers and writers, and byte appenders. Run
 * builds on Child. It spawns the child with pipes for the three standard streams and writes the
 * input. It then drains both output pipes with poll until they close, killing the child once the
 * deadline passes, and finally collects the status.
 */
#include "tests/support/testutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// The process's environment: Environment reads it, and the child replaces it so that execvp, which
// takes no environment, passes the new one on.
extern char** environ;

namespace testutil {

std::string BinPath(const std::string& program) { return std::string(CEL_BIN_DIR) + "/" + program; }
std::string SourcePath(const std::string& relative) { return std::string(CEL_SOURCE_DIR) + "/" + relative; }

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // TMPDIR when set and not empty, else /tmp; mkdtemp rewrites the X's in place, so the template
  // goes into a writable, NUL-terminated buffer.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/celtest-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps remove_all from throwing in a destructor; a folder that cannot be
  // removed is left behind.
  std::filesystem::remove_all(path_, ec);
}

namespace {

// The caller's environment with the changes, as "KEY=value" strings.
std::vector<std::string> Environment(const std::map<std::string, std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // A changed key is dropped here and added below, so it appears once: with changes {HOME: /x},
    // HOME=/old is skipped and HOME=/x comes at the end.
    if (!changes.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  for (const auto& [k, v] : changes) env.push_back(k + "=" + v);
  return env;
}

// The pointers point into the strings' own buffers, so the strings must outlive them; the trailing
// null pointer ends the array as exec requires.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (auto& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// In the child, between fork and exec: `fd` (or /dev/null when -1) as `target`.
void Place(int fd, int target) {
  if (fd < 0) fd = open("/dev/null", O_RDWR);
  // dup2 onto itself would leave close-on-exec set, so a descriptor already at its target has the
  // flag cleared to survive exec; a dup2 copy carries no such flag.
  if (fd == target) {
    fcntl(fd, F_SETFD, 0);
  } else {
    dup2(fd, target);
  }
}

// A normal exit gives its code; a death by signal gives 128 plus the signal, so SIGKILL (9) gives
// 137.
int StatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

Child::Child(const std::vector<std::string>& argv, const SpawnOptions& options) : own_group_(options.own_group) {
  std::vector<std::string> env_strings = Environment(options.env);
  std::vector<char*> envp = Pointers(env_strings);
  std::vector<std::string> args = argv;
  std::vector<char*> argp = Pointers(args);
  if (options.terminal) {
    winsize size = options.size;
    const bool sized = size.ws_row || size.ws_col || size.ws_xpixel || size.ws_ypixel;
    termios settings = *options.terminal;
    pid_ = forkpty(&master_, nullptr, &settings, sized ? &size : nullptr);  // a session of its own
  } else {
    pid_ = fork();
  }
  // The parent (pid_ positive) and a failed fork (-1) both return here; only the child goes on.
  if (pid_ != 0) return;
  // Without a terminal the child leads a group of its own, so Stop and Kill can signal the whole
  // group through -pid_.
  if (options.own_group && !options.terminal) setpgid(0, 0);
  if (options.default_signals)
    for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
  if (!options.terminal) {
    Place(options.in, 0);
    Place(options.out, 1);
    Place(options.err, 2);
  }
  for (const auto& [number, fd] : options.more_fds) Place(fd, number);
  // Exit codes 126 and 127 tell a failed chdir from a failed exec.
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
  environ = envp.data();
  execvp(argp[0], argp.data());
  _exit(127);
}

Child::~Child() {
  // A child still running when the object goes is killed and waited for, so it leaves no zombie.
  if (pid_ > 0 && !exited_) {
    Kill();
    Wait();
  }
  if (master_ >= 0) close(master_);
}

// A negative timeout makes waitpid block; otherwise it polls every 5 ms and gives -1 if the
// deadline passes first. Once the child has exited, later calls return the stored status.
int Child::Wait(int timeout_ms) {
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!exited_) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, timeout_ms < 0 ? 0 : WNOHANG);
    if (r == pid_) {
      exited_ = true;
      wait_status_ = status;
      status_ = StatusOf(status);
      break;
    }
    if (r < 0 && errno != EINTR) break;
    if (timeout_ms >= 0 && std::chrono::steady_clock::now() > deadline) return -1;
    if (timeout_ms >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

// SIGTERM first, then SIGKILL if no exit comes within grace_ms; a child that already exited just
// gives its status.
int Child::Stop(int grace_ms) {
  if (pid_ <= 0 || exited_) return status_;
  kill(own_group_ ? -pid_ : pid_, SIGTERM);
  if (Wait(grace_ms) < 0) {
    Kill();
    Wait();
  }
  return status_;
}

void Child::Kill() {
  if (pid_ > 0 && !exited_) kill(own_group_ ? -pid_ : pid_, SIGKILL);
}

RunResult Run(const std::vector<std::string>& argv, const RunOptions& options) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC) || pipe2(in_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  SpawnOptions spawn;
  spawn.cwd = options.cwd;
  spawn.env = options.env;
  spawn.in = in_pipe[0];
  spawn.out = out_pipe[1];
  spawn.err = err_pipe[1];
  Child child(argv, spawn);
  if (!child.started()) throw std::runtime_error("fork failed");
  // The parent's copies of the child's ends are closed, so each output pipe reaches end of file
  // once the child and its descendants close theirs.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // A child that exits without reading its input then makes the write fail instead of killing the
  // test.
  signal(SIGPIPE, SIG_IGN);
  if (!options.input.empty()) {
    ssize_t n = write(in_pipe[1], options.input.data(), options.input.size());
    (void)n;
  }
  close(in_pipe[1]);

  RunResult result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeout_ms);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  bool killed = false;
  while (open_fds > 0) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // Past the deadline the child is killed once, and polling goes on in 100 ms steps until both
    // pipes close.
    if (left <= 0 && !killed) {
      child.Kill();
      killed = true;
    }
    int r = poll(fds, 2, left > 0 ? static_cast<int>(left) : 100);
    if (r < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[8192];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      // End of file or an error closes that pipe; the loop ends when both are closed.
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      } else {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  result.status = child.Wait();
  return result;
}

RunResult RunOurs(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> argv{BinPath(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, options);
}

RunResult Shell(const std::string& command, const RunOptions& options) {
  return Run({"/bin/sh", "-c", command}, options);
}

// Empty where kAddressLimitsWork is false, so the command then runs without a limit.
std::string AddressLimit(int kib) {
  return kAddressLimitsWork ? "ulimit -v " + std::to_string(kib) + " && " : std::string();
}

bool HaveTool(const std::string& name) { return Shell("command -v '" + name + "' >/dev/null 2>&1").status == 0; }

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as empty, the same as an empty file.
  if (!in) return {};
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteFile(const std::string& path, const std::string& text) { WriteFile(path, Bytes(text.begin(), text.end())); }

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> FileNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  }
  closedir(d);
  // Sorted, so callers see the same order whatever the directory's own order is.
  std::sort(names.begin(), names.end());
  return names;
}

bool HoldsUnnamedFile(pid_t pid, const std::string& dir) {
  // the kernel shows such a file as "DIR/#INODE (deleted)"
  const std::string prefix = std::filesystem::weakly_canonical(dir).string() + "/#";
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (error || !target.starts_with(prefix) || !target.ends_with(" (deleted)")) continue;
    // 10 is the length of " (deleted)"; what is left must be all digits, so "/tmp/d/#1234
    // (deleted)" gives 1234.
    const std::string inode = target.substr(prefix.size(), target.size() - prefix.size() - 10);
    if (!inode.empty() && inode.find_first_not_of("0123456789") == std::string::npos) return true;
  }
  return false;
}

namespace {
// Reads the next header token of a PNM file, skipping white space and comments.
bool NextToken(const Bytes& b, size_t& pos, std::string& token) {
  token.clear();
  while (pos < b.size()) {
    if (b[pos] == '#') {
      while (pos < b.size() && b[pos] != '\n') ++pos;
    } else if (std::isspace(b[pos])) {
      ++pos;
    } else {
      break;
    }
  }
  while (pos < b.size() && !std::isspace(b[pos]) && b[pos] != '#') token.push_back(static_cast<char>(b[pos++]));
  return !token.empty();
}
}  // namespace

Picture ReadPNM(const std::string& path) {
  Bytes b = ReadFile(path);
  size_t pos = 0;
  std::string magic, w, h, maxval;
  Picture pic;
  if (!NextToken(b, pos, magic) || !NextToken(b, pos, w) || !NextToken(b, pos, h) || !NextToken(b, pos, maxval))
    return pic;
  // Only binary 8-bit greymaps and pixmaps are read; anything else returns the empty Picture.
  if ((magic != "P6" && magic != "P5") || maxval != "255") return pic;
  ++pos;  // the single white-space byte after maxval
  int channels = magic == "P6" ? 3 : 1;
  // P6 640 480 needs 640 × 480 × 3 = 921600 bytes after the header; a shorter file returns the
  // empty Picture.
  size_t need = static_cast<size_t>(std::stoi(w)) * std::stoi(h) * channels;
  if (b.size() < pos + need) return pic;
  pic.width = std::stoi(w);
  pic.height = std::stoi(h);
  pic.channels = channels;
  pic.pixels.assign(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(pos + need));
  return pic;
}

void WritePPM(const std::string& path, int width, int height, const Bytes& rgb) {
  std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  Bytes all(header.begin(), header.end());
  all.insert(all.end(), rgb.begin(), rgb.end());
  WriteFile(path, all);
}

// Shell-like settings: line input with echo and signals, CR read as NL, NL written as CR NL;
// characters 3, 28 and 26 (Ctrl-C, Ctrl-backslash, Ctrl-Z) interrupt, quit and suspend.
termios ShellTermios() {
  termios t{};
  cfmakeraw(&t);
  t.c_iflag = ICRNL | IXON;
  t.c_oflag = OPOST | ONLCR;
  t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
  t.c_cflag = CS8 | CREAD;
  t.c_cc[VINTR] = 3;
  t.c_cc[VQUIT] = 28;
  t.c_cc[VSUSP] = 26;
  t.c_cc[VMIN] = 1;
  return t;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) Append(all, p);
  return all;
}
Bytes Cat(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& p : parts) Append(all, p);
  return all;
}
void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// Low byte first: 0x1234 gives 34 12.
void PutLE16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void PutLE32(Bytes& b, uint32_t v) {
  PutLE16(b, static_cast<uint16_t>(v & 0xFFFF));
  PutLE16(b, static_cast<uint16_t>(v >> 16));
}
// High byte first: 0x1234 gives 12 34.
void PutBE16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v & 0xFF));
}

}  // namespace testutil
