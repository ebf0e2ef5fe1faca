// The font is the emulated video BIOS's; glibc's iconv turns UTF-8 into its
// code page.
#include "import/text.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "platform/pc/font8x8.h"

namespace importer {

namespace {

constexpr int kColumns = fit::kScreenWidth / 8;
constexpr int kGlyph = 8;
constexpr int kBottomMargin = 4;

// UTF-8 to code page 437, one character at a time so that a character the
// code page lacks costs only itself.
std::string ToCodePage(const std::string& utf8) {
  std::string out;
  iconv_t cd = iconv_open("CP437//TRANSLIT", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (unsigned char c : utf8) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
  }
  size_t at = 0;
  while (at < utf8.size()) {
    const unsigned char lead = static_cast<unsigned char>(utf8[at]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    if (at + length > utf8.size()) length = 1;
    char in[4];
    std::memcpy(in, utf8.data() + at, length);
    char converted[8];
    char* from = in;
    char* to = converted;
    size_t left = length, room = sizeof converted;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &from, &left, &to, &room) == static_cast<size_t>(-1) || to == converted)
      out += '?';
    else
      out.append(converted, static_cast<size_t>(to - converted));
    at += length;
  }
  iconv_close(cd);
  return out;
}

void Put(Pixels kind, uint8_t* screen, int x, int y, uint8_t value) {
  if (x < 0 || y < 0 || x >= fit::kScreenWidth || y >= fit::kScreenHeight) return;
  const int bytes = static_cast<int>(kind);
  uint8_t* p = screen + (static_cast<size_t>(y) * fit::kScreenWidth + x) * bytes;
  for (int c = 0; c < (kind == Pixels::kRgba ? 3 : bytes); ++c) p[c] = value;
}

}  // namespace

std::vector<std::string> WrapText(const std::string& utf8) {
  std::vector<std::string> lines;
  std::string text = ToCodePage(utf8);
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string paragraph = text.substr(at, end - at);
    if (!paragraph.empty() && paragraph.back() == '\r') paragraph.pop_back();
    // fill lines word by word
    std::string line;
    size_t p = 0;
    while (p < paragraph.size()) {
      while (p < paragraph.size() && paragraph[p] == ' ') ++p;
      size_t q = paragraph.find(' ', p);
      if (q == std::string::npos) q = paragraph.size();
      std::string word = paragraph.substr(p, q - p);
      p = q;
      if (word.empty()) break;
      while (static_cast<int>(word.size()) > kColumns) {
        if (!line.empty()) lines.push_back(line), line.clear();
        lines.push_back(word.substr(0, kColumns));
        word.erase(0, kColumns);
      }
      if (line.empty())
        line = word;
      else if (static_cast<int>(line.size() + 1 + word.size()) <= kColumns)
        line += " " + word;
      else
        lines.push_back(line), line = word;
    }
    if (!line.empty()) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

void DrawText(const std::vector<std::string>& lines, Pixels kind, uint8_t* screen) {
  const int count = static_cast<int>(lines.size());
  for (int i = 0; i < count; ++i) {
    const std::string& line = lines[static_cast<size_t>(i)];
    const int y0 = fit::kScreenHeight - kBottomMargin - (count - i) * (kGlyph + 1);
    const int x0 = (fit::kScreenWidth - static_cast<int>(line.size()) * kGlyph) / 2;
    // the shadow first, one pixel right and down and around, then the letters
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t c = 0; c < line.size(); ++c) {
        const uint8_t* glyph = pc::kFont8x8[static_cast<unsigned char>(line[c])];
        for (int row = 0; row < kGlyph; ++row)
          for (int bit = 0; bit < kGlyph; ++bit) {
            if (!(glyph[row] & (0x80 >> bit))) continue;
            const int x = x0 + static_cast<int>(c) * kGlyph + bit, y = y0 + row;
            if (pass == 0) {
              for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) Put(kind, screen, x + dx, y + dy, 0);
            } else {
              Put(kind, screen, x, y, 255);
            }
          }
      }
    }
  }
}

}  // namespace importer
