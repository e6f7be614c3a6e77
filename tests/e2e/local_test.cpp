// Local play as the sysop sees it: the real door behind a pseudo-terminal,
// the screen read back from the dump written at exit.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <functional>
#include <string>

#include "tests/e2e/harness.h"

namespace {

using namespace std::chrono_literals;

std::string Trimmed(std::string row) {
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

struct LocalDoor {
  std::string workDir = e2e::MakeWorkDir();
  std::string dump = workDir + "/screen.bin";
  e2e::DoorProcess door;

  std::vector<std::string> args;

  explicit LocalDoor(std::vector<std::string> params = {}, bool start = true) : args(std::move(params)) {
    if (start) Start();
  }
  explicit LocalDoor(bool start) : LocalDoor({}, start) {}
  void Start() {
    e2e::DoorOptions options;
    options.args = args;
    options.workDir = workDir;
    options.env["GHOULRUN_SPEAKER"] = "none";
    options.env["GHOULRUN_SEED"] = "1";
    options.env["GHOULRUN_SCREEN_DUMP"] = dump;
    door = e2e::StartDoor(options);
  }
  ~LocalDoor() {
    if (door.pid > 0 && door.exitStatus < 0) e2e::Kill(door);
    e2e::RemoveTree(workDir);
  }
};

TEST(LocalPlay, ShowsTheLocalLineThenTheIntroWhichWaitsForAKey) {
  // The bundled intro ends with a pause; F1 there ends the call with the
  // intro on the screen. The terminal is redrawn from differences, so the
  // screen is read from the dump written at exit.
  LocalDoor local;
  ASSERT_TRUE(e2e::WaitForShown(local.door, "No BBS dropfile specified, running locally"))
      << local.door.output;
  ASSERT_TRUE(e2e::WaitForShown(local.door, "press any key")) << local.door.output;
  e2e::Pump(local.door, 300ms);
  e2e::SendKeys(local.door, "\x1bOP");
  ASSERT_EQ(e2e::WaitForExit(local.door), 3);
  e2e::ScreenImage screen = e2e::ReadScreenDump(local.dump);
  ASSERT_TRUE(screen.valid);
  std::string rows;
  for (int r = 1; r <= 24; ++r) rows += Trimmed(screen.Row(r)) + "\n";
  for (const char* line : {"The dead do not rest here.  Neither will you.",
                           "The cemetery gate creaks open...  press any key"})
    EXPECT_NE(rows.find(line), std::string::npos) << line << "\n" << rows;
  EXPECT_EQ(rows.find("running locally"), std::string::npos) << "the intro clears the screen\n" << rows;
  EXPECT_EQ(rows.find("Choose your fate"), std::string::npos) << "the menu was shown\n" << rows;
}

TEST(LocalPlay, AnIntroOfTheSysopsOwnIsShownInstead) {
  LocalDoor local(false);
  e2e::WriteFile(local.workDir + "/GHOULINT.ANS", "\x1b[2J\x1b[1;1HA test intro, waiting\x01");
  local.Start();
  ASSERT_TRUE(e2e::WaitForShown(local.door, "A test intro, waiting")) << local.door.output;
  e2e::Pump(local.door, 300ms);
  e2e::SendKeys(local.door, "\x1bOP");
  ASSERT_EQ(e2e::WaitForExit(local.door), 3);
  e2e::ScreenImage screen = e2e::ReadScreenDump(local.dump);
  ASSERT_TRUE(screen.valid);
  EXPECT_EQ(Trimmed(screen.Row(1)), "A test intro, waiting");
  EXPECT_EQ(Trimmed(screen.Row(23)), "") << "the menu was shown";
}

TEST(LocalPlay, TheBundledIntroLeadsToTheMenu) {
  LocalDoor local;
  ASSERT_TRUE(e2e::PassIntro(local.door)) << local.door.output;
  ASSERT_TRUE(e2e::WaitForShown(local.door, "Choose your fate")) << local.door.output;
  e2e::SendKeys(local.door, "q");
  ASSERT_EQ(e2e::WaitForExit(local.door), 0);
  e2e::ScreenImage screen = e2e::ReadScreenDump(local.dump);
  EXPECT_NE(screen.Row(9).find("[P] Play a game"), std::string::npos) << screen.Row(9);
  EXPECT_NE(screen.Row(12).find("[Q] Quit"), std::string::npos) << screen.Row(12);
}

TEST(LocalPlay, StatusLineShowsSysOpAndJustUnder120MinutesAndQSaysGoodbye) {
  LocalDoor local;
  ASSERT_TRUE(e2e::PassIntro(local.door)) << local.door.output;
  ASSERT_TRUE(e2e::WaitForShown(local.door, "Choose your fate")) << local.door.output;
  // The status line is drawn once a second; in its first second it still
  // reads 120:0.
  ASSERT_TRUE(e2e::WaitForShown(local.door, "F1 = Dump   F2 = Kick   F3 = Screen")) << local.door.output;
  e2e::Pump(local.door, 2500ms);
  e2e::SendKeys(local.door, "q");
  ASSERT_EQ(e2e::WaitForExit(local.door), 0);

  e2e::ScreenImage screen = e2e::ReadScreenDump(local.dump);
  ASSERT_TRUE(screen.valid);
  std::string status = screen.Row(25);
  EXPECT_EQ(status.substr(0, 6), "SysOp ") << status;
  EXPECT_EQ(status.substr(29, 5), "119:5") << status;
  EXPECT_EQ(status.substr(39, 35), "F1 = Dump   F2 = Kick   F3 = Screen") << status;
  EXPECT_EQ(screen.Attr(1, 25), 0x70) << "black on light grey";
  EXPECT_EQ(screen.Row(24).substr(0, 23), "Returning to your OS...") << screen.Row(24);
}

TEST(LocalPlay, InformationScreenWaitsForAKeyAndReturnsToTheMenu) {
  LocalDoor local;
  ASSERT_TRUE(e2e::PassIntro(local.door)) << local.door.output;
  ASSERT_TRUE(e2e::WaitForShown(local.door, "Choose your fate")) << local.door.output;
  e2e::SendKeys(local.door, "i");
  ASSERT_TRUE(e2e::WaitForShown(local.door, "Press any key to return to the menu")) << local.door.output;
  local.door.output.clear();
  e2e::SendKeys(local.door, "x");
  ASSERT_TRUE(e2e::WaitForShown(local.door, "Choose your fate")) << local.door.output;
  e2e::SendKeys(local.door, "Q");
  EXPECT_EQ(e2e::WaitForExit(local.door), 0);
}

TEST(LocalPlay, F1EndsTheCallWithExitCode3) {
  LocalDoor local;
  ASSERT_TRUE(e2e::PassIntro(local.door)) << local.door.output;
  ASSERT_TRUE(e2e::WaitForShown(local.door, "Choose your fate")) << local.door.output;
  e2e::SendKeys(local.door, "\x1bOP");
  EXPECT_EQ(e2e::WaitForExit(local.door), 3);
}

TEST(Parameter, UnknownGivesTheUsageTextAndExitCode0) {
  const std::string dir = e2e::MakeWorkDir(false) + "/";
  for (const std::string& param : {std::string("foo.txt"), dir}) {
    SCOPED_TRACE(param);
    LocalDoor local({param});
    ASSERT_EQ(e2e::WaitForExit(local.door), 0) << local.door.output;
    e2e::ScreenImage screen = e2e::ReadScreenDump(local.dump);
    ASSERT_TRUE(screen.valid);
    std::string first = param + " not found!";
    EXPECT_EQ(screen.Row(1).substr(0, first.size()), first);
    EXPECT_EQ(Trimmed(screen.Row(2)),
              "The first parameter should be the filename of the DORINFO.DEF or DOOR.SYS BBS");
    EXPECT_EQ(Trimmed(screen.Row(3)),
              "drop file. To play locally, type \"GHOULRUN\" with no parameters.");
    EXPECT_EQ(local.door.output.find("running locally"), std::string::npos);
  }
  e2e::RemoveTree(dir);
}

// The sysop's terminal is left as it was found, whichever way the door
// ends: the pty starts in cooked mode (ICANON, ECHO), the door puts it in
// raw mode while it runs, and every exit puts the mode back. The mode is
// read on the harness's side of the pty once the door has ended, before
// that side is closed.
struct TerminalMode {
  bool read = false;
  bool canonical = false;
  bool echo = false;
};

TerminalMode ModeOf(int master) {
  TerminalMode mode;
  struct termios t{};
  if (master < 0 || tcgetattr(master, &t) != 0) return mode;
  mode.read = true;
  mode.canonical = (t.c_lflag & ICANON) != 0;
  mode.echo = (t.c_lflag & ECHO) != 0;
  return mode;
}

// Waits for the door's end without closing the pty (WaitForExit would).
int ExitStatusKeepingThePty(e2e::DoorProcess& door) {
  for (int i = 0; i < 500 && door.exitStatus < 0; ++i) e2e::Pump(door, 20ms);
  return door.exitStatus;
}

TEST(TerminalRestored, AfterEveryWayOut) {
  struct Case {
    const char* what;
    int exitCode;
    std::function<void(const std::string& workDir)> prepare;  // before the start
    std::vector<std::string> args;
    std::function<void(e2e::DoorProcess&)> end;  // once the door runs in raw mode
  };
  const std::string doorSysOneSecond = [] {
    std::string text;
    for (int line = 1; line <= 52; ++line) {
      const char* value = line == 1 ? "COM0:" : line == 2 ? "38400" : line == 10 ? "Late Caller"
                          : line == 18 ? "1" : line == 20 ? "GR" : line == 35 ? "Crypt BBS" : "0";
      text += std::string(value) + "\r\n";
    }
    return text;
  }();
  const Case cases[] = {
      {"F1 at the menu", 3, nullptr, {},
       [](e2e::DoorProcess& door) {
         ASSERT_TRUE(e2e::PassIntro(door)) << door.output;
         ASSERT_TRUE(e2e::WaitForShown(door, "Choose your fate")) << door.output;
         e2e::SendKeys(door, "\x1bOP");
       }},
      {"the time used up", 2,
       [&](const std::string& workDir) { e2e::WriteFile(workDir + "/DOOR.SYS", doorSysOneSecond); },
       {"DOOR.SYS"},
       [](e2e::DoorProcess& door) {
         // A second of time: the warning, then the call ends in the
         // intro's pause, without a key.
         ASSERT_TRUE(e2e::WaitForShown(door, "1 minute left.")) << door.output;
       }},
      {"SIGTERM at the menu", 128 + SIGTERM, nullptr, {},
       [](e2e::DoorProcess& door) {
         ASSERT_TRUE(e2e::PassIntro(door)) << door.output;
         ASSERT_TRUE(e2e::WaitForShown(door, "Choose your fate")) << door.output;
         kill(door.pid, SIGTERM);
       }},
      {"a run-time error (a level file cut short)", 100,
       [](const std::string& workDir) { e2e::WriteFile(workDir + "/GHOULLV1.SCN", std::string(700, '\0')); },
       {},
       [](e2e::DoorProcess& door) {
         ASSERT_TRUE(e2e::PassIntro(door)) << door.output;
         ASSERT_TRUE(e2e::WaitForShown(door, "Choose your fate")) << door.output;
         e2e::SendKeys(door, "p");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LocalDoor local(c.args, false);
    if (c.prepare) c.prepare(local.workDir);
    local.Start();
    ASSERT_TRUE(e2e::WaitForOutput(local.door, "\x1b[")) << "nothing drawn";
    const TerminalMode running = ModeOf(local.door.master);
    ASSERT_TRUE(running.read);
    EXPECT_FALSE(running.canonical) << "the door runs the terminal in raw mode";
    EXPECT_FALSE(running.echo);
    c.end(local.door);
    ASSERT_EQ(ExitStatusKeepingThePty(local.door), c.exitCode) << local.door.output;
    const TerminalMode after = ModeOf(local.door.master);
    ASSERT_TRUE(after.read);
    EXPECT_TRUE(after.canonical) << "ICANON not restored";
    EXPECT_TRUE(after.echo) << "ECHO not restored";
    if (c.exitCode == 100) {
      EXPECT_TRUE(e2e::Shows(local.door.output, "Runtime error 100")) << local.door.output;
    }
  }
}

// A Ctrl-Up that reaches the door in two pieces with a pause between them
// (a slow link to the sysop's terminal): the late ";5A" is dropped with the
// sequence, and its ';' is not taken for F1.
TEST(LocalPlay, ALateRestOfAKeySequenceIsNotTakenForF1) {
  LocalDoor local;
  ASSERT_TRUE(e2e::PassIntro(local.door)) << local.door.output;
  ASSERT_TRUE(e2e::WaitForShown(local.door, "Choose your fate")) << local.door.output;
  e2e::SendKeys(local.door, "\x1b[1");
  e2e::Pump(local.door, 200ms);
  e2e::SendKeys(local.door, ";5A");
  e2e::Pump(local.door, 200ms);
  e2e::SendKeys(local.door, "q");
  EXPECT_EQ(e2e::WaitForExit(local.door), 0);
}

}  // namespace

namespace {

// The sysop's keys without a character code. At the menu none of them is a
// choice, whatever the letter its scan code would be (PgDn is 51h, 'Q';
// Down 50h, 'P'; Up 48h, 'H'; PgUp 49h, 'I'): the menu stays as it is.
TEST(LocalKeys, CursorAndOtherExtendedKeysAtTheMenuAreNoChoice) {
  LocalDoor local;
  ASSERT_TRUE(e2e::PassIntro(local.door)) << local.door.output;
  ASSERT_TRUE(e2e::WaitForShown(local.door, "Choose your fate")) << local.door.output;
  e2e::Pump(local.door, 300ms);
  e2e::SendKeys(local.door, "\x1b[6~\x1b[B\x1b[A\x1b[5~\x1bOB\x1b[H\x1b[F\x1b[2~\x1b[3~\x1bOS\x1b[17~");
  e2e::Pump(local.door, 1500ms);
  EXPECT_EQ(local.door.exitStatus, -1) << "the call ended";
  e2e::SendKeys(local.door, "q");
  ASSERT_EQ(e2e::WaitForExit(local.door), 0);
  e2e::ScreenImage screen = e2e::ReadScreenDump(local.dump);
  ASSERT_TRUE(screen.valid);
  EXPECT_NE(screen.Row(9).find("[P] Play a game"), std::string::npos) << "another screen was drawn";
  EXPECT_EQ(screen.Row(24).substr(0, 23), "Returning to your OS...") << screen.Row(24);
}

// In the game the local cursor keys move the player as the caller's cursor
// keys do. From the start, board (11, 38): up to (10, 38), down again, two
// left and one right: (11, 37), screen (12, 38). The cells around the start
// are open floor in the bundled level.
TEST(LocalKeys, CursorKeysMoveThePlayerInTheGame) {
  LocalDoor local;
  ASSERT_TRUE(e2e::PassIntro(local.door)) << local.door.output;
  ASSERT_TRUE(e2e::WaitForShown(local.door, "Choose your fate")) << local.door.output;
  e2e::SendKeys(local.door, "p");
  ASSERT_TRUE(e2e::WaitForShown(local.door, "\u2580\u2580\u2580\u2580")) << "no board drawn";
  e2e::SendKeys(local.door, "\x1b[A\x1b[B\x1bOD\x1b[D\x1b[C");
  e2e::Pump(local.door, 400ms);
  e2e::SendKeys(local.door, "\x1bOP");  // F1: the screen is dumped
  ASSERT_EQ(e2e::WaitForExit(local.door), 3);
  e2e::ScreenImage screen = e2e::ReadScreenDump(local.dump);
  ASSERT_TRUE(screen.valid);
  EXPECT_EQ(screen.Row(12)[37], '\xFE') << "the player is not at board (11, 37)\n" << screen.Row(12);
  EXPECT_EQ(screen.Row(12)[38], ' ') << "the start cell still shows the player\n" << screen.Row(12);
  EXPECT_EQ(screen.Row(24).find("[Paused]"), std::string::npos) << "Down paused the game";
}

// The questions of a drop file that names no port are answered at the
// local keyboard, under the call guard: the sysop's F1 and F3 act there,
// and the time limit ends the call.
std::string LocalDoorSys(const char* seconds, const char* graphics) {
  std::string text;
  for (int line = 1; line <= 52; ++line) {
    const char* value = line == 1 ? "COM0:" : line == 2 ? "38400" : line == 3 ? "8" : line == 10 ? "Local Caller"
                        : line == 18 ? seconds : line == 20 ? graphics : line == 35 ? "Crypt BBS" : "0";
    text += std::string(value) + "\r\n";
  }
  return text;
}

TEST(LocalKeys, TheSysopsKeysAndTheTimeLimitActAtTheQuestion) {
  struct Case {
    const char* what;
    const char* seconds;
    const char* keys;  // once the question is shown
    int exitCode;
    bool cleared;      // the question is gone from the sysop's screen
  };
  const Case cases[] = {
      {"F1", "3600", "\x1bOP", 3, false},
      {"F3, then N", "3600", "\x1bOR" "n", 0, true},
      {"no answer", "2", "", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LocalDoor local({"DOOR.SYS"}, false);
    e2e::WriteFile(local.workDir + "/DOOR.SYS", LocalDoorSys(c.seconds, "NG"));
    local.Start();
    ASSERT_TRUE(e2e::WaitForShown(local.door, "Do you have it? (y/n)")) << local.door.output;
    e2e::SendKeys(local.door, c.keys);
    ASSERT_EQ(e2e::WaitForExit(local.door), c.exitCode) << local.door.output;
    e2e::ScreenImage screen = e2e::ReadScreenDump(local.dump);
    ASSERT_TRUE(screen.valid);
    std::string rows;
    for (int r = 1; r <= 25; ++r) rows += Trimmed(screen.Row(r)) + "\n";
    if (c.exitCode == 2) {
      EXPECT_NE(rows.find("Your time is up. Returning to the BBS..."), std::string::npos) << rows;
    }
    EXPECT_EQ(rows.find("Do you have it?") == std::string::npos, c.cleared) << rows;
  }
}

}  // namespace
