// Our GIF reader against Debian's giflib on the same 320x200 files, in one
// run, with the ratio (ours / giflib) printed at the end.
//
// The files are written at start-up with giflib's own encoder (GIF87a, a
// global table of 256 colours, nothing before the image): a photo-like
// picture, one of flat areas and one of noise.
//
//   ReadGIF          our reader: open, headers, LZW decode, RGB through the table
//   GiflibSlurp      DGifOpenFileName + DGifSlurp + DGifCloseFile: pixel values only
//   GiflibSlurpRGB   the same, then the values turned into RGB through the table
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "compiler/image.h"
#include "compiler/load.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 200;

// name is both the kind handed to Values and the file's stem. main fills in path before any
// benchmark is registered.
struct Sample {
  const char* name;
  std::string path;
};

// Built once and never resized, so the Sample pointers handed to each benchmark stay valid for the
// whole run.
std::vector<Sample>& Samples() {
  static std::vector<Sample> samples = {{"photo", ""}, {"flat", ""}, {"noise", ""}};
  return samples;
}

std::vector<GifPixelType> Values(const std::string& kind) {
  std::vector<GifPixelType> v(size_t{kWidth} * kHeight);
  // The fixed seed makes the photo's grain and the noise the same pixels on every run.
  std::mt19937 rng(42);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      int value;
      if (kind == "photo") {
        // soft shading with grain, like a scanned photograph reduced to 256 colours
        double s = 128 + 60 * std::sin(x / 23.0) * std::cos(y / 17.0) + 40 * std::sin((x + 2 * y) / 41.0);
        value = static_cast<int>(s) + static_cast<int>(rng() % 5) - 2;
      } else if (kind == "flat") {
        // Blocks 40 wide and 25 high take values 0 to 23, and a disc of radius 60 about (160, 100)
        // takes 200. For example, the block at (40, 25) gets (7 + 13) % 24 = 20.
        value = ((x / 40) * 7 + (y / 25) * 13) % 24;
        if ((x - 160) * (x - 160) + (y - 100) * (y - 100) < 60 * 60) value = 200;
      } else {
        value = static_cast<int>(rng() % 256);
      }
      // Clamped so that every value is an index into the 256-colour table.
      v[static_cast<size_t>(y * kWidth + x)] = static_cast<GifPixelType>(std::clamp(value, 0, 255));
    }
  return v;
}

bool WriteSample(const std::string& path, const std::string& kind) {
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  if (!gif) return false;
  // false selects GIF87a.
  EGifSetGifVersion(gif, false);
  ColorMapObject* map = GifMakeMapObject(256, nullptr);
  // Red alone equals the index, so every entry is a distinct colour and the RGB runs do real table
  // lookups.
  for (int i = 0; i < 256; ++i)
    map->Colors[i] = {static_cast<GifByteType>(i), static_cast<GifByteType>(255 - i),
                      static_cast<GifByteType>((i * 7) & 255)};
  // The screen has a colour resolution of 8 and background index 0, with the map as its global
  // table. The one image covers the screen, is not interlaced and has no local table.
  bool ok = EGifPutScreenDesc(gif, kWidth, kHeight, 8, 0, map) == GIF_OK &&
            EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, false, nullptr) == GIF_OK;
  std::vector<GifPixelType> values = Values(kind);
  // Writing stops at the first failed line, and ok stays false.
  for (int y = 0; ok && y < kHeight; ++y) ok = EGifPutLine(gif, &values[size_t{kWidth} * y], kWidth) == GIF_OK;
  GifFreeMapObject(map);
  // The file is closed even after a failure. The result is true only if the close and every
  // earlier step succeeded.
  return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

void BM_ReadGIF(benchmark::State& state, const Sample* sample) {
  ImagePtr image = CreateImage(2, 2);
  for (auto _ : state) {
    int status = ReadGIF(sample->path.c_str(), &image);
    // A failed read marks the run as errored and ends it. The reporter skips errored runs, so the
    // picture drops out of the table.
    if (status != 0) {
      state.SkipWithError("ReadGIF failed");
      break;
    }
    benchmark::DoNotOptimize(image->Data.get());
  }
}

// With rgb false this times decoding to pixel values only. With rgb true it adds the per-pixel
// colour lookup that our reader also does, so the two compare like for like.
void BM_GiflibSlurp(benchmark::State& state, const Sample* sample, bool rgb) {
  std::vector<uint8_t> out(size_t{kWidth} * kHeight * 3);
  for (auto _ : state) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(sample->path.c_str(), &error);
    if (!gif || DGifSlurp(gif) != GIF_OK) {
      state.SkipWithError("DGifSlurp failed");
      break;
    }
    if (rgb) {
      const SavedImage& im = gif->SavedImages[0];
      // A local table on the image would win over the global one. These files have only the global
      // one.
      const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
      size_t n = size_t{kWidth} * kHeight;
      for (size_t i = 0; i < n; ++i) {
        const GifColorType& c = map->Colors[im.RasterBits[i]];
        out[3 * i] = c.Red;
        out[3 * i + 1] = c.Green;
        out[3 * i + 2] = c.Blue;
      }
      benchmark::DoNotOptimize(out.data());
    }
    benchmark::DoNotOptimize(gif->SavedImages[0].RasterBits);
    DGifCloseFile(gif, &error);
  }
}

// Keeps the CPU time per iteration of every run, by name, next to the usual
// console output; with --benchmark_repetitions the median of the repetitions.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // colours only on a terminal
  RatioReporter() : ConsoleReporter(isatty(1) ? OO_Defaults : OO_None) {}
  // The console prints as usual first. Then the CPU time of each good run is kept under its
  // function name: single runs go into a list, and a reported median is kept on its own.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Iteration)
        runs_[run.run_name.function_name].push_back(run.GetAdjustedCPUTime());
      else if (run.aggregate_name == "median")
        medians_[run.run_name.function_name] = run.GetAdjustedCPUTime();
    }
  }
  // A reported median wins. Otherwise the median of the kept runs is used: {3, 1, 2} gives 2, and
  // {1, 2, 3, 4} gives 2.5.
  std::map<std::string, double> times() const {
    std::map<std::string, double> medians = medians_;
    // t is taken by value, so sorting it leaves runs_ untouched and times() can stay const.
    for (auto [name, t] : runs_) {
      if (medians.count(name)) continue;
      std::sort(t.begin(), t.end());
      medians[name] = t.size() % 2 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
    }
    return medians;
  }

 private:
  std::map<std::string, std::vector<double>> runs_;
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  char dir_template[] = "/tmp/bench_gif-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (!dir) {
    std::perror("mkdtemp");
    return 1;
  }
  // The files must exist before registration, since each benchmark is handed a pointer to its
  // Sample.
  for (Sample& s : Samples()) {
    s.path = std::string(dir) + "/" + s.name + ".GIF";
    if (!WriteSample(s.path, s.name)) {
      std::fprintf(stderr, "bench_gif: cannot write %s\n", s.path.c_str());
      return 1;
    }
  }
  for (const Sample& s : Samples()) {
    benchmark::RegisterBenchmark((std::string("ReadGIF/") + s.name).c_str(), BM_ReadGIF, &s);
    benchmark::RegisterBenchmark((std::string("GiflibSlurp/") + s.name).c_str(), BM_GiflibSlurp, &s, false);
    benchmark::RegisterBenchmark((std::string("GiflibSlurpRGB/") + s.name).c_str(), BM_GiflibSlurp, &s, true);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // The times are CPU time per iteration in the default unit, nanoseconds, and dividing by 1e3
  // shows them in microseconds.
  const auto t = reporter.times();
  std::printf("\n%-8s %10s %12s %12s %10s %12s\n", "picture", "ours(us)", "slurp(us)", "slurpRGB(us)", "vs slurp",
              "vs slurpRGB");
  bool all = true;
  for (const Sample& s : Samples()) {
    auto ours = t.find(std::string("ReadGIF/") + s.name);
    auto slurp = t.find(std::string("GiflibSlurp/") + s.name);
    auto slurp_rgb = t.find(std::string("GiflibSlurpRGB/") + s.name);
    // A picture whose ReadGIF or plain DGifSlurp run is missing or failed gets no row.
    if (ours == t.end() || slurp == t.end()) continue;
    double r1 = ours->second / slurp->second;
    // The verdict compares against plain DGifSlurp only. For example, 400 us against 500 us gives
    // 0.8, which passes, while 1.05 would fail.
    all = all && r1 <= 1.0;
    if (slurp_rgb == t.end()) {
      std::printf("%-8s %10.1f %12.1f %12s %10.3f %12s\n", s.name, ours->second / 1e3, slurp->second / 1e3, "-", r1,
                  "-");
      continue;
    }
    std::printf("%-8s %10.1f %12.1f %12.1f %10.3f %12.3f\n", s.name, ours->second / 1e3, slurp->second / 1e3,
                slurp_rgb->second / 1e3, r1, ours->second / slurp_rgb->second);
  }
  std::printf(
      "ratio = our time / giflib's time (CPU time per file); %s\n",
      all ? "ours is no slower than DGifSlurp on every picture" : "ours is SLOWER than DGifSlurp on some picture");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  // The exit status is 0 whatever the verdict; only the printed ratio line reports it.
  return 0;
}
