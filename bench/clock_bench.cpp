// The clock as the door's waits see it, on the real clock and the tick
// clock's watch: over a minute (or the seconds given) a menu-like wait
// (Idle until the status line is due, then redraw it), its tick rate, its
// status lines and its wake-ups; then a game-like wait (a missile step on
// every tick, a zombie step every 10) and its rates. Prints one line of
// JSON last, for bench/report.py.
//   clock_bench [SECONDS]
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/devices/keyboard.h"
#include "game/game.h"
#include "platform/machine/machine.h"
#include "services/call_guard.h"
#include "services/tick_clock.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double TickHz = 1193182.0 / 65536.0;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Voluntary and involuntary context switches of every thread: wake-ups.
long Wakeups() {
  long total = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream status(std::string("/proc/self/task/") + e->d_name + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::atol(line.substr(line.find(':') + 1).c_str());
    }
  }
  closedir(dir);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  MachineStartForTest();
  InstallTickClock();
  constexpr int32_t Far = 100'000'000;  // no time limit comes near
  TimeLeftTicks = Far;
  StepTicks = MissileTicks = 65535;
  GuardTicks = 0;
  TestStartClock();
  const auto start = Clock::now();

  // The menu: the status line whenever GuardTicks is above 18, its moment
  // known to the clock as the call guard's is while the screen is seen.
  long statusLines = 0, idleReturns = 0;
  std::vector<double> at;
  TickWait statusLine = BeginTickWait(GuardTicks, StatusEveryTicks + 1);
  const long wakes0 = Wakeups();
  while (Seconds(Clock::now() - start) < seconds) {
    Idle();
    ++idleReturns;
    if (TickWaitOver(statusLine)) {
      GuardTicks = 0;
      ++statusLines;
      at.push_back(Seconds(Clock::now() - start));
    }
  }
  KeyPressed();  // a look: every tick due has run
  EndTickWait(statusLine);
  const double menuSeconds = Seconds(Clock::now() - start);
  const long menuWakes = Wakeups() - wakes0;
  const long ticks = Far - TimeLeftTicks.load();
  const double rate = ticks / menuSeconds;
  double gapMin = 1e9, gapMax = 0;
  for (size_t i = 1; i < at.size(); ++i) {
    gapMin = std::min(gapMin, at[i] - at[i - 1]);
    gapMax = std::max(gapMax, at[i] - at[i - 1]);
  }
  std::printf("menu wait over %.1f s: %ld ticks, %.4f Hz (%.4f due, %+.3f %%); %ld status lines "
              "(%.3f a second, %.3f-%.3f s apart); %.2f Idle returns and %.2f wake-ups of all threads a second\n",
              menuSeconds, ticks, rate, TickHz, 100.0 * (rate - TickHz) / TickHz, statusLines,
              statusLines / menuSeconds, gapMin, gapMax, idleReturns / menuSeconds, menuWakes / menuSeconds);

  // A game: missiles every tick, zombies every 10 ticks.
  const double gameFor = std::min(20.0, seconds);
  long missileSteps = 0, zombieSteps = 0, gameReturns = 0;
  MissileTicks = 0;
  StepTicks = 0;
  TickWait missileStep = BeginTickWait(MissileTicks, MissileStepTicks);
  TickWait zombieStep = BeginTickWait(StepTicks, ZombieStepTicks);
  const long wakes1 = Wakeups();
  const auto gameStart = Clock::now();
  while (Seconds(Clock::now() - gameStart) < gameFor) {
    if (TickWaitOver(missileStep)) {
      ++missileSteps;
      MissileTicks = 0;
    }
    if (TickWaitOver(zombieStep)) {
      ++zombieSteps;
      StepTicks = 0;
    }
    Idle();
    ++gameReturns;
  }
  const double gameSeconds = Seconds(Clock::now() - gameStart);
  EndTickWait(missileStep);
  EndTickWait(zombieStep);
  const long gameWakes = Wakeups() - wakes1;
  std::printf("game wait over %.1f s: %.3f missile steps a second (%.3f due), %.4f zombie steps a second "
              "(%.4f due); %.2f wake-ups of all threads a second\n",
              gameSeconds, missileSteps / gameSeconds, TickHz, zombieSteps / gameSeconds, TickHz / 10,
              gameWakes / gameSeconds);
  TestStopClock();
  std::printf("{\"menu_seconds\": %.3f, \"ticks\": %ld, \"rate_hz\": %.6f, \"rate_error_pct\": %.5f, "
              "\"status_per_s\": %.5f, \"status_gap_min\": %.4f, \"status_gap_max\": %.4f, "
              "\"menu_wakes_per_s\": %.4f, \"game_seconds\": %.3f, \"missile_per_s\": %.4f, "
              "\"zombie_per_s\": %.5f, \"game_wakes_per_s\": %.3f}\n",
              menuSeconds, ticks, rate, 100.0 * (rate - TickHz) / TickHz, statusLines / menuSeconds,
              gapMin, gapMax, menuWakes / menuSeconds, gameSeconds, missileSteps / gameSeconds,
              zombieSteps / gameSeconds, gameWakes / gameSeconds);
  return 0;
}
