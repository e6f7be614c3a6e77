// A UTF-8 caller's line: the cost of turning the door's CP437 bytes into
// UTF-8 and the caller's UTF-8 back, over the bundled intro screen (block
// art, box lines and colours) and a board frame of walls. Reported as
// bytes of the door's side per second; the line itself runs at most at
// 115200 bit/s, about 11.5 kB/s, so anything in MB/s is no cost at all.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/tools/cp437.h"

namespace {

std::string Intro() {
  std::ifstream in(std::string(GHOULRUN_DATA_DIR) + "/GHOULINT.ANS", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// 21 rows of a board as the door draws it: frames, walls and blanks.
std::string Board() {
  std::string s = "\x1b[1;37;44m\x1b[2J\xDC";
  for (int i = 0; i < 76; ++i) s += '\xDC';
  for (int r = 0; r < 21; ++r) {
    s += "\r\n\xDB";
    for (int c = 0; c < 75; ++c) s += (c * 7 + r) % 5 == 0 ? "\x1b[37m\xDB" : " ";
    s += "\x1b[37m\xDB";
  }
  return s;
}

void Encode(benchmark::State& state, const std::string& text) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    Cp437ToUtf8(text, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void Decode(benchmark::State& state, const std::string& text) {
  const std::string wire = Cp437ToUtf8(text);
  for (auto _ : state) benchmark::DoNotOptimize(Utf8ToCp437(wire));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(wire.size()));
}

void BM_Cp437ToUtf8Intro(benchmark::State& state) { Encode(state, Intro()); }
void BM_Cp437ToUtf8Board(benchmark::State& state) { Encode(state, Board()); }
void BM_Utf8ToCp437Intro(benchmark::State& state) { Decode(state, Intro()); }
void BM_Utf8ToCp437Board(benchmark::State& state) { Decode(state, Board()); }

}  // namespace

BENCHMARK(BM_Cp437ToUtf8Intro);
BENCHMARK(BM_Cp437ToUtf8Board);
BENCHMARK(BM_Utf8ToCp437Intro);
BENCHMARK(BM_Utf8ToCp437Board);
BENCHMARK_MAIN();
