// celhtml: saves a show as one HTML file that plays in a browser, opened from
// disk, with no server and no network.
//   celhtml [--speed MS] [--repeat N] [-y] SHOW.ANM [MORE.ANM...] OUT.html
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/options.h"
#include "cli/standard_options.h"
#include "platform/dos/console.h"
#include "io/input.h"
#include "io/output_file.h"
#include "page/show_page.h"

namespace {

const char kUsage[] =
    "usage: celhtml [--speed MS] [--repeat N] [-y] SHOW.ANM [MORE.ANM...] OUT.html\n"
    "  Several files play as the segments of one show, in the order given.\n"
    "  The page's name ends in .html or .htm.\n";

constexpr char kProgram[] = "celhtml";

// Whether the name ends in .html or .htm, in any case: a name without it is
// not a page's (a show named last by mistake, or a wildcard's last match).
bool IsPageName(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "html" || ext == "htm";
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char* argv[]) {
  web::ShowOptions options;
  bool overwrite = false;
  using cli::Takes;
  // options may come after the shows too, as they always could
  const cli::Options table{
      kProgram,
      kUsage,
      "",
      {{"speed", 0, Takes::kInteger, "MS",
        "delay between frames in milliseconds (default: the pace stored\n"
        "in each file by celimport or the studio, else 0)",
        [&](const cli::Given& g) { return options.speed = static_cast<long>(g.integer), cli::kGoOn; }, INT32_MIN,
        INT32_MAX},
       {"repeat", 0, Takes::kInteger, "N", "play N times; without it the show plays once and waits for a key",
        [&](const cli::Given& g) { return options.repeat = std::to_string(g.integer), cli::kGoOn; }, 1, 65535},
       {"overwrite", 'y', Takes::kNothing, "", "replace an existing OUT.html",
        [&](const cli::Given&) { return overwrite = true, cli::kGoOn; }},
       {"help", 0, Takes::kNothing, "", "this text", nullptr},
       {"version", 0, Takes::kNothing, "", "the version of celtools", nullptr}}};
  std::vector<std::string> paths;
  if (const int status = cli::Parse(table, argc, argv, &paths); status != cli::kGoOn) return status;
  if (paths.size() < 2) return cli::Misuse(kProgram, "give one or more animation files and the page's name");
  const std::string out = paths.back();
  paths.pop_back();
  if (!IsPageName(out)) {
    return cli::Misuse(kProgram, dos::Printable(out) + ": the page's name must end in .html or .htm; nothing written");
  }
  // Each file opened first, as inputs are, and read as the page is written:
  // the page holds the files whole, the program a piece of one at a time.
  std::vector<web::ShowStream> files;
  for (const std::string& p : paths) {
    std::string why;
    const int fd = io::OpenInput(p.c_str(), &why);
    if (fd < 0) {
      std::fprintf(stderr, "celhtml: cannot read %s: %s\n", dos::Printable(p).c_str(), why.c_str());
      return 1;
    }
    files.emplace_back(BaseName(p), fd);
  }
  // The page appears whole or not at all; an existing file of that name is
  // replaced only with -y, and a folder or a link to a file never.
  io::OutputRules rules;
  rules.replace = overwrite;
  io::OutputFile file;
  std::string why;
  if (!file.Open(out, rules, &why)) {
    std::fprintf(stderr, "celhtml: cannot write %s: %s\n", dos::Printable(out).c_str(), why.c_str());
    return 1;
  }
  bool wrote = true;  // the last write went through: a failure is the reading's
  const bool written = web::WriteShowPage(
      files, options, [&](const char* text, size_t size) { return wrote = file.Write(text, size), wrote; }, &why);
  if (!written && !wrote) {
    std::fprintf(stderr, "celhtml: cannot write %s: %s\n", dos::Printable(out).c_str(), std::strerror(errno));
    return 1;
  }
  if (!written) {
    std::fprintf(stderr, "celhtml: cannot read %s\n", why.c_str());
    return 1;
  }
  if (!file.Commit(&why)) {
    if (why.empty()) why = std::strerror(errno);
    std::fprintf(stderr, "celhtml: cannot write %s: %s\n", dos::Printable(out).c_str(), why.c_str());
    return 1;
  }
  return 0;
}
