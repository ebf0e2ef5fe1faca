// The font is the emulated video BIOS's; glibc's iconv turns UTF-8 into its
// code page.
#include "import/text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/pc/font8x8.h"

namespace importer {

namespace {

constexpr int kColumns = fit::kScreenWidth / 8;
constexpr int kGlyph = 8;
constexpr int kBottomMargin = 4;
static_assert(kScreenLines == (fit::kScreenHeight - kBottomMargin - 1) / (kGlyph + 1),
              "the lines that fit above the margin, the top one's shadow included");

void Put(Pixels kind, uint8_t* screen, int x, int y, uint8_t value) {
  if (x < 0 || y < 0 || x >= fit::kScreenWidth || y >= fit::kScreenHeight) return;
  const int bytes = static_cast<int>(kind);
  uint8_t* p = screen + (static_cast<size_t>(y) * fit::kScreenWidth + x) * bytes;
  for (int c = 0; c < (kind == Pixels::kRgba ? 3 : bytes); ++c) p[c] = value;
}

// UTF-8 into the code page as it is asked for, so that the part of a text
// that never shows is never converted.
class CodePage {
 public:
  CodePage() : cd_(iconv_open("CP437//TRANSLIT", "UTF-8")) {}
  ~CodePage() {
    if (Usable()) iconv_close(cd_);
  }
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;

  // The characters of the text, as many as there are up to at least `enough`
  // of them, one at a time so that a character the code page lacks costs
  // only itself.
  std::string Convert(std::string_view utf8, size_t enough) {
    std::string out;
    size_t at = 0;
    while (at < utf8.size() && out.size() < enough) {
      const unsigned char lead = static_cast<unsigned char>(utf8[at]);
      size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
      if (at + length > utf8.size()) length = 1;
      if (!Usable()) {
        out += lead < 0x80 ? static_cast<char>(lead) : '?';
        ++at;
        continue;
      }
      char in[4];
      std::memcpy(in, utf8.data() + at, length);
      char converted[8];
      char* from = in;
      char* to = converted;
      size_t left = length, room = sizeof converted;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd_, &from, &left, &to, &room) == static_cast<size_t>(-1) || to == converted)
        out += '?';
      else
        out.append(converted, static_cast<size_t>(to - converted));
      at += length;
    }
    return out;
  }

 private:
  bool Usable() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t cd_;
};

}  // namespace

std::vector<std::string> WrapText(const std::string& utf8, size_t maxLines) {
  std::vector<std::string> lines;
  CodePage codePage;
  auto full = [&] { return lines.size() >= maxLines; };
  size_t at = 0;
  while (at <= utf8.size() && !full()) {
    size_t end = utf8.find('\n', at);
    if (end == std::string::npos) end = utf8.size();
    std::string_view paragraph(utf8.data() + at, end - at);
    if (!paragraph.empty() && paragraph.back() == '\r') paragraph.remove_suffix(1);
    // fill lines word by word
    std::string line;
    size_t p = 0;
    while (p < paragraph.size() && !full()) {
      while (p < paragraph.size() && paragraph[p] == ' ') ++p;
      size_t q = paragraph.find(' ', p);
      if (q == std::string_view::npos) q = paragraph.size();
      // no more of a word than the lines still to come can show
      const size_t room = maxLines - lines.size();
      const size_t enough = room < SIZE_MAX / kColumns - 1 ? (room + 1) * kColumns : SIZE_MAX;
      std::string word = codePage.Convert(paragraph.substr(p, q - p), enough);
      p = q;
      if (word.empty()) break;
      while (static_cast<int>(word.size()) > kColumns && !full()) {
        if (!line.empty()) lines.push_back(line), line.clear();
        if (full()) break;
        lines.push_back(word.substr(0, kColumns));
        word.erase(0, kColumns);
      }
      if (full()) break;
      if (line.empty())
        line = word;
      else if (static_cast<int>(line.size() + 1 + word.size()) <= kColumns)
        line += " " + word;
      else
        lines.push_back(line), line = word;
    }
    if (!line.empty() && !full()) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

namespace {

// A line's pixels from the row above its letters to the row below them, and
// from the column left of them to the column right of them: its shadow's reach.
constexpr int kLineRows = kGlyph + 2;

}  // namespace

DrawnText::DrawnText(const std::vector<std::string>& lines) : lines_(static_cast<int>(lines.size())) {
  for (const std::string& line : lines) {
    const int width = static_cast<int>(line.size()) * kGlyph + 2;
    Line drawn;
    drawn.left = (fit::kScreenWidth - static_cast<int>(line.size()) * kGlyph) / 2 - 1;
    drawn.width = width;
    drawn.mask.assign(static_cast<size_t>(width) * kLineRows, 0);
    // the shadow first, one pixel right and down and around, then the letters
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t c = 0; c < line.size(); ++c) {
        const uint8_t* glyph = pc::kFont8x8[static_cast<unsigned char>(line[c])];
        for (int row = 0; row < kGlyph; ++row)
          for (int bit = 0; bit < kGlyph; ++bit) {
            if (!(glyph[row] & (0x80 >> bit))) continue;
            const int x = 1 + static_cast<int>(c) * kGlyph + bit, y = 1 + row;
            if (pass == 0) {
              for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) drawn.mask[static_cast<size_t>(y + dy) * width + (x + dx)] = 1;
            } else {
              drawn.mask[static_cast<size_t>(y) * width + x] = 2;
            }
          }
      }
    }
    lines_drawn_.push_back(std::move(drawn));
  }
}

int DrawnText::Draw(Pixels kind, uint8_t* screen, int below) const {
  const int shown = std::min(lines_, kScreenLines - below);
  for (int i = 0; i < shown; ++i) {
    const Line& line = lines_drawn_[static_cast<size_t>(i)];
    const int top = fit::kScreenHeight - kBottomMargin - (shown - i + below) * (kGlyph + 1) - 1;
    for (int row = 0; row < kLineRows; ++row) {
      const uint8_t* mask = &line.mask[static_cast<size_t>(row) * line.width];
      for (int x = 0; x < line.width; ++x)
        if (mask[x]) Put(kind, screen, line.left + x, top + row, mask[x] == 2 ? 255 : 0);
    }
  }
  return std::max(shown, 0);
}

void DrawText(const std::vector<std::string>& lines, Pixels kind, uint8_t* screen) {
  DrawnText(lines).Draw(kind, screen);
}

}  // namespace importer
