#include "platform/dos/console.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/quote.h"

namespace dos {
namespace {
ConsoleHook g_hook = nullptr;
ConsoleDivert g_divert = nullptr;

void WriteAll(const char* data, size_t count) {
  while (count > 0) {
    ssize_t n = ::write(1, data, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the console is gone: nothing more to say
    }
    data += n;
    count -= static_cast<size_t>(n);
  }
}

}  // namespace

std::string Printable(std::string_view name) { return cli::Terminal(name); }

void SetConsoleHook(ConsoleHook hook) { g_hook = hook; }
void SetConsoleDivert(ConsoleDivert divert) { g_divert = divert; }

void ConsoleWrite(const char* bytes, size_t count) {
  std::string out;
  out.reserve(count + 8);
  for (size_t i = 0; i < count; ++i) {
    // A 0xDB that leads a UTF-8 character of a name (U+06C0 to U+06FF) is that
    // character's, not the code page's block.
    const bool leads_utf8 = i + 1 < count && (static_cast<unsigned char>(bytes[i + 1]) & 0xC0) == 0x80;
    if (static_cast<unsigned char>(bytes[i]) == 0xDB && !leads_utf8) {
      out += "\xE2\x96\x88";  // U+2588 FULL BLOCK
    } else {
      out += bytes[i];
    }
  }
  // Unbuffered: every piece reaches the terminal at once, as the progress line needs.
  if (!g_divert || !g_divert(out.data(), out.size())) WriteAll(out.data(), out.size());
  if (g_hook) g_hook(bytes, count);
}

int ConsoleVPrintf(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return n;
  std::vector<char> buf(static_cast<size_t>(n) + 1);
  std::vsnprintf(buf.data(), buf.size(), format, args);
  ConsoleWrite(buf.data(), static_cast<size_t>(n));
  return n;
}

int ConsolePrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = ConsoleVPrintf(format, args);
  va_end(args);
  return n;
}

}  // namespace dos
