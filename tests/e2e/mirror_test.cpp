// The sysop's screen mirrors the caller's cell for cell. The real door runs
// from a DOOR.SYS with COM1 bound to a socket that the caller's terminal
// (@xterm/headless, tests/node/mirror.js) listens on, and the sysop's screen
// on the harness's pty. F1 at the sysop's keyboard ends the call and dumps
// the local screen; once the caller has read the line to its end, its 24
// rows must match rows 1-24 of the dump: the same CP437 characters, the same
// colours and the same blink (row 25 is the sysop's own status line). A
// blank cell shows only its background, so only that is compared there.
//
// The caller's script keeps two terminals on the same bytes: "bbs", on which
// ESC[2J also puts the cursor home (as on ANSI.SYS, the local screen and the
// ANSI-BBS terminals), and "vt", a plain VT-style terminal, on which it does
// not. The screen files home the cursor themselves, and the board sends the
// home after its clear, so both must match everywhere.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/script_peer.h"

namespace {

using namespace std::chrono_literals;

const std::string MirrorScript = std::string(GHOULRUN_SOURCE_DIR) + "/tests/node/mirror.js";
const std::string F1 = "\x1bOP";

std::string DoorSys() {
  std::vector<std::string> lines(52, "0");
  lines[0] = "COM1:";
  lines[1] = "38400";
  lines[2] = "8";
  lines[5] = "Y";        // local screen on
  lines[9] = "MIRROR TESTER";
  lines[17] = "3600";
  lines[19] = "GR";      // ANSI vouched for: no probe
  lines[34] = "Mirror Crypt BBS";
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  return text;
}

// One cell as both sides describe it: the CP437 byte, the foreground 0-15,
// the background 0-7 and blink.
struct Cell {
  int ch = 0x20, fg = 7, bg = 0;
  bool blink = false;
  bool operator==(const Cell&) const = default;
};

std::string Describe(const Cell& c) {
  char buf[64];
  snprintf(buf, sizeof buf, "%02Xh '%c' fg %d bg %d%s", c.ch,
           c.ch >= 0x20 && c.ch < 0x7f ? c.ch : '?', c.fg, c.bg, c.blink ? " blink" : "");
  return buf;
}

// The two screens' characters row by row, for a failure message: the
// caller's row, then the sysop's (CP437 bytes shown as '#' above 7Fh).
template <typename Rows>
std::string BothScreens(const Rows& shown, const e2e::ScreenImage& sysop) {
  std::string text;
  auto visible = [](int ch) { return static_cast<char>(ch >= 0x20 && ch < 0x7f ? ch : '#'); };
  for (int row = 1; row <= 24; ++row) {
    std::string caller, local;
    for (int col = 1; col <= 80; ++col) {
      caller += visible(shown[row - 1][col - 1].ch);
      local += visible(static_cast<unsigned char>(sysop.Row(row)[col - 1]));
    }
    char label[16];
    snprintf(label, sizeof label, "%2d", row);
    text += std::string("caller ") + label + " |" + caller + "|\n";
    text += std::string("sysop  ") + label + " |" + local + "|\n";
  }
  return text;
}

// How many differing cells a comparison lists: 40, or all of them with
// GHOULRUN_MIRROR_ALL=1 in the environment (for studying a difference).
int ListLimit() {
  const char* all = std::getenv("GHOULRUN_MIRROR_ALL");
  return all && std::string(all) == "1" ? 80 * 24 : 40;
}

// What a cell shows: a blank has no visible foreground and nothing to
// blink, so only its background counts. (The PC clears with the whole
// attribute; the terminal's erase keeps only the background.)
Cell Looks(Cell c) {
  if (c.ch == 0x20 || c.ch == 0x00 || c.ch == 0xFF) {
    c.fg = 0;
    c.blink = false;
  }
  return c;
}

Cell SysopCell(const e2e::ScreenImage& image, int col, int row) {
  unsigned char attr = image.Attr(col, row);
  return Cell{static_cast<unsigned char>(image.Row(row)[col - 1]), attr & 15, (attr >> 4) & 7,
              (attr & 0x80) != 0};
}

// The caller's terminal: the node script, its commands on a pipe.
struct Caller : e2e::ScriptPeer {
  bool Start() { return ScriptPeer::Start(MirrorScript, {"--listen", "0"}); }
  bool Wait(const std::string& verb, const std::string& text, int ms = 15000) {
    return ScriptPeer::Wait(verb, text, ms);
  }
  bool WaitClosed(int ms = 10000) {
    Command("waitclosed " + std::to_string(ms));
    return Answer(std::chrono::milliseconds(ms + 5000)) == "OK";
  }
  // The 24 rows of 80 cells, or an empty vector when the script failed.
  std::vector<std::vector<Cell>> Cells(const std::string& terminal) {
    Command("cells " + terminal);
    std::vector<std::vector<Cell>> rows;
    for (;;) {
      std::string line = Answer();
      if (line == "END") break;
      if (line.rfind("ROW ", 0) != 0) return {};
      std::string hex = line.substr(line.find(' ', 4) + 1);
      if (hex.size() != 80 * 5) return {};
      std::vector<Cell> row;
      for (int c = 0; c < 80; ++c) {
        std::string h = hex.substr(static_cast<size_t>(c) * 5, 5);
        row.push_back(Cell{static_cast<int>(std::strtol(h.substr(0, 2).c_str(), nullptr, 16)),
                           static_cast<int>(std::strtol(h.substr(2, 1).c_str(), nullptr, 16)),
                           static_cast<int>(std::strtol(h.substr(3, 1).c_str(), nullptr, 16)),
                           h[4] == '1'});
      }
      rows.push_back(row);
    }
    return rows.size() == 24 ? rows : std::vector<std::vector<Cell>>{};
  }

};

class MirrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(caller.Start());
    std::string portLine = caller.Line();
    ASSERT_EQ(portLine.rfind("PORT ", 0), 0u) << "the caller's terminal did not listen: " << portLine;
    workDir = e2e::MakeWorkDir();
    e2e::WriteFile(workDir + "/DOOR.SYS", DoorSys());
    e2e::DoorOptions options;
    options.workDir = workDir;
    options.args = {"DOOR.SYS"};
    options.env["GHOULRUN_COM1"] = "tcp:127.0.0.1:" + portLine.substr(5);
    options.env["GHOULRUN_SPEAKER"] = "none";
    options.env["GHOULRUN_SEED"] = "7";
    options.env["GHOULRUN_SCREEN_DUMP"] = workDir + "/screen.bin";
    door = e2e::StartDoor(options);
    ASSERT_EQ(caller.Line(), "CONNECTED") << door.output;
  }

  void TearDown() override {
    e2e::Kill(door);
    caller.Stop();
    if (!workDir.empty()) e2e::RemoveTree(workDir);
  }

  void CallerWaits(const std::string& text) {
    ASSERT_TRUE(caller.Wait("wait", text)) << "the caller never saw \"" << text << "\"";
  }

  // The intro's last text, then its pause.
  void ReachIntroPause() {
    ASSERT_NO_FATAL_FAILURE(CallerWaits("The cemetery gate creaks open...  press any key"));
    // The sysop's side has drawn it too, so the pause has begun.
    ASSERT_TRUE(e2e::WaitForShown(door, "press any key", 10s)) << door.output;
  }

  // The menu, sent to its last byte; the door waits for a choice.
  void ReachMenu() {
    ASSERT_NO_FATAL_FAILURE(ReachIntroPause());
    caller.Send(" ");
    ASSERT_TRUE(caller.Wait("waitraw", "\x1b[0;37;40m: \x1b[0m"))
        << "the menu did not come to its end";
    ASSERT_TRUE(e2e::WaitForShown(door, "Choose your fate", 10s)) << door.output;
  }

  // F1 at the sysop's keyboard ends the call (exit code 3) and dumps the
  // local screen; the caller's screens are taken once the line has reached
  // its end, so they hold every byte that the door sent. The "bbs" caller
  // must match the dump cell for cell; so must the "vt" caller when
  // `vtMustMatch`, otherwise its differences are listed on standard output.
  void EndCallAndCompare(const std::string& what, bool vtMustMatch) {
    e2e::SendKeys(door, F1);
    ASSERT_EQ(e2e::WaitForExit(door, 10s), 3) << "F1 did not end the call";
    ASSERT_TRUE(caller.WaitClosed()) << "the line did not reach its end";
    e2e::ScreenImage sysop = e2e::ReadScreenDump(workDir + "/screen.bin");
    ASSERT_TRUE(sysop.valid) << "no screen dump";
    for (std::string terminal : {"bbs", "vt"}) {
      std::vector<std::vector<Cell>> shown = caller.Cells(terminal);
      ASSERT_EQ(shown.size(), 24u) << "the " << terminal << " caller gave no cells";
      int mismatches = 0, unseen = 0;
      std::string report, unseenReport;
      for (int row = 1; row <= 24; ++row) {
        for (int col = 1; col <= 80; ++col) {
          Cell remote = shown[row - 1][col - 1];
          Cell local = SysopCell(sysop, col, row);
          if (remote == local) continue;
          std::string line = "  column " + std::to_string(col) + ", row " + std::to_string(row) +
                             ": caller " + Describe(remote) + ", sysop " + Describe(local) + "\n";
          if (Looks(remote) == Looks(local)) {
            if (++unseen <= 5) unseenReport += line;
          } else if (++mismatches <= ListLimit()) {
            report += line;
          }
        }
      }
      std::string summary = what + " on the " + terminal + " caller: the two screens differ in " +
                            std::to_string(mismatches) + " cells (first " +
                            std::to_string(ListLimit()) + " listed)\n" + report;
      if (unseen > 0)
        std::cout << "[ UNSEEN   ] " << what << " on the " << terminal << " caller: " << unseen
                  << " blank cells differ only in their foreground or blink (first 5)\n"
                  << unseenReport;
      if (terminal == "bbs" || vtMustMatch)
        EXPECT_EQ(mismatches, 0) << summary << BothScreens(shown, sysop);
      else if (mismatches > 0)
        std::cout << "[ KNOWN    ] " << summary << BothScreens(shown, sysop);
    }
    // A blank screen on both sides would match too; each case checks that
    // it shows what it is about.
    for (int row = 1; row <= 24; ++row) seenText += sysop.Row(row) + "\n";
  }

  e2e::DoorProcess door;
  Caller caller;
  std::string workDir;
  std::string seenText;
};

TEST_F(MirrorTest, TheIntroAtItsPause) {
  ASSERT_NO_FATAL_FAILURE(ReachIntroPause());
  ASSERT_NO_FATAL_FAILURE(EndCallAndCompare("the intro", true));
  EXPECT_NE(seenText.find("The dead do not rest here."), std::string::npos) << seenText;
}

TEST_F(MirrorTest, TheMenu) {
  ASSERT_NO_FATAL_FAILURE(ReachMenu());
  ASSERT_NO_FATAL_FAILURE(EndCallAndCompare("the menu", true));
  EXPECT_NE(seenText.find("Choose your fate"), std::string::npos) << seenText;
}

TEST_F(MirrorTest, TheInformationScreenAtItsPause) {
  ASSERT_NO_FATAL_FAILURE(ReachMenu());
  caller.Send("I");
  ASSERT_NO_FATAL_FAILURE(CallerWaits("Press any key to return to the menu"));
  ASSERT_TRUE(e2e::WaitForShown(door, "Press any key to return to the menu", 10s)) << door.output;
  ASSERT_NO_FATAL_FAILURE(EndCallAndCompare("the information screen", true));
  EXPECT_NE(seenText.find("HOW TO SURVIVE GHOULRUN"), std::string::npos) << seenText;
}

TEST_F(MirrorTest, AGameFrame) {
  ASSERT_NO_FATAL_FAILURE(ReachMenu());
  caller.Send("P");
  // The board's bottom wall: a run of upper half blocks.
  ASSERT_NO_FATAL_FAILURE(CallerWaits("\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580"));
  e2e::Pump(door, 1000ms);  // the zombies walk
  caller.Send("j");         // two steps left
  caller.Send("j");
  caller.Send(" ");         // a shot to the left, along row 12
  e2e::Pump(door, 200ms);   // the shot in flight, the zombies' missiles too
  ASSERT_EQ(door.exitStatus, -1) << "the game ended the call early";
  ASSERT_NO_FATAL_FAILURE(EndCallAndCompare("a game frame", true));
  // The board's frame is on both screens, and the player has left its
  // start at screen row 12, column 39.
  EXPECT_EQ(seenText.substr(0, 77), std::string(77, '\xDC')) << seenText;
  size_t player = seenText.find('\xFE');
  ASSERT_NE(player, std::string::npos) << seenText;
  EXPECT_EQ(seenText.find('\xFE', player + 1), std::string::npos) << "two players";
  EXPECT_NE(player, 11u * 81 + 38) << "the moves did not reach the game";
  std::cout << "[ PLAYER   ] row " << player / 81 + 1 << ", column " << player % 81 + 1 << "\n";
}

}  // namespace
