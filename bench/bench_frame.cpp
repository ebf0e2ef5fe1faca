// The frame decoder against a plain memcpy of the same bytes: a whole screen,
// and a frame of scattered runs and words as celpress writes them.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/pc/pc.h"
#include "platform/pc/test_switches.h"
#include "player/celshowa.h"

namespace {

void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// A PC of the benchmark's own whose retrace never makes the decoder wait.
uint8_t* Screen() {
  static uint8_t* vram = [] {
    static char dir[] = "/tmp/bench-frame-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    setenv("XDG_RUNTIME_DIR", dir, 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    pc::SetDeviceAutostart(false);
    pc::SetEndlessRetrace(true);
    return pc::Linear(pc::kDisplayMemory, 64000);
  }();
  return vram;
}

std::vector<uint8_t> FullFrame() {
  std::vector<uint8_t> f;
  Put16(f, AnimFull);
  for (int i = 0; i < 64000; ++i) f.push_back(static_cast<uint8_t>((i * 7) & 0xFC));
  Put16(f, AnimEndFrame);
  return f;
}

// Runs of `run` pairs with a gap of one pair, and single words between, over the whole screen.
std::vector<uint8_t> DeltaFrame(int run) {
  std::vector<uint8_t> f;
  for (uint32_t pos = 0; pos + run + 4 < 32000; pos += run + 4) {
    Put16(f, AnimRun);
    Put16(f, static_cast<uint16_t>(pos));
    Put16(f, static_cast<uint16_t>(run));
    for (int i = 0; i < 2 * run; ++i) f.push_back(static_cast<uint8_t>(i * 4));
    Put16(f, AnimWord);
    Put16(f, static_cast<uint16_t>(pos + run + 2));
    Put16(f, 0x8080);
  }
  Put16(f, AnimEndFrame);
  return f;
}

void Decode(benchmark::State& state, const std::vector<uint8_t>& frame) {
  uint8_t* vram = Screen();
  (void)vram;
  for (auto _ : state) benchmark::DoNotOptimize(AnimateFrame(frame.data(), frame.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}

void Copy(benchmark::State& state, const std::vector<uint8_t>& frame) {
  uint8_t* vram = Screen();
  const size_t n = std::min<size_t>(frame.size(), 64000);
  for (auto _ : state) {
    std::memcpy(vram, frame.data(), n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_DecodeFull(benchmark::State& s) { Decode(s, FullFrame()); }
void BM_MemcpyFull(benchmark::State& s) { Copy(s, FullFrame()); }
void BM_DecodeDelta(benchmark::State& s) { Decode(s, DeltaFrame(static_cast<int>(s.range(0)))); }
void BM_MemcpyDelta(benchmark::State& s) { Copy(s, DeltaFrame(static_cast<int>(s.range(0)))); }

BENCHMARK(BM_DecodeFull);
BENCHMARK(BM_MemcpyFull);
BENCHMARK(BM_DecodeDelta)->Arg(2)->Arg(16)->Arg(160);
BENCHMARK(BM_MemcpyDelta)->Arg(2)->Arg(16)->Arg(160);

}  // namespace

BENCHMARK_MAIN();
