// DOS and the processor: the command line, the exit-procedure chain and
// every end of the program (Halt, RunError, the signals), the errno
// mapping, the interrupt vectors and the interrupt lock, Idle, Random and
// INT 21h.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"
#include "platform/machine/machine.h"
#include "platform/tools/tools_internal.h"

namespace {

// ---- the exit chain -------------------------------------------------------------

// Marks that the exit procedures leave behind, in a file the parent of a
// death test reads afterwards.
std::string markFile;
void Mark(const std::string& text) {
  int fd = open(markFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd >= 0) {
    ssize_t n = write(fd, text.data(), text.size());
    (void)n;
    close(fd);
  }
}
std::string Marks() {
  std::ifstream in(markFile);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Three modules, each keeping the head it replaced and handing over to it.
ExitProcedure keptA = nullptr, keptB = nullptr, keptC = nullptr;
void ExitA() {
  ExitProc = keptA;
  Mark("A" + std::to_string(ExitCode));
}
void ExitB() {
  ExitProc = keptB;
  Mark(InterruptsDisabled() ? "B!" : "B");
}
void ExitC() {
  ExitProc = keptC;
  Mark("C");
}
void InstallThree() {
  keptA = ExitProc;
  ExitProc = ExitA;
  keptB = ExitProc;
  ExitProc = ExitB;
  keptC = ExitProc;
  ExitProc = ExitC;
}
// An exit procedure that ends the program again with another code: the
// rest of the chain still runs, and the new code stands.
ExitProcedure keptHalting = nullptr;
void ExitHalting() {
  ExitProc = keptHalting;
  Mark("H");
  Halt(9);
}

class ExitChain : public ::testing::Test {
 protected:
  void SetUp() override {
    markFile = "/tmp/ghoulrun-marks-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    unlink(markFile.c_str());
    MachineStartForTest();
  }
  void TearDown() override { unlink(markFile.c_str()); }
};

TEST_F(ExitChain, HaltRunsTheProceduresLastInstalledFirst) {
  EXPECT_EXIT(
      {
        InstallThree();
        Halt(7);
      },
      ::testing::ExitedWithCode(7), "");
  EXPECT_EQ(Marks(), "CBA7");
}

TEST_F(ExitChain, HaltReleasesTheInterruptLockFirst) {
  EXPECT_EXIT(
      {
        InstallThree();
        DisableInterrupts();
        Halt(3);
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EQ(Marks(), "CBA3");
}

TEST_F(ExitChain, HaltInsideAnExitProcedureGoesOnWithTheChain) {
  EXPECT_EXIT(
      {
        keptA = ExitProc;
        ExitProc = ExitA;
        keptHalting = ExitProc;
        ExitProc = ExitHalting;
        Halt(4);
      },
      ::testing::ExitedWithCode(9), "");
  EXPECT_EQ(Marks(), "HA9");
}

TEST_F(ExitChain, RunErrorReportsAfterTheChain) {
  EXPECT_EXIT(
      {
        InstallThree();
        RunError(106);
      },
      ::testing::ExitedWithCode(106), "Runtime error 106\r?\n");
  EXPECT_EQ(Marks(), "CBA106");
}

// The report is written on the local screen, which the screen dump at the
// end shows.
TEST_F(ExitChain, RunErrorLineIsOnTheLocalScreenAndInTheDump) {
  const std::string dump = markFile + ".bin";
  EXPECT_EXIT(
      {
        setenv("GHOULRUN_SCREEN_DUMP", dump.c_str(), 1);
        MachineStartForTest();
        RunError(2);
      },
      ::testing::ExitedWithCode(2), "Runtime error 2");
  std::ifstream in(dump, std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(dump.c_str());
  ASSERT_EQ(image.size(), 4000u);
  std::string row1;
  for (int col = 0; col < 80; ++col) row1 += image[col * 2];
  EXPECT_EQ(row1.substr(0, 15), "Runtime error 2");
  EXPECT_EQ(image[1], 0x07);
}

// A signal only records itself; the next Idle or key test ends the program
// in order with 128 + the signal's number. SIGHUP is the caller hanging up:
// with no line that takes it as its carrier, the call ends as on a lost
// carrier, with exit code 0.
TEST_F(ExitChain, SignalsHaltInOrder) {
  struct SignalCase {
    int signo;
    int code;
  };
  for (SignalCase c : {SignalCase{SIGTERM, 143}, SignalCase{SIGINT, 130}, SignalCase{SIGHUP, 0}}) {
    SCOPED_TRACE(c.signo);
    unlink(markFile.c_str());
    EXPECT_EXIT(
        {
          TestCatchSignals();
          InstallThree();
          raise(c.signo);
          Mark("raised,");  // the handler did not end the program itself
          Idle();
          _exit(50);
        },
        ::testing::ExitedWithCode(c.code), "");
    EXPECT_EQ(Marks(), "raised,CBA" + std::to_string(c.code));
  }
}

TEST_F(ExitChain, SignalWakesASleepingIdle) {
  EXPECT_EXIT(
      {
        TestCatchSignals();
        InstallThree();
        std::thread sender([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
          kill(getpid(), SIGTERM);
        });
        sender.detach();
        for (;;) Idle();  // no clock, no events: only the signal ends this
      },
      ::testing::ExitedWithCode(143), "");
  EXPECT_EQ(Marks(), "CBA143");
}

TEST_F(ExitChain, SigpipeDoesNotKill) {
  EXPECT_EXIT(
      {
        TestCatchSignals();
        int fds[2];
        if (pipe(fds) != 0) _exit(50);
        close(fds[0]);
        char c = 'x';
        const bool failed = write(fds[1], &c, 1) < 0 && errno == EPIPE;
        Idle();
        _exit(failed ? 0 : 51);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- errno to DOS ----------------------------------------------------------------

TEST(DosErrors, FromErrno) {
  struct ErrCase {
    int err;
    int dos;
  };
  const std::vector<ErrCase> cases = {
      {ENOENT, 2}, {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {ELOOP, 3},  {EMFILE, 4},     {ENFILE, 4},
      {EACCES, 5}, {EPERM, 5},   {EROFS, 5},        {EISDIR, 5}, {EBADF, 6},      {ENOMEM, 8},
      {EXDEV, 17}, {ENOSPC, 101}, {EDQUOT, 101},    {EFBIG, 101}, {EIO, 162},     {EPROTO, 5},
  };
  for (const ErrCase& c : cases) {
    SCOPED_TRACE(std::string("errno ") + std::to_string(c.err));
    EXPECT_EQ(DosErrorFromErrno(c.err), c.dos);
  }
}

// ---- command line ----------------------------------------------------------------

TEST(CommandLine, ParamStrFromTheArguments) {
  MachineStartForTest({"C:\\BBS\\DOOR.SYS", "extra"});
  EXPECT_EQ(ParamCount(), 2);
  EXPECT_EQ(Std(ParamStr(1)), "C:\\BBS\\DOOR.SYS");
  EXPECT_EQ(Std(ParamStr(2)), "extra");
  EXPECT_EQ(Std(ParamStr(3)), "");
  EXPECT_EQ(Std(ParamStr(0)), "");
  MachineStartForTest();
  EXPECT_EQ(ParamCount(), 0);
  EXPECT_EQ(Std(ParamStr(1)), "");
}

// ---- interrupts --------------------------------------------------------------------

std::atomic<int> handlerRuns{0};
std::atomic<bool> handlerSawLock{false};
void CountingHandler() {
  handlerSawLock.store(InterruptsDisabled());
  handlerRuns.fetch_add(1);
}

TEST(Interrupts, VectorsStartAsDoNothingAndResetPerTest) {
  MachineStartForTest();
  InterruptHandler original = GetIntVec(0x1C);
  ASSERT_NE(original, nullptr);
  original();  // callable, does nothing
  SetIntVec(0x1C, CountingHandler);
  EXPECT_EQ(GetIntVec(0x1C), CountingHandler);
  SetIntVec(0x0C, nullptr);
  ASSERT_NE(GetIntVec(0x0C), nullptr);
  GetIntVec(0x0C)();
  MachineStartForTest();
  EXPECT_EQ(GetIntVec(0x1C), original);
}

TEST(Interrupts, DisableNestsAsOneFlag) {
  MachineStartForTest();
  EXPECT_FALSE(InterruptsDisabled());
  DisableInterrupts();
  DisableInterrupts();
  EXPECT_TRUE(InterruptsDisabled());
  EnableInterrupts();
  EXPECT_FALSE(InterruptsDisabled());
  EnableInterrupts();
  EXPECT_FALSE(InterruptsDisabled());
}

TEST(Interrupts, HandlersRunUnderTheLock) {
  MachineStartForTest();
  handlerRuns = 0;
  SetIntVec(0x1C, CountingHandler);
  TestTicks(3);
  EXPECT_EQ(handlerRuns.load(), 3);
  EXPECT_TRUE(handlerSawLock.load());
  EXPECT_FALSE(InterruptsDisabled());
  // While the foreground has interrupts disabled, another thread's
  // interrupt waits for it.
  handlerRuns = 0;
  DisableInterrupts();
  std::thread other([] { machine::RaiseInterrupt(0x1C); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(handlerRuns.load(), 0);
  EnableInterrupts();
  other.join();
  EXPECT_EQ(handlerRuns.load(), 1);
}

TEST(Interrupts, PlatformThreadLockNestsAndServesHandlers) {
  MachineStartForTest();
  handlerRuns = 0;
  SetIntVec(0x0C, CountingHandler);
  std::thread line([] {
    machine::LockInterrupts();
    const bool held = InterruptsDisabled();
    machine::LockInterrupts();
    machine::UnlockInterrupts();
    const bool stillHeld = InterruptsDisabled();
    machine::RaiseInterrupt(0x0C);  // the handler runs in the same step
    const bool afterHandler = InterruptsDisabled();
    machine::UnlockInterrupts();
    EXPECT_TRUE(held);
    EXPECT_TRUE(stillHeld);
    EXPECT_TRUE(afterHandler);
    EXPECT_FALSE(InterruptsDisabled());
  });
  line.join();
  EXPECT_EQ(handlerRuns.load(), 1);
  EXPECT_TRUE(handlerSawLock.load());
  // The lock is free again for the foreground.
  DisableInterrupts();
  EnableInterrupts();
}

// ---- Idle ----------------------------------------------------------------------------

TEST(IdleTest, ReturnsAtOnceAfterAnEventAndWakesOnOne) {
  MachineStartForTest();
  machine::NotifyEvent();
  Idle();  // the event above: at once
  std::atomic<bool> woken{false};
  std::thread notifier([&] {
    while (!woken.load()) {
      machine::NotifyEvent();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int i = 0; i < 50; ++i) Idle();  // each ends on an event or the bound
  woken = true;
  notifier.join();
}

// ---- Random, MsDos ----------------------------------------------------------------------

TEST(RandomTest, TurboPascalSequence) {
  RandSeed = 0;
  // RandSeed := RandSeed * 134775813 + 1, result from the new seed.
  EXPECT_EQ(Random(100), 0);
  EXPECT_EQ(RandSeed, 1u);
  EXPECT_EQ(Random(100), 3);
  EXPECT_EQ(RandSeed, 134775814u);
  EXPECT_EQ(Random(100), 86);
  EXPECT_EQ(RandSeed, 3698175007u);
  EXPECT_EQ(Random(0), 0);
  for (int i = 0; i < 1000; ++i) EXPECT_LT(Random(7), 7);
}

TEST(RandomTest, SeedSettingReplacesTheTimeOfDay) {
  setenv("GHOULRUN_SEED", "4294967295", 1);
  MachineStartForTest();
  RandSeed = 0;
  Randomize();
  EXPECT_EQ(RandSeed, 4294967295u);
  unsetenv("GHOULRUN_SEED");
  MachineStartForTest();
}

TEST(MsDosTest, NoDesqview) {
  Registers probe;
  probe.ax = 0x2B01;
  probe.cx = 0x4445;
  probe.dx = 0x5351;
  MsDos(probe);
  EXPECT_EQ(probe.ax & 0xFF, 0xFF);
  EXPECT_EQ(probe.ax >> 8, 0x2B);
  Registers other;
  other.ax = 0x3000;
  MsDos(other);
  EXPECT_EQ(other.ax, 0x3000);
}

TEST(Clock, MillisecondsNowIsMonotonic) {
  uint64_t last = MillisecondsNow();
  for (int i = 0; i < 1000; ++i) {
    uint64_t now = MillisecondsNow();
    EXPECT_GE(now, last);
    last = now;
  }
}

}  // namespace
