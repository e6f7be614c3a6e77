// The sysop's terminal shows a change within one tick (55 ms) of its
// writing: the time from a write to the video BIOS until the renderer's
// bytes arrive on the master side of a pseudo-terminal, over many writes;
// and the rate of TTY output through the video BIOS while the renderer
// runs.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/video.h"
#include "platform/terminal/terminal_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Drain(int master, int quietMs) {
  char buf[65536];
  for (;;) {
    pollfd pfd{master, POLLIN, 0};
    if (poll(&pfd, 1, quietMs) <= 0) return;
    if (read(master, buf, sizeof buf) <= 0) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int writes = argc > 1 ? std::atoi(argv[1]) : 400;
  int master = -1, slave = -1;
  char name[128];
  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 25;
  if (openpty(&master, &slave, name, nullptr, &ws) != 0) {
    std::perror("openpty");
    return 1;
  }
  std::string error;
  if (!machine::LocalTerminalStart(name, true, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  Drain(master, 100);  // the first full redraw

  // Latency: one cell changed, then the time until the first byte of the
  // redraw arrives. The pause between writes varies so that writes fall
  // at every phase of the renderer's sleep.
  std::vector<double> latencies;
  for (int i = 0; i < writes; ++i) {
    GotoXY(1 + i % 80, 1 + (i / 80) % 25);
    auto start = Clock::now();
    VideoWrite(static_cast<uint8_t>('A' + i % 26));
    pollfd pfd{master, POLLIN, 0};
    if (poll(&pfd, 1, 1000) <= 0) {
      std::fprintf(stderr, "no redraw within 1 s\n");
      return 1;
    }
    latencies.push_back(Ms(Clock::now() - start));
    Drain(master, 2 + i % 13);
  }
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) { return latencies[static_cast<size_t>(q * (latencies.size() - 1))]; };
  std::printf("write -> terminal latency over %d writes: median %.2f ms, p99 %.2f ms, worst %.2f ms "
              "(limit: one tick, 54.9 ms)\n",
              writes, at(0.5), at(0.99), latencies.back());

  // Throughput: ANSI-art-like text through the TTY rules while the
  // renderer redraws it on the pseudo-terminal, drained by a reader.
  std::atomic<bool> done{false};
  std::thread reader([&] {
    char buf[65536];
    while (!done) {
      pollfd pfd{master, POLLIN, 0};
      if (poll(&pfd, 1, 10) > 0) (void)!read(master, buf, sizeof buf);
    }
  });
  std::string line;
  for (int c = 0; c < 78; ++c) line.push_back(static_cast<char>(c % 3 ? 0xB0 + c % 4 : 'a' + c % 26));
  line += "\r\n";
  const size_t total = 64u << 20;
  auto start = Clock::now();
  size_t sent = 0;
  while (sent < total) {
    for (char ch : line) VideoWrite(static_cast<uint8_t>(ch));
    sent += line.size();
  }
  double perByte = Ms(Clock::now() - start);
  start = Clock::now();
  sent = 0;
  while (sent < total) {
    VideoWrite(std::string_view(line));
    sent += line.size();
  }
  double perLine = Ms(Clock::now() - start);
  done = true;
  reader.join();
  std::printf("VideoWrite with the renderer live: %.0f MB/s byte by byte, %.0f MB/s a line at a time "
              "(need: 20 MB/s)\n",
              total / 1e6 / (perByte / 1000), total / 1e6 / (perLine / 1000));
  machine::LocalTerminalStop();
  close(master);
  close(slave);
  return 0;
}
