#include "cli/quote.h"

#include <cstdint>

namespace cli {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// A well-formed UTF-8 character at the start of s: its length and code point;
// length 0 when the first byte begins none (a malformed, overlong or truncated
// sequence, a surrogate, or a code point beyond U+10FFFF).
struct Character {
  size_t length = 0;
  uint32_t cp = 0;
};

Character Decode(std::string_view s) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = byte(0);
  if (c < 0x80) return {1, c};
  size_t length;
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3, cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4, cp = c & 0x07;
  } else {
    return {};
  }
  if (s.size() < length) return {};
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {};
    cp = cp << 6 | (byte(i) & 0x3F);
  }
  const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {length, cp};
}

// The marks and controls that turn the direction of the text around them: a
// name that holds one can show its letters in another order than their own
// ("evil\u202egpj.anm" shown as "evilmna.jpg").
bool IsDirectionControl(uint32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

// C0 controls, DEL and the C1 controls (some terminals take U+009B as a CSI),
// and the direction controls.
bool IsControl(uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || IsDirectionControl(cp); }

// Length of the printable character at the start of s; 0 when the first byte
// begins none.
size_t PrintableLength(std::string_view s) {
  const Character c = Decode(s);
  return c.length > 0 && !IsControl(c.cp) ? c.length : 0;
}

bool AllPrintable(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = PrintableLength(s.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// A byte as the terminal form shows it (which bash's $'...' reads back too).
void Visible(unsigned char c, std::string& out) {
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

bool PlainShellCharacter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '/' || c == '+' || c == ',' || c == ':' || c == '@' || c == '%' || c == '-';
}

void Unicode(uint32_t cp, std::string& out) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 15];
}

std::string JsonString(std::string_view text, bool script) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const Character c = Decode(text.substr(i));
    if (c.length == 0) {
      Unicode(0xDC00 | static_cast<unsigned char>(text[i]), out);
      ++i;
      continue;
    }
    switch (c.cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (IsControl(c.cp) ||
            (script && (c.cp == '<' || c.cp == '>' || c.cp == '&' || c.cp == 0x2028 || c.cp == 0x2029))) {
          Unicode(c.cp, out);
        } else {
          out.append(text.substr(i, c.length));
        }
    }
    i += c.length;
  }
  return out + "\"";
}

}  // namespace

std::string Terminal(std::string_view text) {
  if (AllPrintable(text)) return std::string(text);
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t n = PrintableLength(text.substr(i));
    if (n == 0) {
      Visible(static_cast<unsigned char>(text[i]), out);
      ++i;
    } else if (text[i] == '\\') {
      out += "\\\\";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string Shell(std::string_view text) {
  if (text.empty()) return "''";
  bool plain = true;
  for (unsigned char c : text) plain = plain && PlainShellCharacter(c);
  if (plain) return std::string(text);
  std::string out;
  if (AllPrintable(text)) {
    out = "'";
    for (char c : text) {
      if (c == '\'') {
        out += "'\\''";
      } else {
        out += c;
      }
    }
    return out + "'";
  }
  // Bash reads \e, \n, \r, \t and \xHH (never more than two digits) as
  // that byte in any locale.
  out = "$'";
  for (size_t i = 0; i < text.size();) {
    const size_t n = PrintableLength(text.substr(i));
    if (n == 0) {
      Visible(static_cast<unsigned char>(text[i]), out);
      ++i;
      continue;
    }
    if (text[i] == '\\' || text[i] == '\'') out += '\\';
    out.append(text.substr(i, n));
    i += n;
  }
  return out + "'";
}

std::string Html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Json(std::string_view text) { return JsonString(text, false); }

std::string JsonInScript(std::string_view text) { return JsonString(text, true); }

}  // namespace cli
