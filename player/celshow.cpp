#include "player/celshow.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "cli/version.h"
#include "platform/dos/console.h"
#include "io/input.h"
#include "platform/dos/files.h"
#include "platform/dos/keyboard.h"
#include "platform/dos/memory.h"
#include "platform/dos/time.h"
#include "platform/pc/pc.h"
#include "platform/pc/sound.h"
#include "player/celshowa.h"
#include "player/display_mode.h"

namespace {

int AnimHandle = 0;
int64_t MemAvailable = 0;
dos::Buffer Loaded;  // owns the load buffer for the whole run
const uint8_t* BackBuffer = nullptr;
const uint8_t* AnimBuffer = nullptr;
uint32_t Repeat = 0;
int RepeatOn = 0;
int ContinueFlag = 0;
FrameHook TheFrameHook = nullptr;

// Reads MemAvailable bytes into the load buffer. A read that stops early
// (the file shrank, or cannot be read) leaves MemAvailable at what was read,
// so that nothing beyond it is ever played.
void ReadAnimFileFirst() {
  uint8_t* buffer = Loaded.get();
  int64_t got = 0;
  while (got < MemAvailable) {
    ssize_t n = read(AnimHandle, buffer + got, static_cast<size_t>(MemAvailable - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  MemAvailable = got;
  AnimBuffer = BackBuffer;
}

void PrintBanner() {
  dos::ConsolePrintf("Celshow v%.*s animation player (unlimited file size)\n",
                     static_cast<int>(cli::kShortVersion.size()), cli::kShortVersion.data());
  dos::ConsolePrintf("Copyright (c) 2026 the celtools authors. GNU GPL version 3 or later.\n\n");
}

void PrintUsage() {
  dos::ConsolePrintf(
      "Usage:  CELSHOW <animfile> <speed> [<repeat>]\n"
      "        <animfile> is animation file from celpress.exe\n"
      "        <speed> is delay between frames (in ms.)\n\n"
      "        For complete animations:\n\n"
      "        [<repeat>] is optional number of times to repeat (1 - 65535)\n\n"
      "        For segmented animations:\n\n"
      "                   if <repeat> is \"FIRST\", then Celshow will not\n"
      "                   restore the graphics mode and will not print\n"
      "                   the copyright when completed.\n\n"
      "                   if <repeat> is \"NEXT\", then Celshow will not\n"
      "                   set or restore the graphics mode and will not\n"
      "                   print the copyright when completed.\n\n"
      "                   if <repeat> is \"LAST\", then Celshow will not\n"
      "                   set the graphics mode but will restore it and\n"
      "                   print the copyright when completed.\n"
      "\n"
      "NOTE:  This program requires that you have as much available memory\n"
      "       as the animation file size.\n");
}

// atoi and atol without their undefined overflow: leading blanks, an optional
// sign, then decimal digits; the value saturates at the limits of int64_t.
int64_t ToNumber(const char* s) {
  while (std::isspace(static_cast<unsigned char>(*s))) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  int64_t v = 0;
  constexpr int64_t kLimit = INT64_MAX / 10 - 1;
  for (; std::isdigit(static_cast<unsigned char>(*s)); ++s) {
    v = v < kLimit ? v * 10 + (*s - '0') : INT64_MAX;
  }
  return negative ? -v : v;
}

// The repeat count as an unsigned 32-bit number clamped to 1..65535: a
// negative count wraps to a large number and so becomes 65535.
uint32_t ClampRepeat(int64_t n) {
  if (n == 0) return 1;
  if (n < 0 || n > 0xFFFF) return 0xFFFF;
  return static_cast<uint32_t>(n);
}

// The keyword of a segmented show, in any mix of cases; 0 for none.
int SegmentKeyword(const char* arg) {
  std::string upper(arg);
  if (upper.size() > 79) return 0;  // longer than any keyword
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "FIRST") return 1;
  if (upper == "NEXT") return 2;
  if (upper == "LAST") return 3;
  return 0;
}

// Takes the other half of an extended key, whose value does not matter here.
int ReadKey() {
  int key = dos::getch();
  if (key == 0) dos::getch();
  return key;
}

}  // namespace

void SetFrameHook(FrameHook hook) { TheFrameHook = hook; }

void CelshowHelp() {
  PrintBanner();
  PrintUsage();
}

int CelshowMain(int argc, char* argv[]) {
  if (argc < 3) {
    PrintBanner();
    dos::ConsolePrintf("Invalid number of parameters.\n\n");
    PrintUsage();
    return 1;
  }
  // A negative delay waits not at all.
  const int64_t speed = ToNumber(argv[2]);
  if (argc == 4) {
    ContinueFlag = SegmentKeyword(argv[3]);
    if (ContinueFlag != 0) {
      Repeat = 1;
      RepeatOn = 0;
    } else {
      Repeat = ClampRepeat(ToNumber(argv[3]));
      RepeatOn = 1;
    }
  }
  if (!RepeatOn) Repeat = ClampRepeat(Repeat);

  const std::string name = dos::Printable(argv[1]);
  // Not blocking, so that a FIFO with no writer cannot hold the open up; only a
  // regular file is read, so that none can hold up the read either.
  AnimHandle = open(argv[1], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (AnimHandle == -1) {
    dos::ConsolePrintf("Unable to open file:  %s.\n", name.c_str());
    return 1;
  }
  if (const char* kind = io::NotARegularFile(AnimHandle)) {
    dos::ConsolePrintf("Not a regular file (%s):  %s.\n", kind, name.c_str());
    dos::ConsolePrintf("Unable to read file:  %s.\n", name.c_str());
    return 1;
  }
  MemAvailable = dos::filelength(AnimHandle);
  Loaded = dos::MallocBuffer(MemAvailable > 0 ? static_cast<size_t>(MemAvailable) : 0);
  if (!Loaded) {
    dos::ConsolePrintf("Unable to malloc %ld.\n", static_cast<long>(MemAvailable));
    return 1;
  }
  BackBuffer = AnimBuffer = Loaded.get();
  ReadAnimFileFirst();
  if (MemAvailable == 0) {
    dos::ConsolePrintf("Unable to read file:  %s.\n", name.c_str());
    return 1;
  }
  // the sound the show carries, played at the pace it was made for
  pc::SoundOfShow(Loaded.get(), static_cast<size_t>(MemAvailable), speed, name.c_str());

  if (ContinueFlag == 0 || ContinueFlag == 1) SetGraphicsMode();

  int status = 0;
  const int64_t delay_ms = speed > 0 ? speed : 0;
  for (;;) {
    // one pass
    pc::SoundWithNextFrame();
    for (;;) {
      const size_t remaining = static_cast<size_t>(MemAvailable - (AnimBuffer - BackBuffer));
      const int32_t result = AnimateFrame(AnimBuffer, remaining);
      if (TheFrameHook) TheFrameHook(AnimBuffer, result);
      if (result == -2) break;
      if (result == -1) {
        dos::ConsolePrintf("File error!\n");
        status = 2;
        break;
      }
      dos::delay(static_cast<long>(delay_ms));
      AnimBuffer += 2 * static_cast<size_t>(result);
      if (dos::kbhit()) break;
    }
    AnimBuffer = BackBuffer;
    if (ContinueFlag != 0) break;
    if (RepeatOn == 0) {
      if (ReadKey() == 27) break;
      continue;
    }
    --Repeat;
    if (dos::kbhit() && ReadKey() == 27) break;
    if (Repeat == 0) break;
  }

  if (ContinueFlag == 0 || ContinueFlag == 3) {
    RestoreTextMode();
    PrintBanner();
  }
  return status;
}
