// Writes the studio: the browser player's one-file page, with no show in it,
// and the studio around it (its panel, celpress's code and the show library in
// WebAssembly, and the script that drives them: its modules and Mediabunny,
// bundled by esbuild), as one HTML file that works opened from disk.
//   studio_page STUDIO.html STUDIO.js CELSTUDIO.js CELSTUDIO.wasm OUT.html
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "cli/quote.h"
#include "page/page_assets.h"
#include "page/show_page.h"

namespace {

bool ReadFile(const char* path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

bool ReplaceOnce(std::string& page, const std::string& what, const std::string& with) {
  const size_t at = page.find(what);
  if (at == std::string::npos) return false;
  page.replace(at, what.size(), with);
  return true;
}

// The studio hands the player's scripts on to the pages it writes, taking
// them from its own page: each must stand there as it is, and be found by its id.
bool MarkScript(std::string& page, std::string_view js, const char* id) {
  const std::string plain = "<script>\n" + std::string(js) + "\n</script>";
  if (web::InlineScript(js) != plain || js.find('\r') != std::string_view::npos) return false;
  return ReplaceOnce(page, plain, "<script id=\"" + std::string(id) + "\">\n" + std::string(js) + "\n</script>");
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: studio_page STUDIO.html STUDIO.js CELSTUDIO.js CELSTUDIO.wasm OUT.html\n");
    return 2;
  }
  std::string panel, script, loader, wasm;
  if (!ReadFile(argv[1], &panel) || !ReadFile(argv[2], &script) || !ReadFile(argv[3], &loader) ||
      !ReadFile(argv[4], &wasm)) {
    std::fprintf(stderr, "studio_page: cannot read the studio's files\n");
    return 1;
  }
  std::string page = web::ShowPage({}, web::ShowOptions{});
  const size_t title = page.find("<title>");
  const size_t title_end = page.find("</title>");
  if (title == std::string::npos || title_end == std::string::npos) return 1;
  page.replace(title, title_end - title, "<title>celstudio");
  if (!MarkScript(page, web::kPlayerJs, "player-js") || !MarkScript(page, web::kCelshowJs, "celshow-js")) {
    std::fprintf(stderr, "studio_page: the player's scripts do not stand in the page as they are\n");
    return 1;
  }
  const std::string data = "<script>\nwindow.CELSTUDIO = {\n  page: " + cli::JsonInScript(std::string(web::kPageHtml)) +
                           ",\n  wasm: \"" + web::Base64(reinterpret_cast<const uint8_t*>(wasm.data()), wasm.size()) +
                           "\"\n};\n</script>\n";
  if (!ReplaceOnce(page, "<body>\n", "<body>\n" + panel) ||
      !ReplaceOnce(page, "</body>",
                   data + web::InlineScript(loader) + "\n" + web::InlineScript(script) + "\n</body>")) {
    std::fprintf(stderr, "studio_page: the player's page has no body\n");
    return 1;
  }
  // a failed write never leaves half a page under the page's name
  const std::string temp = std::string(argv[5]) + ".part";
  std::ofstream out(temp, std::ios::binary | std::ios::trunc);
  out << page;
  out.close();
  if (!out || std::rename(temp.c_str(), argv[5]) != 0) {
    std::remove(temp.c_str());
    std::fprintf(stderr, "studio_page: cannot write %s\n", argv[5]);
    return 1;
  }
  return 0;
}
