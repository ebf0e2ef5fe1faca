// celdisplay, the program: runs the display device (device.h), or, as a tool
// beside it, stops the device, tells its status or puts keys into the
// keyboard buffer.
//   celdisplay [--headless] [--record DIR] [--virtual-clock] [--key-at MS:KEY]...
//     | --stop | --key N | --key 0:S | --status   [--pc N]
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cli/standard_options.h"
#include "platform/display/device.h"
#include "platform/dos/console.h"
#include "platform/pc/block.h"
#include "platform/pc/clock.h"
#include "platform/pc/locks.h"
#include "platform/pc/terminal_link.h"

namespace display {
namespace {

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

int Stop(int only) {
  std::string why;
  std::vector<pc::Block> blocks = OpenPcs(only, &why);
  if (!why.empty()) {
    Say("%s", why);
    return 1;
  }
  bool stopping = false, gave_back = false;
  for (pc::Block& block : blocks) {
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
      pc::ClockLock lock(*block.header);
      programs = pc::ReapPrograms(block, block.fd);
    }
    // A show still running was given an Esc by the device and puts its own
    // terminal right as it ends; its settings are not ours to change under it.
    if (!programs) {
      // The device gave its terminal back; a show killed in it may have left it raw too.
      const pc::TerminalPage& page = *block.terminal;
      const std::string terminal(page.up_path, strnlen(page.up_path, sizeof page.up_path));
      std::string ignored;
      const int fd = terminal.empty() ? -1 : pc::OpenTerminal(terminal, true, &ignored);
      if (fd >= 0) {
        pc::RestoreSettingsLeftRaw(*block.terminal, fd);
        close(fd);
      }
    }
    pc::CloseBlock(&block);
  }
  return status;
}

// A line for each PC whose device runs.
int Status(int only) {
  std::string why;
  std::vector<pc::Block> blocks = OpenPcs(only, &why);
  if (blocks.empty()) {
    Say("%s", why.empty() ? "no display block" : why);
    return 1;
  }
  int status = 1;
  for (pc::Block& block : blocks) {
    if (pc::DeviceAlive(block)) {
      const pc::BlockHeader& h = *block.header;
      const uint32_t state = h.device_state.load();
      const char* how = state == pc::kDeviceWindow     ? "window"
                        : state == pc::kDeviceTerminal ? "terminal"
                                                       : "headless";
      const char* clock = h.clock_virtual.load() ? "virtual" : "real";
      std::printf("running\t%d\t%s\t%s clock\t%llu pictures lost", h.device_pid.load(), how, clock,
                  static_cast<unsigned long long>(h.pictures_lost.load()));
      if (state == pc::kDeviceTerminal) {
        // pictures drawn, and pictures dropped because the terminal was not ready for them
        std::printf("\tdrawn %llu\tdropped %llu",
                    static_cast<unsigned long long>(block.terminal->pictures.load()),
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

// N (1..255) for a character, 0:S (S 1..255) for an extended key.
bool ParseKey(const char* text, uint8_t* scan, uint8_t* ch) {
  auto number = [](const char* s, long* v) {
    char* end = nullptr;
    errno = 0;
    *v = std::strtol(s, &end, 0);
    return end != s && *end == '\0' && errno == 0;
  };
  long v = 0;
  if (std::strncmp(text, "0:", 2) == 0) {
    if (!number(text + 2, &v) || v < 1 || v > 255) return false;
    *scan = static_cast<uint8_t>(v);
    *ch = 0;
    return true;
  }
  if (!number(text, &v) || v < 1 || v > 255) return false;
  *scan = 0;
  *ch = static_cast<uint8_t>(v);
  return true;
}

// MS:N or MS:0:S, MS the milliseconds since the device started.
bool ParseKeyAt(const char* text, KeyAt* key) {
  const char* colon = std::strchr(text, ':');
  if (!colon || colon == text) return false;
  const std::string ms(text, colon);
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(ms.c_str(), &end, 10);
  if (*end != '\0' || errno != 0 || v < 0 || v > 1000LL * 1000 * 1000 * 1000) return false;
  key->ms = v;
  return ParseKey(colon + 1, &key->scan, &key->ch);
}

int SendKeys(const std::vector<const char*>& keys, int index) {
  std::vector<std::pair<uint8_t, uint8_t>> parsed;
  for (const char* k : keys) {
    uint8_t scan, ch;
    if (!ParseKey(k, &scan, &ch)) {
      Say("not a key: %s (give N for 1..255, or 0:S for an extended key)", dos::Printable(k));
      return 2;
    }
    parsed.emplace_back(scan, ch);
  }
  pc::Block block;
  if (!OpenExisting(&block, index)) return 1;
  int status = 0;
  for (size_t i = 0; i < parsed.size(); ++i) {
    switch (pc::TypeKey(*block.header, parsed[i].first, parsed[i].second)) {
      case pc::TypedKey::kQueued:
        break;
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

void Usage(FILE* to) {
  std::fprintf(to,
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
               "\n"
               "  --virtual-clock   run the PC on a clock of its own (needs --headless): waiting for\n"
               "                    the retrace, a delay or a key takes no real time; the clock jumps\n"
               "                    to the next event once every program waits, so a show runs\n"
               "                    exactly and faster than real time. The recording's times are\n"
               "                    then PC milliseconds since the device started. A program that\n"
               "                    waits for a key that never comes stops the clock; --stop ends\n"
               "                    the device and gives such a program an Esc.\n"
               "  --key-at MS:N     put key N (or MS:0:S, extended key S) into the keyboard buffer\n"
               "                    at MS milliseconds of the virtual clock; repeatable\n"
               "  --pc N            the screen (0 to 15) that the device shows, the keys go to, or\n"
               "                    --stop and --status speak of (every one, without it): shows\n"
               "                    that run at once each have a screen; the first is 0\n"
               "A key is queued only while a show is on the screen; --stop drops the keys queued.\n");
}

int Main(int argc, char* argv[]) {
  DeviceOptions options;
  std::vector<const char*> keys;
  bool stop = false, status = false, pc_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* what) -> const char* {
      if (i + 1 >= argc) {
        Say("%s needs a value", what);
        return nullptr;
      }
      return argv[++i];
    };
    if (a == "--headless") {
      options.headless = true;
    } else if (a == "--auto") {
      options.auto_started = true;
    } else if (a == "--record") {
      const char* v = value("--record");
      if (!v) return 2;
      options.record = v;
    } else if (a == "--ready-fd") {
      const char* v = value("--ready-fd");
      if (!v) return 2;
      options.ready_fd = std::atoi(v);
    } else if (a == "--virtual-clock") {
      options.virtual_clock = true;
    } else if (a == "--key-at") {
      const char* v = value("--key-at");
      if (!v) return 2;
      KeyAt k;
      if (!ParseKeyAt(v, &k)) {
        Say("not a key for a time: %s (give MS:N for 1..255, or MS:0:S for an extended key)", dos::Printable(v));
        return 2;
      }
      options.keys_at.push_back(k);
    } else if (a == "--key") {
      const char* v = value("--key");
      if (!v) return 2;
      keys.push_back(v);
    } else if (a == "--pc") {
      const char* v = value("--pc");
      if (!v) return 2;
      char* end = nullptr;
      errno = 0;
      const long n = std::strtol(v, &end, 10);
      if (end == v || *end != '\0' || errno != 0 || n < 0 || n >= pc::kMostPcs) {
        Say("not a screen: %s (give 0 to 15)", dos::Printable(v));
        return 2;
      }
      options.pc = static_cast<int>(n);
      pc_given = true;
    } else if (a == "--stop") {
      stop = true;
    } else if (a == "--status") {
      status = true;
    } else if (cli::Answer(argv[i], "celdisplay", [] { Usage(stdout); })) {
      return 0;
    } else if (a == "-h") {
      Usage(stdout);
      return 0;
    } else {
      Say("unknown argument: %s", dos::Printable(a));
      Usage(stderr);
      return 2;
    }
  }
  if (!options.keys_at.empty() && !options.virtual_clock) {
    Say("%s", "--key-at needs --virtual-clock");
    return 2;
  }
  if (options.virtual_clock && !options.headless) {
    Say("%s", "--virtual-clock needs --headless: a window would show the show faster than anyone can see");
    return 2;
  }
  std::stable_sort(options.keys_at.begin(), options.keys_at.end(),
                   [](const KeyAt& a, const KeyAt& b) { return a.ms < b.ms; });
  if (stop) return Stop(pc_given ? options.pc : -1);
  if (status) return Status(pc_given ? options.pc : -1);
  if (!keys.empty()) return SendKeys(keys, options.pc);
  return RunDevice(options);
}

}  // namespace
}  // namespace display

int main(int argc, char* argv[]) { return display::Main(argc, argv); }
