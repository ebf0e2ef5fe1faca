#include "platform/dos/console.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

// Length of the UTF-8 sequence of a printable character at the start of s; 0
// when the first byte begins no such character (a control character, a C1
// control, a malformed, overlong or truncated sequence, a surrogate, or a
// code point beyond U+10FFFF).
size_t PrintableLength(std::string_view s) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = byte(0);
  if (c < 0x80) return c >= 0x20 && c != 0x7F ? 1 : 0;
  size_t length;
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3, cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4, cp = c & 0x07;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (byte(i) & 0x3F);
  }
  const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  if (cp >= 0x80 && cp <= 0x9F) return 0;  // C1 controls: some terminals take U+009B as a CSI
  return length;
}

void Visible(unsigned char c, std::string& out) {
  static const char kHex[] = "0123456789abcdef";
  switch (c) {
    case 0x1B: out += "\\e"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default:
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
  }
}
}  // namespace

std::string Printable(std::string_view name) {
  bool plain = true;
  for (size_t i = 0; i < name.size() && plain;) {
    size_t n = PrintableLength(name.substr(i));
    if (n == 0) plain = false;
    i += n;
  }
  if (plain) return std::string(name);
  std::string out;
  for (size_t i = 0; i < name.size();) {
    size_t n = PrintableLength(name.substr(i));
    if (n == 0) {
      Visible(static_cast<unsigned char>(name[i]), out);
      ++i;
    } else if (name[i] == '\\') {
      out += "\\\\";
      ++i;
    } else {
      out.append(name.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string ShellWord(const std::string& name) {
  bool plain = !name.empty();
  for (unsigned char c : name)
    if (!(std::isalnum(c) || std::strchr("._/+-,:@%=", c))) plain = false;
  if (plain) return name;
  std::string quoted = "'";
  for (char c : name) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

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
