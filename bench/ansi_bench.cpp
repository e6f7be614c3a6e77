// The local echo's speed: LocalWrite plus the local screen, as the console
// drives them, over an ANSI screen of colours, moves, erasing and text
// (the kind of screen file the door shows). The figure to hold is at least
// 20 MB/s; without a sysop terminal attached, so that the renderer's own
// work is not counted.
#include <benchmark/benchmark.h>

#include <string>

#include "console/local_ansi.h"
#include "platform/machine/machine.h"
#include "platform/devices/video.h"

namespace {

// One screen: a cleared page, a framed title, 20 coloured rows of text with
// cursor moves and line erases, a saved and restored position.
std::string ScreenFile() {
  std::string s = "\e[0m\e[2J\e[1;1H";
  s += "\e[1;37;44m\xC9";
  s += std::string(78, '\xCD');
  s += "\xBB\e[0m";
  for (int row = 2; row <= 22; ++row) {
    s += "\e[" + std::to_string(row) + ";1H";
    s += "\e[" + std::to_string(30 + row % 8) + ";" + std::to_string(40 + (row + 3) % 8) + "m";
    if (row % 3 == 0) s += "\e[1m";
    s += "\xBA The ghouls walk the old halls \xB0\xB1\xB2\xDB by night";
    s += "\e[5C";
    s += "\e[0;33mscore\e[K";
    s += "\e[s\e[2A\e[3D*\e[u";
    s += "\e[" + std::to_string(row) + ";79H\xBA";
  }
  s += "\e[24;1H\e[0;1;31mPress any key...\e[0m\r\n";
  return s;
}

void BM_LocalEcho(benchmark::State& state) {
  MachineStartForTest();
  LocalAnsiInit();
  const std::string screen = ScreenFile();
  for (auto _ : state) {
    for (unsigned char b : screen)
      if (!LocalWrite(b)) VideoWrite(b);
    benchmark::DoNotOptimize(TextAttr);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(screen.size()));
}
BENCHMARK(BM_LocalEcho);

// Plain text alone: the share of the screen's own TTY write.
void BM_LocalEchoPlainText(benchmark::State& state) {
  MachineStartForTest();
  LocalAnsiInit();
  const std::string text(4000, 'x');
  for (auto _ : state) {
    for (unsigned char b : text)
      if (!LocalWrite(b)) VideoWrite(b);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LocalEchoPlainText);

// The interpreter without the screen: sequences that change only its
// state and the attribute.
void BM_InterpreterOnly(benchmark::State& state) {
  MachineStartForTest();
  LocalAnsiInit();
  std::string text;
  for (int i = 0; i < 200; ++i) text += "\e[0;1;3" + std::to_string(i % 8) + ";4" + std::to_string((i + 1) % 8) + "m";
  for (auto _ : state) {
    for (unsigned char b : text) benchmark::DoNotOptimize(LocalWrite(b));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_InterpreterOnly);

}  // namespace

BENCHMARK_MAIN();
