// celdisplay, the program: runs the display device (device.h), or, as a tool
// beside it, stops the device, tells its status or puts keys into the
// keyboard buffer.
//   celdisplay [--headless] [--record DIR] [--virtual-clock] [--key-at MS:KEY]...
//     | --stop | --key N | --key 0:S | --status   [--pc N]
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "cli/options.h"
#include "platform/display/device.h"
#include "platform/dos/console.h"
#include "platform/shared/block.h"
#include "platform/shared/clock.h"
#include "platform/shared/locks.h"
#include "platform/shared/terminal_link.h"

namespace display {
namespace {

// The folder is closed whether or not the block opened, and on failure the reason is printed here,
// so callers only need to return a status.
bool OpenExisting(pc::Block* block, int index) {
  std::string why;
  pc::Folder folder = pc::PrivateFolder(&why);
  const bool opened = folder && pc::OpenBlock(folder, pc::OpenMode::kExisting, block, &why, index);
  pc::CloseFolder(&folder);
  if (!opened) Say("%s", why);
  return opened;
}

// The PCs of the private folder: the one given (0 and up), or every one there is (-1).
std::vector<pc::Block> OpenPcs(int only, std::string* why) {
  // why is set only when the folder cannot be opened. A PC whose block fails to open is simply
  // left out, so an empty result together with an empty why means no PC has a block.
  std::vector<pc::Block> blocks;
  pc::Folder folder = pc::PrivateFolder(why);
  if (!folder) return blocks;
  for (int i = 0; i < pc::kMostPcs; ++i) {
    if (only >= 0 && i != only) continue;
    pc::Block block;
    std::string ignored;
    if (pc::OpenBlock(folder, pc::OpenMode::kExisting, &block, &ignored, i)) blocks.push_back(block);
  }
  pc::CloseFolder(&folder);
  return blocks;
}

// Works in two passes: it first asks every live device to stop and only then waits for each one,
// so several devices shut down at the same time rather than one after another.
int Stop(int only) {
  std::string why;
  std::vector<pc::Block> blocks = OpenPcs(only, &why);
  // Once the folder opens, an empty list of blocks is not an error; it just ends in "no device is
  // running".
  if (!why.empty()) {
    Say("%s", why);
    return 1;
  }
  bool stopping = false, gave_back = false;
  for (pc::Block& block : blocks) {
    // The ring is cleared for dead devices as well, so keys left in it never reach the next device
    // on this block.
    pc::RingClear(block.header->ring);  // the keys typed so far were for what is ending now
    if (pc::DeviceAlive(block)) {
      block.header->stop_request.store(1);
      stopping = true;
    } else if (pc::UncoverAfterDeadDevice(block)) {
      // a device that was killed had left a terminal covered
      gave_back = true;
    }
  }
  if (gave_back) Say("%s", "gave back the terminal left covered");
  if (!stopping && !gave_back) Say("%s", "no device is running");
  int status = 0;
  for (pc::Block& block : blocks) {
    // Gone when its lock is gone, however long a busy machine keeps it from
    // running; a device that never looks at the request is ended by a signal.
    while (pc::DeviceAlive(block)) usleep(2000);
    bool programs;
    {
      // ReapPrograms runs with the clock lock held, and its result decides whether the terminal
      // settings may be restored below.
      pc::ClockLock lock(*block.header);
      programs = pc::ReapPrograms(block, block.fd);
    }
    // A show still running was given an Esc by the device and puts its own
    // terminal right as it ends; its settings are not ours to change under it.
    if (!programs) {
      // The device gave its terminal back; a show killed in it may have left it raw too.
      const pc::TerminalPage& page = *block.terminal;
      // up_path is a fixed-size field that may fill with no terminating NUL; strnlen keeps the
      // read inside it.
      const std::string terminal(page.up_path, strnlen(page.up_path, sizeof page.up_path));
      std::string ignored;
      // An empty path means no terminal was recorded, so there is nothing to restore.
      const int fd = terminal.empty() ? -1 : pc::OpenTerminal(terminal, true, &ignored);
      if (fd >= 0) {
        pc::RestoreSettingsLeftRaw(*block.terminal, fd);
        close(fd);
      }
    }
    pc::CloseBlock(&block);
  }
  // Always 0 once the folder has opened; a device that is gone or unreachable does not change it.
  return status;
}

// A line for each PC whose device runs.
int Status(int only) {
  std::string why;
  std::vector<pc::Block> blocks = OpenPcs(only, &why);
  // This prints the folder's reason when there is one, and otherwise "no display block" for a
  // folder that holds no block.
  if (blocks.empty()) {
    Say("%s", why.empty() ? "no display block" : why);
    return 1;
  }
  // Stays 1 unless at least one device is alive, and in that case the only output is the single
  // "stopped" line.
  int status = 1;
  for (pc::Block& block : blocks) {
    if (pc::DeviceAlive(block)) {
      const pc::BlockHeader& h = *block.header;
      const uint32_t state = h.device_state.load();
      // Any state other than window or terminal is reported as headless.
      const char* how = state == pc::kDeviceWindow ? "window" : state == pc::kDeviceTerminal ? "terminal" : "headless";
      const char* clock = h.clock_virtual.load() ? "virtual" : "real";
      std::printf("running\t%d\t%s\t%s clock\t%llu pictures lost", h.device_pid.load(), how, clock,
                  static_cast<unsigned long long>(h.pictures_lost.load()));
      if (state == pc::kDeviceTerminal) {
        // pictures drawn, and pictures dropped because the terminal was not ready for them
        std::printf("\tdrawn %llu\tdropped %llu", static_cast<unsigned long long>(block.terminal->pictures.load()),
                    static_cast<unsigned long long>(block.terminal->dropped.load()));
      }
      std::printf("\tscreen %d\n", block.index);
      status = 0;
    }
    pc::CloseBlock(&block);
  }
  if (status != 0) std::printf("stopped\n");
  return status;
}

constexpr char kProgram[] = "celdisplay";

// N (1..255) for a character, 0:S (S 1..255) for an extended key.
bool ParseKey(const char* text, uint8_t* scan, uint8_t* ch) {
  // A leading "0:" marks an extended key: "0:72" gives scan 72 and ch 0, while "65" gives scan 0
  // and ch 65. The range 1 to 255 means the two are never both 0.
  const bool extended = std::strncmp(text, "0:", 2) == 0;
  long long v = 0;
  if (!cli::Integer(extended ? text + 2 : text, 1, 255, &v)) return false;
  *scan = extended ? static_cast<uint8_t>(v) : 0;
  *ch = extended ? 0 : static_cast<uint8_t>(v);
  return true;
}

// MS:N or MS:0:S, MS the milliseconds since the device started.
bool ParseKeyAt(const char* text, KeyAt* key) {
  // Splits at the first colon only, so "1500:0:72" gives ms 1500 and passes "0:72" on to ParseKey.
  // An empty time such as ":65" is refused.
  const char* colon = std::strchr(text, ':');
  if (!colon || colon == text) return false;
  const std::string ms(text, colon);
  long long v = 0;
  // Caps the time at 10^12 milliseconds, well inside int64_t.
  if (!cli::Integer(ms.c_str(), 0, 1000LL * 1000 * 1000 * 1000, &v)) return false;
  key->ms = v;
  return ParseKey(colon + 1, &key->scan, &key->ch);
}

int SendKeys(const std::vector<std::string>& keys, int index) {
  // Every key is parsed before the block is opened, so one malformed key means no key at all is
  // queued.
  std::vector<std::pair<uint8_t, uint8_t>> parsed;
  for (const std::string& k : keys) {
    uint8_t scan, ch;
    if (!ParseKey(k.c_str(), &scan, &ch)) {
      return cli::Misuse(kProgram, "option '--key' takes N (1 to 255) or 0:S (an extended key, S 1 to 255), not '" +
                                       dos::Printable(k) + "'");
    }
    parsed.emplace_back(scan, ch);
  }
  pc::Block block;
  if (!OpenExisting(&block, index)) return 1;
  int status = 0;
  // Keys are queued in command-line order. A full buffer or a missing show drops only that key;
  // the rest are still tried, and the status becomes 1.
  for (size_t i = 0; i < parsed.size(); ++i) {
    switch (pc::TypeKey(*block.header, parsed[i].first, parsed[i].second)) {
      case pc::TypedKey::kQueued: break;
      case pc::TypedKey::kBufferFull:
        Say("the keyboard buffer is full; %s dropped", dos::Printable(keys[i]));
        status = 1;
        break;
      case pc::TypedKey::kNoShow:
        Say("no show is on the screen; %s dropped", dos::Printable(keys[i]));
        status = 1;
        break;
    }
  }
  pc::CloseBlock(&block);
  return status;
}

const char kUsage[] =
    "usage: celdisplay [--headless] [--record DIR]   run the display device until stopped\n"
    "         [--virtual-clock] [--key-at MS:KEY]...\n"
    "       celdisplay --stop                        stop the running devices\n"
    "       celdisplay --key N | --key 0:S            put a key (1..255) or an extended key\n"
    "                                                into the keyboard buffer\n"
    "       celdisplay --status                      tell whether devices run, on which screen,\n"
    "                                                on which clock, the pictures it lost, and\n"
    "                                                on a terminal the pictures drawn and dropped\n"
    "The screen is a window, else the terminal of the program that sets the graphics\n"
    "mode; CELSHOW_SCREEN=window|terminal|none and CELSHOW_TERMINAL=kitty|sixel|iterm|symbols\n"
    "in that program's environment choose.\n"
    "\n";

const char kTrailer[] = "\nA key is queued only while a show is on the screen; --stop drops the keys queued.\n";

int Main(int argc, char* argv[]) {
  DeviceOptions options;
  std::vector<std::string> keys;
  bool stop = false, status = false, pc_given = false;
  using cli::Takes;
  // Wraps a handler that returns nothing so that it returns cli::kGoOn and parsing continues.
  const auto set = [](auto fn) { return [fn](const cli::Given& g) { return fn(g), cli::kGoOn; }; };
  const cli::Options table{
      kProgram,
      kUsage,
      kTrailer,
      {
          {"headless", 0, Takes::kNothing, "", "run without a screen",
           set([&](const cli::Given&) { options.headless = true; })},
          {"record", 0, Takes::kText, "DIR",
           "write every picture that differs from the one before into DIR,\n"
           "a numbered PPM each, with a line of its time in an index",
           set([&](const cli::Given& g) { options.record = g.text; })},
          {"virtual-clock", 0, Takes::kNothing, "",
           "run the PC on a clock of its own (needs --headless): waiting for\n"
           "the retrace, a delay or a key takes no real time; the clock jumps\n"
           "to the next event once every program waits, so a show runs\n"
           "exactly and faster than real time. The recording's times are\n"
           "then PC milliseconds since the device started. A program that\n"
           "waits for a key that never comes stops the clock; --stop ends\n"
           "the device and gives such a program an Esc.",
           set([&](const cli::Given&) { options.virtual_clock = true; })},
          {"key-at", 0, Takes::kText, "MS:N",
           "put key N (or MS:0:S, extended key S) into the keyboard buffer\n"
           "at MS milliseconds of the virtual clock; repeatable",
           [&](const cli::Given& g) {
             KeyAt k;
             if (!ParseKeyAt(g.text.c_str(), &k)) {
               // A malformed time is answered with the misuse status from the handler in place of
               // kGoOn.
               return cli::Misuse(kProgram,
                                  "option '--key-at' takes MS:N (N 1 to 255) or MS:0:S (an extended key), not '" +
                                      dos::Printable(g.text) + "'");
             }
             options.keys_at.push_back(k);
             return cli::kGoOn;
           }},
          {"stop", 0, Takes::kNothing, "", "stop the running devices", set([&](const cli::Given&) { stop = true; })},
          {"key", 0, Takes::kText, "N", "put key N (1 to 255), or 0:S (extended key S), into the keyboard buffer",
           set([&](const cli::Given& g) { keys.push_back(g.text); })},
          {"status", 0, Takes::kNothing, "", "tell whether devices run (see above)",
           set([&](const cli::Given&) { status = true; })},
          {"pc", 0, Takes::kInteger, "N",
           "the screen (0 to 15) that the device shows, the keys go to, or\n"
           "--stop and --status speak of (every one, without it): shows\n"
           "that run at once each have a screen; the first is 0",
           set([&](const cli::Given& g) { options.pc = static_cast<int>(g.integer), pc_given = true; }), 0,
           pc::kMostPcs - 1},
          {"help", 'h', Takes::kNothing, "", "this text", nullptr},
          {"version", 0, Takes::kNothing, "", "the version", nullptr},
          // for the emulated BIOS, which starts the device
          {.name = "auto", .handle = set([&](const cli::Given&) { options.auto_started = true; }), .hidden = true},
          {.name = "ready-fd",
           .takes = Takes::kInteger,
           .handle = set([&](const cli::Given& g) { options.ready_fd = static_cast<int>(g.integer); }),
           .min = 0,
           .max = INT_MAX,
           .hidden = true},
      },
      "",
      20};
  std::vector<std::string> operands;
  // Any result other than kGoOn, such as after --help, --version or a malformed option, is
  // returned as the exit status straight away.
  if (const int given = cli::Parse(table, argc, argv, &operands); given != cli::kGoOn) return given;
  if (!operands.empty()) return cli::Misuse(kProgram, "unexpected argument '" + dos::Printable(operands[0]) + "'");
  // Both checks run before any mode is chosen, so they also apply alongside --stop, --status or
  // --key.
  if (!options.keys_at.empty() && !options.virtual_clock)
    return cli::Misuse(kProgram, "--key-at needs --virtual-clock");
  if (options.virtual_clock && !options.headless) {
    return cli::Misuse(kProgram,
                       "--virtual-clock needs --headless: a window would show the show faster than anyone can see");
  }
  // DeviceOptions wants keys_at in time order; the stable sort keeps keys with equal times in the
  // order they were given.
  std::stable_sort(options.keys_at.begin(), options.keys_at.end(),
                   [](const KeyAt& a, const KeyAt& b) { return a.ms < b.ms; });
  // The modes are checked in a fixed order: --stop wins over --status, which wins over --key, and
  // otherwise the device runs. Without --pc, stop and status cover every PC (-1).
  if (stop) return Stop(pc_given ? options.pc : -1);
  if (status) return Status(pc_given ? options.pc : -1);
  // Without --pc, keys go to PC 0, the default of options.pc.
  if (!keys.empty()) return SendKeys(keys, options.pc);
  return RunDevice(options);
}

}  // namespace
}  // namespace display

int main(int argc, char* argv[]) { return display::Main(argc, argv); }
