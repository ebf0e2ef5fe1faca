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
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/standard_options.h"
#include "web/show_page.h"

namespace {

void Help(FILE* to) {
  std::fprintf(to,
               "usage: celhtml [--speed MS] [--repeat N] SHOW.ANM [MORE.ANM...] OUT.html\n"
               "  Several files play as the segments of one show, in the order given.\n"
               "  --speed MS   delay between frames in milliseconds (default 0)\n"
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

// Writes the page next to its final name first, so that a failure never
// leaves half a page under that name.
bool WriteFile(const std::string& path, const std::string& text) {
  const std::string temp = path + ".part";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool ok = done == text.size() && fsync(fd) == 0;
  if (close(fd) != 0 || !ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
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
    std::ifstream in(p, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "celhtml: cannot read %s\n", p.c_str());
      return 1;
    }
    files.push_back({BaseName(p), std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})});
  }
  if (!WriteFile(out, web::ShowPage(files, options))) {
    std::fprintf(stderr, "celhtml: cannot write %s: %s\n", out.c_str(), std::strerror(errno));
    return 1;
  }
  return 0;
}
