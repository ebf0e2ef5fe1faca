// Writing shows into a file that travels, for every program that does it:
// celexport, and celimport when its output is named as one of those files.
// The options that shape the file written (--loop, --scale, --crf, ...) are
// one set of rows that each program puts into its own table, and the writing
// itself is one function, so that a file written in one step is the file
// written in two.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "export/formats.h"
#include "export/frames.h"
#include "export/show.h"

namespace cel {

// What the shared options asked for the file written.
struct FileOptions {
  int64_t loop = 0, scale = 0, crf = -1;
  int aspect = -1;  // -1 the format's default, 0 square pixels, 1 the monitor's 4:3
  bool loop_given = false;
  bool gif_fast = false;
  bool given = false;  // any of them (a page takes none)
};

// The rows of those options, each setting *options.
std::vector<cli::Option> FileOptionRows(FileOptions* options);

// What is wrong with the options given for the format (empty when they fit);
// otherwise the settings they make, in *settings.
std::string Settle(const Format& format, const std::string& out_name, const FileOptions& options,
                   ExportSettings* settings);

// Whether the name is that of a page that plays the show (.html, .htm).
bool IsPage(const std::string& name);

// One or more shows, opened by the caller, written into out_name in the
// format: names are the shows' names for the messages, which begin with
// program. speed, when given, overrides the pace each show stores. Returns
// the exit status: 0, 1 (nothing written) or 3 (a damaged show, written up
// to the damage).
struct ExportJob {
  const char* program = "celexport";
  std::vector<ShowBytes*> shows;
  std::vector<std::string> names;
  std::string out_name;
  const Format* format = nullptr;
  ExportSettings settings;
  std::optional<int64_t> speed;
  int64_t repeat = 1;
  bool overwrite = false;
  bool quiet = false;
};
int ExportShows(const ExportJob& job);

// The shows as one HTML page that plays them as celshow does (in a build
// with the browser player only): each show as the name that messages give
// it, the name the page gives it, and a file open at its start, which the
// page takes over. speed and repeat (0: none) as celshow takes them.
struct PageShow {
  std::string said;
  std::string name;
  int fd = -1;
};
int ExportPage(const char* program, std::vector<PageShow> shows, const std::string& out_name,
               std::optional<int64_t> speed, int64_t repeat, bool overwrite);

// Exit statuses of an export.
inline constexpr int kExportOk = 0;
inline constexpr int kExportFailed = 1;   // nothing written: no frame, no file, a failed write
inline constexpr int kExportDamaged = 3;  // written up to the damage

}  // namespace cel
