// celhtml: saves a show as one HTML file that plays in a browser, opened from
// disk, with no server and no network.
//   celhtml [--speed MS] [--repeat N] SHOW.ANM [MORE.ANM...] OUT.html
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/standard_options.h"
#include "platform/dos/console.h"
#include "platform/dos/files.h"
#include "platform/dos/output_file.h"
#include "web/show_page.h"

namespace {

void Help(FILE* to) {
  std::fprintf(to,
               "usage: celhtml [--speed MS] [--repeat N] SHOW.ANM [MORE.ANM...] OUT.html\n"
               "  Several files play as the segments of one show, in the order given.\n"
               "  --speed MS   delay between frames in milliseconds (default: the pace stored\n"
               "               in each file by celimport or the studio, else 0)\n"
               "  --repeat N   play N times; without it the show plays once and waits for a key\n"
               "  --help       this text;  --version  the version of celtools\n");
}

int Usage() {
  Help(stderr);
  return 2;
}

bool Number(const char* s, long* out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(s, &end, 10);
  if (errno || end == s || *end) return false;
  *out = v;
  return true;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char* argv[]) {
  web::ShowOptions options;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (cli::Answer(argv[i], "celhtml", [] { Help(stdout); })) return 0;
    if ((a == "--speed" || a == "--repeat") && i + 1 < argc) {
      long v = 0;
      if (!Number(argv[++i], &v)) return Usage();
      if (a == "--speed") options.speed = v;
      else options.repeat = std::to_string(v);
    } else if (a.rfind("--", 0) == 0) {
      return Usage();
    } else {
      paths.push_back(a);
    }
  }
  if (paths.size() < 2) return Usage();
  const std::string out = paths.back();
  paths.pop_back();
  std::vector<web::ShowFile> files;
  for (const std::string& p : paths) {
    std::vector<uint8_t> data;
    std::string why;
    if (!dos::ReadInput(p.c_str(), &data, &why)) {
      std::fprintf(stderr, "celhtml: cannot read %s: %s\n", dos::Printable(p).c_str(), why.c_str());
      return 1;
    }
    files.push_back({BaseName(p), std::move(data)});
  }
  // The page appears whole or not at all; an earlier page of that name is
  // replaced, anything else (a folder, a link to a file) is left alone.
  const std::string page = web::ShowPage(files, options);
  dos::OutputRules rules;
  rules.replace = true;
  dos::OutputFile file;
  std::string why;
  if (!file.Open(out, rules, &why) || !file.Write(page.data(), page.size()) || !file.Commit(&why)) {
    if (why.empty()) why = std::strerror(errno);
    std::fprintf(stderr, "celhtml: cannot write %s: %s\n", dos::Printable(out).c_str(), why.c_str());
    return 1;
  }
  return 0;
}
