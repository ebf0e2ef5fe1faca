// celpress's speed: the encoder on one 64000-byte cell pair, and compiling
// 100 IPI cells, in process (with the time spent reading split out) and as the
// real program.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "compiler/encode.h"
#include "compiler/grey.h"
#include "compiler/load.h"
#include "compiler/output.h"
#include "show/show_writer.h"

namespace {

constexpr int kW = 320, kH = 200;
constexpr size_t kCell = size_t{kW} * kH;

// A gradient with a 40-pixel square that moves 9 pixels right and 5 down per cell.
std::vector<uint8_t> DrawCell(int index) {
  std::vector<uint8_t> rgb(kCell * 3);
  int sx = (index * 9) % (kW - 40), sy = (index * 5) % (kH - 40);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t* p = &rgb[(size_t(y) * kW + x) * 3];
      bool square = x >= sx && x < sx + 40 && y >= sy && y < sy + 40;
      p[0] = square ? 250 : static_cast<uint8_t>(x * 200 / kW);
      p[1] = square ? 240 : static_cast<uint8_t>(y * 150 / kH);
      p[2] = square ? 30 : static_cast<uint8_t>((x + y) / 4);
    }
  return rgb;
}

ImagePtr GreyCell(const std::vector<uint8_t>& rgb) {
  ImagePtr image = CreateImage(kW, kH);
  std::memcpy(image->Data.get(), rgb.data(), rgb.size());
  ConvertImage(image.get());
  return image;
}

int DevNull() {
  static int fd = open("/dev/null", O_WRONLY);
  return fd;
}

void RunEncoder(benchmark::State& state, const Image* previous, const Image* current) {
  for (auto _ : state) {
    EncodeCell(DevNull(), previous, current, kCell, kCell / 2, 0);
    EndCell(DevNull());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCell));
}

// A grey cell of one level throughout.
ImagePtr Flat(uint8_t level) {
  ImagePtr image = CreateImage(kW, kH);
  std::memset(image->Data.get(), level, kCell);
  return image;
}

// A moving square over a still background: a few hundred changed pairs in 40 runs.
void BM_EncodeCell_Typical(benchmark::State& state) {
  ImagePtr a = GreyCell(DrawCell(0)), b = GreyCell(DrawCell(1));
  RunEncoder(state, a.get(), b.get());
}
BENCHMARK(BM_EncodeCell_Typical);

// Every pair changed: one run of 32000 pairs.
void BM_EncodeCell_AllChanged(benchmark::State& state) {
  ImagePtr a = Flat(0), b = Flat(252);
  RunEncoder(state, a.get(), b.get());
}
BENCHMARK(BM_EncodeCell_AllChanged);

// The worst case: every other pair changed, 16000 single-pair records, one write each.
void BM_EncodeCell_EveryOtherPair(benchmark::State& state) {
  ImagePtr a = Flat(0), b = Flat(0);
  for (size_t i = 0; i < kCell; i += 4) b->Data[i] = 100;
  RunEncoder(state, a.get(), b.get());
}
BENCHMARK(BM_EncodeCell_EveryOtherPair);

// The scan alone at its longest: every pixel differs by 4, below a minimum of 4.
void BM_EncodeCell_ScanNothingWritten(benchmark::State& state) {
  ImagePtr a = Flat(100), b = Flat(104);
  for (auto _ : state) {
    EncodeCell(DevNull(), a.get(), b.get(), kCell, kCell / 2, 4);
    EndCell(DevNull());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCell));
}
BENCHMARK(BM_EncodeCell_ScanNothingWritten);

// Grey levels of one cell in place (the colour pixels are put back outside the timing).
void BM_ConvertImage(benchmark::State& state) {
  std::vector<uint8_t> rgb = DrawCell(3);
  ImagePtr image = CreateImage(kW, kH);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(image->Data.get(), rgb.data(), rgb.size());
    state.ResumeTiming();
    ConvertImage(image.get());
    benchmark::DoNotOptimize(image->Data.get());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCell));
}
BENCHMARK(BM_ConvertImage);

// 100 cells in a folder of their own, made once.
const std::string& CellFolder() {
  static std::string folder = [] {
    std::string dir = std::filesystem::temp_directory_path() / ("celbench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    for (int i = 0; i < 100; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/C%03d.IPI", i);
      FILE* f = std::fopen((dir + name).c_str(), "wb");
      const uint8_t header[4] = {kW >> 8, kW & 0xFF, kH >> 8, kH & 0xFF};
      std::vector<uint8_t> rgb = DrawCell(i);
      std::fwrite(header, 1, 4, f);
      std::fwrite(rgb.data(), 1, rgb.size(), f);
      std::fclose(f);
      // the same cell as a PPM for the peer
      std::snprintf(name, sizeof name, "/C%03d.ppm", i);
      f = std::fopen((dir + name).c_str(), "wb");
      std::fprintf(f, "P6\n%d %d\n255\n", kW, kH);
      std::fwrite(rgb.data(), 1, rgb.size(), f);
      std::fclose(f);
    }
    std::atexit([] { std::filesystem::remove_all(folder); });
    return dir;
  }();
  return folder;
}

// The main loop's work per cell, with the reads timed apart: read, grey levels, encode, write.
void BM_Compile100Cells(benchmark::State& state) {
  const std::string& dir = CellFolder();
  std::vector<std::string> names;
  for (int i = 0; i < 100; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/C%03d.IPI", i);
    names.push_back(dir + name);
  }
  std::string out = dir + "/BENCH.ANM";
  double reading = 0, converting = 0, encoding = 0, total = 0;
  auto since = [](auto t0) { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    int fd = CreateOutput(out.c_str());
    show::ShowWriter writer(fd, 0);
    ImagePtr previous = CreateImage(2, 2), current = CreateImage(2, 2);
    for (size_t i = 0; i < names.size(); ++i) {
      auto r0 = std::chrono::steady_clock::now();
      if (ReadImage(names[i].c_str(), &current) != 0) state.SkipWithError("read failed");
      reading += since(r0);
      auto c0 = std::chrono::steady_clock::now();
      ConvertImage(current.get());
      converting += since(c0);
      auto e0 = std::chrono::steady_clock::now();
      if (!writer.Frame({current->Data.get(), kCell})) state.SkipWithError("write failed");
      encoding += since(e0);
      std::swap(previous, current);
    }
    if (!writer.End()) state.SkipWithError("write failed");
    CloseOutput(fd);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["cells_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * 100), benchmark::Counter::kIsRate);
  state.counters["share_reading"] = reading / total;
  state.counters["share_grey"] = converting / total;
  state.counters["share_encode_write"] = encoding / total;
  state.counters["share_outside_reading"] = 1.0 - reading / total;
}
BENCHMARK(BM_Compile100Cells)->Unit(benchmark::kMillisecond);

// The real program on the same 100 cells, console to /dev/null.
void BM_CelpressProgram100Cells(benchmark::State& state) {
  const std::string& dir = CellFolder();
  std::string program = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "bin/celpress";
  // the build makes celpress before this benchmark: a missing program is a broken build
  if (access(program.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "bench_celpress: %s is missing\n", program.c_str());
    std::abort();
  }
  for (auto _ : state) {
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      if (chdir(dir.c_str()) != 0) _exit(126);
      execl(program.c_str(), "celpress", "C*.IPI", "PROG.ANM", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("celpress failed");
  }
  state.counters["cells_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * 100), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CelpressProgram100Cells)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: ImageMagick turning the same 100 cells into a grey animated GIF.
void BM_ImageMagickGif100Cells(benchmark::State& state) {
  const std::string& dir = CellFolder();
  const char* convert = "/usr/bin/convert";
  if (access(convert, X_OK) != 0) {
    state.SkipWithError("ImageMagick is not installed");
    return;
  }
  for (auto _ : state) {
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      execl(convert, "convert", "C*.ppm", "-colorspace", "Gray", "-layers", "Optimize", "PEER.GIF",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("convert failed");
  }
  state.counters["cells_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * 100), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImageMagickGif100Cells)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
