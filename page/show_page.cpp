/*
 * Builds the one-file HTML show from the player's built-in page. PageAround fills in the title and
 * the caption, inlines the loader and player scripts, and puts the embedded settings and the
 * player's WebAssembly in base 64 ahead of the loader, with one control-character mark standing
 * where each file's data goes. ShowPage keeps every file in memory and swaps each mark for its
 * base 64. WriteShowPage instead splits the page at the marks and streams each file's bytes
 * between the pieces. Both rely on the marks coming in file order, 0 to n-1.
 */
#include "page/show_page.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "cli/quote.h"
#include "page/page_assets.h"

namespace web {
namespace {

// Only the first match is replaced; if what is absent, the page stays as it was.
void Replace(std::string& page, std::string_view what, const std::string& with) {
  const size_t at = page.find(what);
  if (at != std::string::npos) page.replace(at, what.size(), with);
}

}  // namespace

std::string InlineScript(std::string_view js) {
  std::string out(js);
  // Case is folded by OR-ing 0x20, so "</SCRIPT" is escaped too. Near the end, substr gives a
  // shorter tag, which never matches.
  for (size_t at = 0; (at = out.find("</", at)) != std::string::npos; at += 3) {
    std::string tag = out.substr(at + 2, 6);
    for (char& c : tag) c = static_cast<char>(c | 0x20);
    if (tag == "script") out.replace(at, 2, "<\\/");
  }
  return "<script>\n" + out + "\n</script>";
}

std::string Base64(const uint8_t* data, size_t size) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // For example, 4 bytes reserve (4+2)/3*4 = 8 digits: one group of three gives 4 digits, and the
  // last byte gives 2 digits and "==".
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t v = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kDigits[(v >> s) & 63];
  }
  if (size - i == 1) {
    const uint32_t v = uint32_t{data[i]} << 16;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += "==";
  } else if (size - i == 2) {
    const uint32_t v = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

namespace {

// Where each file's bytes go in the page: a mark that the page's own text
// never holds (a control character, which the names are escaped out of).
std::string Mark(size_t i) { return "\x01" + std::to_string(i) + "\x01"; }

// The page for files of these names, each file's bytes in base 64 at its mark.
std::string PageAround(const std::vector<std::string>& names, const ShowOptions& options) {
  std::string all;
  // One joined list, such as "a.cel, b.cel", serves both the title and the caption.
  for (const std::string& name : names) all += (all.empty() ? "" : ", ") + name;
  std::string how;
  if (names.size() > 1)
    how = "A key ends a segment; Esc ends the show.";
  else if (!options.repeat)
    how = "Esc ends the show; any other key plays it again.";
  else
    how = "A key skips to the next pass; Esc ends the show.";

  // The data field of each show holds Mark(i) for now; the file's base 64 goes there later, so
  // this text is the same whether files are held or streamed.
  std::string embed =
      "<script>\nwindow.CELSHOW_EMBED = {\n  speed: " +
      (options.speed ? std::to_string(*options.speed) : std::string("null")) +
      ",\n  repeat: " + (options.repeat ? cli::JsonInScript(*options.repeat) : std::string("null")) + ",\n  wasm: \"" +
      Base64(reinterpret_cast<const uint8_t*>(kCelshowWasm.data()), kCelshowWasm.size()) + "\",\n  shows: [";
  for (size_t i = 0; i < names.size(); ++i) {
    embed += std::string(i ? "," : "") + "\n    {name: " + cli::JsonInScript(names[i]) + ", data: \"" + Mark(i) + "\"}";
  }
  embed += "]\n};\n</script>\n";

  std::string page(kPageHtml);
  Replace(page, "<title>celshow</title>", "<title>" + cli::Html(all) + " \xE2\x80\x94 celshow</title>");
  const std::string caption = "<div id=\"caption\">";
  const size_t at = page.find(caption);
  if (at != std::string::npos) {
    const size_t text = at + caption.size();
    page.replace(text, page.find("</div>", text) - text, cli::Html(all + " \xE2\x80\x94 " + how));
  }
  Replace(page, "<script src=\"celshow.js\"></script>", embed + InlineScript(kCelshowJs));
  Replace(page, "<script src=\"player.js\"></script>", InlineScript(kPlayerJs));
  return page;
}

}  // namespace

std::string ShowPage(const std::vector<ShowFile>& files, const ShowOptions& options) {
  std::vector<std::string> names;
  for (const ShowFile& f : files) names.push_back(f.name);
  std::string page = PageAround(names, options);
  for (size_t i = 0; i < files.size(); ++i)
    Replace(page, Mark(i), Base64(files[i].bytes.data(), files[i].bytes.size()));
  return page;
}

// The descriptor held before the move is closed first; otherwise it would leak when the other's is
// taken.
ShowStream& ShowStream::operator=(ShowStream&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    name_ = std::move(other.name_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ShowStream::~ShowStream() {
  if (fd_ >= 0) close(fd_);
}

bool WriteShowPage(const std::vector<ShowStream>& files, const ShowOptions& options,
                   const std::function<bool(const char* text, size_t size)>& write, std::string* why) {
  std::vector<std::string> names;
  for (const ShowStream& f : files) names.push_back(f.name());
  const std::string page = PageAround(names, options);
  auto put = [&](std::string_view text) {
    // Empty pieces are skipped, so write never gets zero bytes. A failed write leaves *why empty.
    if (!text.empty() && !write(text.data(), text.size())) {
      why->clear();
      return false;
    }
    return true;
  };
  size_t at = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string mark = Mark(i);
    // The search starts after the last mark, so the page's pieces are written in order and each is
    // searched once.
    const size_t found = page.find(mark, at);
    if (found == std::string::npos) {
      *why = "the player's page has no place for the show";
      return false;
    }
    if (!put(std::string_view(page).substr(at, found - at))) return false;
    at = found + mark.size();
    // whole groups of three bytes in base 64 as they come, the rest at the end
    std::vector<uint8_t> piece(3 << 16);
    size_t held = 0;
    for (;;) {
      const ssize_t n = read(files[i].fd(), piece.data() + held, piece.size() - held);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *why = cli::Terminal(files[i].name()) + ": " + std::strerror(errno);
        return false;
      }
      held += static_cast<size_t>(n);
      // For example, if held is 10 after a read, 9 bytes are encoded and 1 is moved to the front
      // to join the next read. Only at end of file (n == 0) are all held bytes encoded, with
      // padding.
      const size_t whole = n == 0 ? held : held / 3 * 3;
      if (!put(Base64(piece.data(), whole))) return false;
      std::memmove(piece.data(), piece.data() + whole, held - whole);
      held -= whole;
      if (n == 0) break;
    }
  }
  // The page's text after the last mark, up to its end, closes the document.
  return put(std::string_view(page).substr(at));
}

}  // namespace web
