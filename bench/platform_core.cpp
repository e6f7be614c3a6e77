// Figures of the platform core: how soon Idle wakes on an event, what an
// event and an interrupt cost, how exactly the clock thread keeps its
// deadlines, and how fast text files read and write.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"
#include "platform/files/files.h"
#include "platform/machine/machine.h"

namespace {

using Clock = std::chrono::steady_clock;

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Takes its own copy to sort, so the caller's order stays as measured. The index is rounded down:
// for 2000 values and p = 0.99, 0.99 * 1999 = 1979.01 picks v[1979]. The list must hold at least
// one value, since size() - 1 wraps on an empty one.
double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

void IdleWake() {
  std::atomic<int64_t> sentAt{0};
  std::atomic<bool> stop{false};
  std::vector<double> latencies;
  std::thread notifier([&] {
    while (!stop.load()) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      // Stamped before the notify, so a wake caused by this event finds its own send time and not
      // the previous one.
      sentAt.store(Clock::now().time_since_epoch().count());
      machine::NotifyEvent();
    }
  });
  for (int i = 0; i < 2000; ++i) {
    Idle();
    const int64_t sent = sentAt.load();
    // Zero means nothing has been sent yet, so an Idle return before the first event is not
    // counted.
    if (sent != 0) latencies.push_back(Us(Clock::now().time_since_epoch() - Clock::duration(sent)));
  }
  stop = true;
  notifier.join();
  std::printf("Idle wake after NotifyEvent: median %.1f us, p99 %.1f us (%zu wakes)\n",
              Percentile(latencies, 0.5), Percentile(latencies, 0.99), latencies.size());
}

void Costs() {
  constexpr int N = 2'000'000;
  auto t0 = Clock::now();
  for (int i = 0; i < N; ++i) machine::NotifyEvent();
  auto t1 = Clock::now();
  for (int i = 0; i < N; ++i) machine::RaiseInterrupt(0x1C);
  auto t2 = Clock::now();
  // Us gives microseconds for the whole loop; times 1000 and over N makes nanoseconds a call, so
  // 40 ms in all would print as 20.0 ns.
  std::printf("NotifyEvent with nobody idle: %.1f ns; RaiseInterrupt uncontended: %.1f ns\n",
              Us(t1 - t0) * 1000 / N, Us(t2 - t1) * 1000 / N);
}

std::vector<Clock::time_point> tickTimes;
std::atomic<int> tickCount{0};
// Stores the time first and raises the count after, so once ClockAccuracy reads 200 every slot is
// filled. Later ticks are still counted but find no slot.
void RecordTick() {
  const int n = tickCount.load();
  if (n < static_cast<int>(tickTimes.size())) tickTimes[static_cast<size_t>(n)] = Clock::now();
  tickCount.store(n + 1);
}

void ClockAccuracy() {
  // The slots and the zero count must be in place before the handler is installed, because
  // RecordTick indexes by them.
  tickTimes.assign(200, Clock::time_point{});
  tickCount = 0;
  SetIntVec(0x1C, RecordTick);
  TestStartClock();
  while (tickCount.load() < 200) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  TestStopClock();
  SetIntVec(0x1C, nullptr);
  const double periodUs = 65536.0 / 1193182.0 * 1e6;
  double worst = 0;
  std::vector<double> late;
  for (size_t i = 1; i < tickTimes.size(); ++i) {
    // Due times run from tick 0, not from the tick before, so small errors add up and show as
    // drift: tick 100 is due about 5,492,540 us after the first.
    const double want = periodUs * static_cast<double>(i);
    const double got = Us(tickTimes[i] - tickTimes[0]);
    late.push_back(got - want);
    worst = std::max(worst, std::abs(got - want));
  }
  const double span = Us(tickTimes.back() - tickTimes.front());
  // 200 ticks enclose 199 periods, hence size() - 1.
  std::printf("Clock: %.4f ticks/s over %zu ticks (ideal 18.2065); lateness vs schedule median %.0f us, "
              "worst %.0f us; drift over the run %.0f us\n",
              (tickTimes.size() - 1) * 1e6 / span, tickTimes.size(), Percentile(late, 0.5), worst,
              late.back());
}

void TextThroughput() {
  const std::string path = "/tmp/ghoulrun-bench-" + std::to_string(getpid()) + ".txt";
  constexpr int Lines = 200'000;
  const std::string line(60, 'x');
  auto t0 = Clock::now();
  TextFile f;
  TextCreate(f, PS(path));
  for (int i = 0; i < Lines; ++i) TextWriteLine(f, line);
  TextClose(f);
  auto t1 = Clock::now();
  TextOpenRead(f, PS(path));
  int read = 0;
  while (!TextEof(f)) {
    TextReadLine(f);
    ++read;
  }
  TextClose(f);
  auto t2 = Clock::now();
  // 60 characters plus two line-end bytes: 12.4 MB each way.
  const double mb = Lines * 62.0 / 1e6;
  std::printf("Text files: write %.0f MB/s, read %.0f MB/s (%d lines of 60)\n", mb / (Us(t1 - t0) / 1e6),
              mb / (Us(t2 - t1) / 1e6), read);
  unlink(path.c_str());
}

}  // namespace

int main() {
  MachineStartForTest();
  IdleWake();
  Costs();
  ClockAccuracy();
  TextThroughput();
  return 0;
}
