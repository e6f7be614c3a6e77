// What the drop-file tests share: writing a drop file, running a reader
// with the clock ticking and scripted COM lines, and reading back what it
// left behind.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/serial.h"
#include "dropfile/dropfile.h"
#include "services/tick_clock.h"
#include "platform/dos/dos.h"
#include "platform/devices/keyboard.h"
#include "platform/machine/machine.h"
#include "platform/bus/ports.h"
#include "platform/bus/uart.h"
#include "platform/devices/video.h"

namespace droptest {

// Lines numbered from 1; `lines[n]` replaces line n of the base.
using Lines = std::map<int, std::string>;

inline std::string Join(const std::vector<std::string>& lines, const std::string& end) {
  std::string text;
  for (const std::string& l : lines) text += l + end;
  return text;
}

inline std::vector<std::string> Apply(std::vector<std::string> base, const Lines& changes,
                                      int count = 0) {
  if (count > 0) base.resize(count);
  for (const auto& [n, text] : changes) {
    if (n > static_cast<int>(base.size())) base.resize(n);
    base[n - 1] = text;
  }
  return base;
}

inline std::string TempDir() {
  static std::string dir = [] {
    // A death test's child is this program started again: it inherits the
    // directory through the environment, and the process that made it
    // removes it when it ends.
    if (const char* inherited = std::getenv("GHOULRUN_DROPTEST_DIR")) return std::string(inherited);
    char name[] = "/tmp/ghoulrun-droptest-XXXXXX";
    const char* made = mkdtemp(name);
    if (!made) return std::string("/tmp");
    setenv("GHOULRUN_DROPTEST_DIR", made, 1);
    static char madeName[64];
    std::snprintf(madeName, sizeof madeName, "%s", made);
    std::atexit([] { std::error_code ec; std::filesystem::remove_all(madeName, ec); });
    return std::string(made);
  }();
  return dir;
}

inline std::string WriteDropFile(const std::string& name, const std::string& bytes) {
  std::string path = TempDir() + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

inline uint16_t ReadDivisor() {
  DisableInterrupts();
  uint8_t lcr = InPort(PortRegisters.lcr);
  OutPort(PortRegisters.lcr, lcr | 0x80);
  uint16_t divisor = static_cast<uint16_t>(InPort(PortRegisters.data) |
                                           (InPort(PortRegisters.ier) << 8));
  OutPort(PortRegisters.lcr, lcr);
  EnableInterrupts();
  return divisor;
}

// The door's state as start-up leaves it before a reader runs, with every
// COM port answering on a scripted line.
inline void StartAsDoor(const std::string& parameter, DoorContext& ctx) {
  MachineStartForTest({parameter});
  ClosePort();
  TestUnbindLines();
  for (int com = 1; com <= 4; ++com) TestBindScriptedLine(com);
  TestClearKeys();
  TestResetVideo();
  SetIntVec(0x1C, TickHandler);
  localKeys = false;
  localEcho = true;
  ctx = DoorContext{};
  ctx.userName = PS(parameter);
  TimeLeftTicks.store(182);
  StepTicks.store(0xFFFF);  // the ticker below stays still until a probe starts
}

// Reads the call's drop file as the kind named `kind` ("DOOR.SYS",
// "DORINFO") and applies its set-up, as start-up does.
inline void ReadAs(DoorContext& ctx, const char* kind) { ReadDropFile(ctx, *DropFileKindNamed(kind)); }

// Runs `body` while a second thread makes the clock tick during a terminal
// probe's wait (from the reset of StepTicks until it passes 18), so the
// wait runs out; answers how many ticks were given.
inline int RunTicking(const std::function<void()>& body) {
  std::atomic<bool> done{false};
  std::atomic<int> ticks{0};
  std::thread clock([&] {
    while (!done.load()) {
      if (StepTicks.load() <= 18) {
        TestTicks(1);
        ticks.fetch_add(1);
      }
      usleep(500);
    }
  });
  body();
  done.store(true);
  clock.join();
  return ticks.load();
}

// An exit procedure for death tests: what the caller was sent, on standard
// error, so the test's pattern can match it.
inline void ReportSentAtExit() {
  static ExitProcedure next = nullptr;
  next = ExitProc;
  ExitProc = [] {
    TestSettlePorts();
    std::string sent;
    for (int com = 1; com <= 4; ++com) sent += TestLineSent(com);
    std::string shown;
    for (char c : sent) {
      if (c == '\x1b') shown += "<ESC>";
      else if (c == '\r') shown += "<CR>";
      else if (c == '\n') shown += "<LF>";
      else shown += c;
    }
    std::fprintf(stderr, "SENT[%s]\n", shown.c_str());
    ExitProc = next;
  };
}

// Port writes since TestBusRecord(), for the rows that must not touch any
// I/O port.
inline int BusWrites() {
  int writes = 0;
  for (const BusAccess& a : TestBusAccesses())
    if (a.write) ++writes;
  return writes;
}

// An exit procedure for death tests: how many port writes were made since
// TestBusRecord(), on standard error as WRITES[n].
inline void ReportBusWritesAtExit() {
  static ExitProcedure next = nullptr;
  next = ExitProc;
  ExitProc = [] {
    std::fprintf(stderr, "WRITES[%d]\n", BusWrites());
    TestBusNormal();
    ExitProc = next;
  };
}

// Measures the terminal probe's wait: runs `reader` on its own thread with
// the port open on COM1, and once the wait has begun (StepTicks reset)
// gives the clock one tick at a time. Answers the number of ticks after
// which the question followed the probe, or `expected` + 1 when it had not
// followed after `expected` ticks. Before the expected tick the question is
// given QuietMs to show up (a wait that is too short is caught); at the
// expected tick it is waited for as long as it takes, so a slow machine
// never fails a right wait.
inline int ProbeWaitTicks(const std::function<void()>& reader, int expected) {
  constexpr int QuietMs = 100;
  const std::string question = " Do you have it? (y/n) ";
  std::thread door(reader);
  std::string sent;
  auto questionSent = [&] {
    TestSettlePorts();
    sent += TestLineSent(1);
    return sent.find(question) != std::string::npos;
  };
  int answer = expected + 1;
  // The wait begins when the probe has been sent and StepTicks reset.
  for (int i = 0; i < 20000 && StepTicks.load() != 0; ++i) usleep(500);
  if (StepTicks.load() == 0) {
    for (int tick = 1; tick <= expected; ++tick) {
      TestTicks(1);
      bool seen = false;
      if (tick < expected) {
        for (int ms = 0; ms < QuietMs && !seen; ++ms) {
          seen = questionSent();
          if (!seen) usleep(1000);
        }
      } else {
        for (int i = 0; i < 20000 && !seen; ++i) {  // up to 20 s
          seen = questionSent();
          if (!seen) usleep(1000);
        }
      }
      if (seen) {
        answer = tick;
        break;
      }
    }
  }
  // Let the reader finish: the wait runs out, and once the question is
  // out (a key sent during the wait would be dropped) the caller answers Y.
  for (int i = 0; i < 40; ++i) TestTicks(1);
  for (int i = 0; i < 20000 && !questionSent(); ++i) usleep(1000);
  TestLineReceive(1, "Y");
  door.join();
  return answer;
}

// A reader's test: death tests start the program afresh (the platform runs
// threads of its own), and no port or line outlives a test.
class DropFileTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  void TearDown() override {
    ClosePort();
    TestUnbindLines();
  }
  DoorContext ctx;
};

}  // namespace droptest
