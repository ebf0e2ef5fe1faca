// A tmux server of the test's own (its own socket) with one pane, and what a
// test reads of the pane: the cells with their colours, as capture-pane shows them.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/testutil.h"

namespace testutil {

// One cell of the pane: the character and its colours as grey levels 0..255
// (-1: the terminal's default colour).
struct PaneCell {
  uint32_t ch = ' ';
  int fg = -1, bg = -1;
};
using PaneGrid = std::vector<std::vector<PaneCell>>;

// The grey level of a colour of the 256-colour palette.
inline int GreyOfPen(int n) {
  static const int kCube[6] = {0, 95, 135, 175, 215, 255};
  static const int kSixteen[16] = {0, 43, 43, 85, 43, 85, 85, 192, 128, 85, 85, 170, 85, 170, 170, 255};
  if (n < 16) return kSixteen[n];
  if (n >= 232) return 8 + 10 * (n - 232);
  n -= 16;
  return (kCube[n / 36] + kCube[(n / 6) % 6] + kCube[n % 6]) / 3;
}

// Reads the output of capture-pane -e: SGR colours and UTF-8 characters, one cell each.
inline PaneGrid ParseCapture(const std::string& text) {
  PaneGrid grid;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<PaneCell> row;
    int fg = -1, bg = -1;
    for (size_t i = 0; i < line.size();) {
      const unsigned char c = static_cast<unsigned char>(line[i]);
      if (c == 0x1b && i + 1 < line.size() && line[i + 1] == '[') {
        size_t end = line.find_first_of("ABCDEFGHJKSTfmhl", i + 2);
        if (end == std::string::npos) break;
        if (line[end] == 'm') {
          std::vector<int> p;
          std::istringstream params(line.substr(i + 2, end - i - 2));
          std::string item;
          while (std::getline(params, item, ';')) p.push_back(item.empty() ? 0 : std::stoi(item));
          if (p.empty()) p.push_back(0);
          for (size_t k = 0; k < p.size(); ++k) {
            const int v = p[k];
            if (v == 0) {
              fg = bg = -1;
            } else if (v == 39) {
              fg = -1;
            } else if (v == 49) {
              bg = -1;
            } else if ((v == 38 || v == 48) && k + 1 < p.size()) {
              int grey = -1;
              if (p[k + 1] == 2 && k + 4 < p.size()) {
                grey = (p[k + 2] + p[k + 3] + p[k + 4]) / 3;
                k += 4;
              } else if (p[k + 1] == 5 && k + 2 < p.size()) {
                grey = GreyOfPen(p[k + 2]);
                k += 2;
              }
              (v == 38 ? fg : bg) = grey;
            } else if (v >= 30 && v <= 37) {
              fg = GreyOfPen(v - 30);
            } else if (v >= 40 && v <= 47) {
              bg = GreyOfPen(v - 40);
            } else if (v >= 90 && v <= 97) {
              fg = GreyOfPen(v - 90 + 8);
            } else if (v >= 100 && v <= 107) {
              bg = GreyOfPen(v - 100 + 8);
            }
          }
        }
        i = end + 1;
        continue;
      }
      uint32_t cp = c;
      size_t len = 1;
      if (c >= 0xF0)
        cp = c & 0x07, len = 4;
      else if (c >= 0xE0)
        cp = c & 0x0F, len = 3;
      else if (c >= 0xC0)
        cp = c & 0x1F, len = 2;
      for (size_t k = 1; k < len && i + k < line.size(); ++k) cp = cp << 6 | (line[i + k] & 0x3F);
      row.push_back(PaneCell{cp, fg, bg});
      i += len;
    }
    grid.push_back(row);
  }
  return grid;
}

// The grey levels a cell shows: its background where the character leaves it
// (all of it for a space), its foreground where the character covers it.
inline std::vector<int> ShownGreys(const PaneCell& cell) {
  std::vector<int> greys;
  auto level = [](int v) { return v < 0 ? 0 : v; };  // the default background of a test pane is black
  if (cell.ch != 0x2588) greys.push_back(level(cell.bg));
  if (cell.ch != ' ') greys.push_back(cell.fg < 0 ? 255 : cell.fg);
  return greys;
}

class Tmux {
 public:
  // A pane of cols x rows running command (through /bin/sh -c) with the variables added.
  Tmux(int cols, int rows, const std::map<std::string, std::string>& env, const std::string& command) {
    static std::atomic<int> count{0};
    socket_ = "celtest-" + std::to_string(getpid()) + "-" + std::to_string(count++);
    conf_ = dir_ / "tmux.conf";
    WriteFile(conf_, std::string("set -g default-terminal tmux-256color\n"
                                 "set -g status off\n"
                                 "set -g history-limit 0\n"));
    std::string cmd = "tmux -L " + socket_ + " -f " + conf_ + " new-session -d -x " + std::to_string(cols) + " -y " +
                      std::to_string(rows);
    for (const auto& [k, v] : env) cmd += " -e '" + k + "=" + v + "'";
    cmd += " '" + command + "'";
    RunOptions o;
    o.timeout_ms = 20000;
    ok_ = Shell(cmd, o).status == 0;
  }
  ~Tmux() { Tmux::Command("kill-server"); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  bool ok() const { return ok_; }
  const std::string& folder() const { return dir_.path(); }

  RunResult Command(const std::string& args) const {
    RunOptions o;
    o.timeout_ms = 20000;
    return Shell("tmux -L " + socket_ + " " + args, o);
  }
  // What the pane shows, with colours (-e) and the spaces at the end of lines (-N).
  std::string CaptureText(bool colours) const {
    return Command(std::string("capture-pane -p -N") + (colours ? " -e" : "")).out;
  }
  PaneGrid Capture() const { return ParseCapture(CaptureText(true)); }
  // tmux's format variables of the pane, as #{alternate_on} or #{cursor_flag}.
  std::string Format(const std::string& format) const {
    std::string out = Command("display-message -p '" + format + "'").out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  void Keys(const std::string& keys) const { Command("send-keys " + keys); }
  void Resize(int cols, int rows) const {
    Command("resize-window -x " + std::to_string(cols) + " -y " + std::to_string(rows));
  }

 private:
  TempDir dir_;
  std::string socket_;
  std::string conf_;
  bool ok_ = false;
};

}  // namespace testutil
