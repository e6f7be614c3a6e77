// The real door started as BBSes start it with a drop file: DOOR32.SYS
// naming an inherited telnet socket or leaving the caller on stdio, its
// minutes and its broken files; DOOR.SYS with a padded speed and a long
// path; a node that nobody can answer; CHAIN.TXT, DOORFILE.SR, CALLINFO.BBS
// and SFDOORS.DAT, good, under another name, and with every line wrong.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

using namespace std::chrono_literals;

std::string Join(const std::vector<std::string>& lines, const char* end = "\r\n") {
  std::string text;
  for (const std::string& l : lines) text += l + end;
  return text;
}

std::vector<std::string> Door32Lines(const std::string& comm, const std::string& handle) {
  return {comm, handle, "38400", "Crypt32 BBS", "17", "John Doe", "Reaper", "50", "30", "1", "3"};
}

// A connected loopback TCP pair: the door's end and the caller's.
struct SocketPair {
  int door = -1, caller = -1;
  bool Open() {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      close(listener);
      return false;
    }
    caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    door = accept(listener, nullptr, nullptr);  // inherited by the door: no CLOEXEC
    close(listener);
    fcntl(caller, F_SETFL, fcntl(caller, F_GETFL) | O_NONBLOCK);
    return door >= 0;
  }
  void CloseDoorEnd() {
    if (door >= 0) close(door);
    door = -1;
  }
  ~SocketPair() {
    CloseDoorEnd();
    if (caller >= 0) close(caller);
  }
};

// One call: the door, the caller's end of its socket (if any), and what
// came out on each. The caller and the sysop both answer what they see.
struct Call {
  e2e::DoorProcess door;
  int socket = -1;
  std::string received;  // on the socket
  bool socketClosed = false;
  bool typeOnSocket = true;  // the caller types on the socket, else at the terminal

  void PumpOnce() {
    if (socket >= 0 && !socketClosed) {
      char buffer[4096];
      for (;;) {
        ssize_t n = read(socket, buffer, sizeof buffer);
        if (n > 0) {
          received.append(buffer, static_cast<size_t>(n));
          continue;
        }
        if (n == 0) socketClosed = true;
        break;
      }
    }
    e2e::Pump(door, 20ms);
  }
  bool Seen(const std::string& text) {
    return received.find(text) != std::string::npos || e2e::Shows(door.output, text);
  }
  // One place only: a key typed twice could stop the next screen.
  void Type(const std::string& bytes) {
    if (typeOnSocket && socket >= 0) {
      if (!socketClosed) {
        ssize_t n = write(socket, bytes.data(), bytes.size());
        (void)n;
      }
    } else {
      e2e::SendKeys(door, bytes);
    }
  }
  // Answers the ANSI question, passes the intro and (with `quit`) quits at
  // the menu, as each appears; the door's exit code, or -1 when it did not
  // end in time (it is then killed).
  int Drive(bool& reachedMenu, bool quit = true, std::chrono::milliseconds limit = 30s) {
    bool answered = false, passed = false;
    reachedMenu = false;
    auto end = std::chrono::steady_clock::now() + limit;
    while (door.exitStatus < 0 && std::chrono::steady_clock::now() < end) {
      PumpOnce();
      if (!answered && Seen("(y/n)")) {
        answered = true;
        Type("y");
      }
      if (!passed && Seen("press any key")) {
        passed = true;
        Type(" ");
      }
      if (!reachedMenu && Seen("Play a game")) {
        reachedMenu = true;
        if (quit) Type("Q");
      }
    }
    for (int i = 0; i < 5; ++i) PumpOnce();
    if (door.exitStatus < 0) {
      e2e::Kill(door);
      return -1;
    }
    return door.exitStatus;
  }
};

class DropFileE2eTest : public ::testing::Test {
 protected:
  void SetUp() override { workDir = e2e::MakeWorkDir(); }
  void TearDown() override {
    e2e::Kill(call.door);
    e2e::RemoveTree(workDir);
  }
  e2e::DoorOptions Options(const std::string& dropName) {
    e2e::DoorOptions options;
    options.workDir = workDir;
    options.args = {dropName};
    options.env["GHOULRUN_SPEAKER"] = "none";
    options.env["GHOULRUN_SEED"] = "7";
    return options;
  }
  std::string Log() { return e2e::ReadFile(workDir + "/ghoulrun.log"); }

  std::string workDir;
  Call call;
};

// Synchronet's socket mode, WWIV and Maximus: the caller's raw telnet socket
// is an open descriptor that DOOR32.SYS line 2 names.
TEST_F(DropFileE2eTest, Door32NamesAnInheritedTelnetSocket) {
  SocketPair pair;
  ASSERT_TRUE(pair.Open());
  e2e::WriteFile(workDir + "/DOOR32.SYS", Join(Door32Lines("2", std::to_string(pair.door))));
  e2e::DoorOptions options = Options("DOOR32.SYS");
  options.keepFds = {pair.door};
  call.door = e2e::StartDoor(options);
  pair.CloseDoorEnd();
  call.socket = pair.caller;
  bool menu = false;
  EXPECT_EQ(call.Drive(menu), 0) << call.received << Log();
  EXPECT_TRUE(menu) << call.received;
  // Telnet is spoken: the door's offer (IAC WILL ECHO) comes first.
  EXPECT_EQ(call.received.rfind("\xff\xfb\x01", 0), 0u) << call.received.substr(0, 16);
  EXPECT_EQ(call.received.find("(y/n)"), std::string::npos) << "emulation 1 vouches for ANSI";
  const std::string goodbye = "\x1b[24;1HReturning to Crypt32 BBS...";
  EXPECT_NE(call.received.find(goodbye), std::string::npos) << call.received;
  EXPECT_NE(Log().find("fd:" + std::to_string(options.keepFds[0]) + ",telnet"), std::string::npos) << Log();
  EXPECT_NE(Log().find("node 3"), std::string::npos) << Log();
}

// Synchronet's and ENiGMA's stdio: the caller's pseudo-terminal is stdin,
// stdout and the controlling terminal, and DOOR32.SYS says comm type 2 with
// handle -1 (or 0, which is that terminal and no socket). With no other
// sysop's screen, that terminal is the caller's alone, and it is given back
// in the mode the BBS left it in.
TEST_F(DropFileE2eTest, Door32HandleThatIsNoSocketLeavesTheCallerOnStdio) {
  for (const char* handle : {"-1", "0"}) {
    SCOPED_TRACE(handle);
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    tcgetattr(slave, &before);
    e2e::WriteFile(workDir + "/DOOR32.SYS", Join(Door32Lines("2", handle), "\n"));
    e2e::DoorOptions options = Options("DOOR32.SYS");
    call = Call{};
    call.typeOnSocket = false;
    call.door = e2e::StartDoorOnTerminal(options, slave, master);
    bool menu = false;
    EXPECT_EQ(call.Drive(menu), 0) << call.door.output << Log();
    EXPECT_TRUE(menu);
    const std::string out = call.door.output;
    EXPECT_NE(out.find("Returning to Crypt32 BBS..."), std::string::npos) << out;
    EXPECT_EQ(out.find("\xff\xfb"), std::string::npos) << "telnet spoken on a terminal";
    // The sysop's screen (its status line names the player) never reaches
    // the caller's terminal.
    EXPECT_EQ(out.find("Reaper"), std::string::npos) << "the sysop's status line reached the caller";
    EXPECT_EQ(out.find("\x1b[?25l"), std::string::npos) << "the sysop's screen was drawn on the caller's";
    termios after{};
    tcgetattr(slave, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "the caller's terminal left in another mode";
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_NE(Log().find("stdio"), std::string::npos) << Log();
    close(slave);
    e2e::RemoveTree(workDir + "/ghoulrun.log");
  }
}

// DOOR32.SYS as real BBSes write it, right and wrong, over a telnet socket:
// the node plays, or ends with its documented code and a line in the log.
TEST_F(DropFileE2eTest, Door32BadInput) {
  struct Row {
    std::string name;
    std::vector<std::string> lines;  // "SOCK" stands for the socket's number
    bool keepFile = false;            // line 2 names an open regular file
    int exitCode;                     // 2: the time is up before the menu is left
    bool menu;                        // the menu is reached (not checked for code 2)
    std::string logged;               // in the log ("" for no check)
    bool onSocket = true;             // the caller's line is the socket, else the terminal
  };
  std::vector<Row> rows;
  auto base = [] { return Door32Lines("2", "SOCK"); };
  auto with = [&](int line, const std::string& text) {
    std::vector<std::string> l = base();
    l[line - 1] = text;
    return l;
  };
  // The file ending before each line in turn: the lines after read empty
  // and the minutes 0, so the time is up at once where line 9 is missing.
  for (int missing = 1; missing <= 11; ++missing) {
    std::vector<std::string> l = base();
    l.resize(missing - 1);
    int code = missing <= 9 ? 2 : 0;
    rows.push_back({"ends_before_line_" + std::to_string(missing), l, false, code, missing > 9, "",
                    missing > 2});
  }
  rows.push_back({"handle_minus_1", with(2, "-1"), false, 0, true, "stdio", false});
  rows.push_back({"handle_0", with(2, "0"), false, 0, true, "stdio", false});
  rows.push_back({"handle_regular_file", with(2, "FILE"), true, 0, true, "stdio", false});
  rows.push_back({"handle_stale", with(2, "977"), false, 0, true, "stdio", false});
  rows.push_back({"minutes_0", with(9, "0"), false, 2, false, ""});
  rows.push_back({"minutes_negative", with(9, "-5"), false, 2, false, ""});
  rows.push_back({"minutes_32699", with(9, "32699"), false, 0, true, ""});
  rows.push_back({"minutes_99999999", with(9, "99999999"), false, 0, true, ""});
  rows.push_back({"minutes_word", with(9, "lots"), false, 0, false, "line 9"});
  rows.push_back({"comm_type_9", with(1, "9"), false, 0, false, "line 1"});
  rows.push_back({"alias_escape_bytes", with(7, "\x1b[2J\x1b]0;pwned\x07\x1b[5n"), false, 0, true, ""});
  rows.push_back({"alias_300_characters", with(7, std::string(300, 'Z')), false, 0, true, ""});
  rows.push_back({"bbs_name_300_characters", with(4, std::string(300, 'B')), false, 0, true, ""});
  rows.push_back({"serial_handle_no_terminal", with(1, "1"), false, 0, false, "failing to respond"});

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SocketPair pair;
    ASSERT_TRUE(pair.Open());
    int file = -1;
    if (row.keepFile) {
      file = open((workDir + "/GHMENU.ANS").c_str(), O_RDONLY);
      ASSERT_GE(file, 0);
    }
    std::vector<std::string> lines = row.lines;
    for (std::string& l : lines) {
      if (l == "SOCK") l = std::to_string(pair.door);
      if (l == "FILE") l = std::to_string(file);
    }
    e2e::WriteFile(workDir + "/DOOR32.SYS", Join(lines));
    e2e::RemoveTree(workDir + "/ghoulrun.log");
    e2e::DoorOptions options = Options("DOOR32.SYS");
    options.keepFds = {pair.door};
    if (file >= 0) options.keepFds.push_back(file);
    call = Call{};
    call.door = e2e::StartDoor(options);
    pair.CloseDoorEnd();
    if (file >= 0) close(file);
    call.socket = pair.caller;
    call.typeOnSocket = row.onSocket;
    bool menu = false;
    EXPECT_EQ(call.Drive(menu, row.exitCode != 2), row.exitCode) << call.received << "\n" << Log();
    if (row.exitCode != 2) {
      EXPECT_EQ(menu, row.menu);
    }
    if (!row.logged.empty()) {
      EXPECT_NE(Log().find(row.logged), std::string::npos) << Log();
    }
  }
}

// What the sysop binds wins over the file: GHOULRUN_COM1 keeps the caller
// on its own line though DOOR32.SYS names another socket. On a socket the
// speed means nothing: a 2400 on line 3 never refuses the game.
TEST_F(DropFileE2eTest, Door32GivenBindingWinsAndASocketIsNeverSlow) {
  SocketPair named, given;
  ASSERT_TRUE(named.Open());
  ASSERT_TRUE(given.Open());
  std::vector<std::string> lines = Door32Lines("2", std::to_string(named.door));
  lines[2] = "2400";
  e2e::WriteFile(workDir + "/DOOR32.SYS", Join(lines));
  e2e::DoorOptions options = Options("DOOR32.SYS");
  options.keepFds = {named.door, given.door};
  options.env["GHOULRUN_COM1"] = "fd:" + std::to_string(given.door) + ",telnet";
  call.door = e2e::StartDoor(options);
  named.CloseDoorEnd();
  given.CloseDoorEnd();
  call.socket = given.caller;
  auto end = std::chrono::steady_clock::now() + 20s;
  bool passed = false, played = false;
  while (call.door.exitStatus < 0 && std::chrono::steady_clock::now() < end && !played) {
    call.PumpOnce();
    if (!passed && call.received.find("press any key") != std::string::npos) {
      passed = true;
      call.Type(" ");
    }
    if (passed && call.received.find("Play a game") != std::string::npos) {
      call.Type("P");
      played = true;
    }
  }
  ASSERT_TRUE(played) << call.received << Log();
  for (int i = 0; i < 50; ++i) call.PumpOnce();
  EXPECT_EQ(call.received.find("9600 baud"), std::string::npos) << "a socket refused as a slow link";
  EXPECT_NE(call.received.find("\xdf\xdf\xdf\xdf"), std::string::npos) << "no board drawn";
  // Nothing reached the socket the file named.
  char byte = 0;
  EXPECT_LE(read(named.caller, &byte, 1), 0);
  EXPECT_NE(Log().find("given by the sysop"), std::string::npos) << Log();
}

// Comm type 1 with a handle that is an open terminal device (one side of a
// pseudo-terminal here, as a serial port would be): that terminal is the
// caller's line, its bytes passed as they are.
TEST_F(DropFileE2eTest, Door32SerialHandleThatIsATerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios raw{};
  tcgetattr(master, &raw);
  cfmakeraw(&raw);
  tcsetattr(master, TCSANOW, &raw);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  std::vector<std::string> lines = Door32Lines("1", std::to_string(slave));
  e2e::WriteFile(workDir + "/DOOR32.SYS", Join(lines));
  e2e::DoorOptions options = Options("DOOR32.SYS");
  options.keepFds = {slave};
  call.door = e2e::StartDoor(options);
  call.socket = master;
  bool menu = false;
  EXPECT_EQ(call.Drive(menu), 0) << call.received << Log();
  EXPECT_TRUE(menu);
  EXPECT_NE(call.received.find("Returning to Crypt32 BBS..."), std::string::npos) << call.received;
  EXPECT_EQ(call.received.find("\xff\xfb"), std::string::npos) << "telnet spoken on a serial line";
  EXPECT_NE(Log().find("fd:" + std::to_string(slave)), std::string::npos) << Log();
  call.socket = -1;
  close(slave);
  close(master);
}

// A padded speed opens the port, and a parameter past 255 bytes names its
// file whole: the caller on the bound line is served.
TEST_F(DropFileE2eTest, DoorSysPaddedSpeedAndALongPath) {
  std::string dir = workDir;
  while (dir.size() < 300) {
    dir += "/" + std::string(60, 'd');
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  }
  std::vector<std::string> lines(52, "0");
  lines[0] = "COM1:";
  lines[1] = "38400 ";
  lines[2] = "8";
  lines[9] = "PAD TESTER";
  lines[17] = "3600";
  lines[19] = "GR";
  lines[34] = "Padded BBS";
  const std::string path = dir + "/DOOR.SYS";
  ASSERT_GT(path.size(), 255u);
  e2e::WriteFile(path, Join(lines));
  SocketPair pair;
  ASSERT_TRUE(pair.Open());
  e2e::DoorOptions options = Options(path);
  options.keepFds = {pair.door};
  options.env["GHOULRUN_COM1"] = "fd:" + std::to_string(pair.door) + ",telnet";
  call.door = e2e::StartDoor(options);
  pair.CloseDoorEnd();
  call.socket = pair.caller;
  bool menu = false;
  EXPECT_EQ(call.Drive(menu), 0) << call.received << call.door.output;
  EXPECT_TRUE(menu);
  EXPECT_NE(call.received.find("Returning to Padded BBS..."), std::string::npos) << call.received;
}

// A headless node (no sysop's screen or keyboard) with a caller's line
// bound, whose drop file leaves the caller at the local keyboard: it ends at
// once and says why, instead of waiting for ever.
TEST_F(DropFileE2eTest, NodeNobodyCanAnswerEndsAtOnce) {
  struct Row {
    const char* name;
    const char* line1;
    std::string line2;
  };
  const Row rows[] = {
      {"speed_a_word", "COM1:", "fast"},
      {"speed_31_digits", "COM1:", std::string(31, '7')},
      {"com0", "COM0:", "38400"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> lines(52, "0");
    lines[0] = row.line1;
    lines[1] = row.line2;
    lines[2] = "8";
    lines[9] = "NOBODY";
    lines[17] = "3600";
    lines[19] = "NG";
    e2e::WriteFile(workDir + "/DOOR.SYS", Join(lines));
    e2e::RemoveTree(workDir + "/ghoulrun.log");
    SocketPair pair;
    ASSERT_TRUE(pair.Open());
    e2e::DoorOptions options = Options("DOOR.SYS");
    options.keepFds = {pair.door};
    options.env["GHOULRUN_COM1"] = "fd:" + std::to_string(pair.door) + ",telnet";
    options.env["GHOULRUN_LOCAL"] = "none";
    call = Call{};
    call.door = e2e::StartDoor(options);
    pair.CloseDoorEnd();
    call.socket = pair.caller;
    EXPECT_EQ(e2e::WaitForExit(call.door, 10s), 0) << Log();
    EXPECT_NE(Log().find("no local keyboard"), std::string::npos) << Log();
  }
}

// The sample's lines, with `changes` by number from 1, each ending in `end`.
std::string SampleWith(const std::string& sample, const std::map<int, std::string>& changes, const char* end) {
  const std::string text = e2e::ReadFile(std::string(GHOULRUN_SOURCE_DIR) + "/data/samples/" + sample);
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t cr = text.find("\r\n", at);
    lines.push_back(text.substr(at, cr - at));
    at = cr == std::string::npos ? text.size() : cr + 2;
  }
  for (const auto& [n, line] : changes) lines.at(static_cast<size_t>(n - 1)) = line;
  return Join(lines, end);
}

// CHAIN.TXT, DOORFILE.SR, CALLINFO.BBS and SFDOORS.DAT as BBSes write them
// (DOS line ends, or LF and a lower-case name as WWIV writes CHAIN.TXT), or
// under another name with --drop-type: the caller on COM1 plays at once,
// greeted by name and sent back to the BBS the file names; the node the
// file names is the log's.
TEST_F(DropFileE2eTest, OtherDropFilesPlayOnTheirPort) {
  struct Row {
    const char* name;
    const char* sample;
    std::string file;                 // as written in the door's folder
    std::vector<std::string> args;    // before the file
    std::map<int, std::string> changes;
    const char* end;
    const char* goodbye;
    const char* logged;
  };
  const Row rows[] = {
      {"chain_txt", "CHAIN.TXT", "CHAIN.TXT", {}, {}, "\r\n", "Ghoulrun Try-out BBS", "Try Out Caller"},
      {"chain_txt_wwiv_lf_lower_case", "CHAIN.TXT", "chain.txt", {}, {{23, "WWIV Crypt"}}, "\n", "WWIV Crypt",
       "Try Out Caller"},
      {"chain_txt_one_line_earlier", "CHAIN.TXT", "CHAIN.TXT", {},
       {{20, "38400"}, {21, "1"}, {22, "Early BBS"}, {23, "The Sysop"}}, "\r\n", "Early BBS", "Try Out Caller"},
      {"doorfile_sr", "DOORFILE.SR", "DOORFILE.SR", {}, {}, "\r\n", "the BBS", "Try Out Caller"},
      {"callinfo_bbs", "CALLINFO.BBS", "CALLINFO.BBS", {}, {{35, "7"}}, "\r\n", "the BBS", " node 7 "},
      {"sfdoors_dat", "SFDOORS.DAT", "sfdoors.dat", {}, {{24, "7"}}, "\n", "the BBS", " node 7 "},
      // A local caller by the file, the caller's socket by the command line:
      // the command line knows where the caller is.
      {"chain_txt_kb_with_a_handle", "CHAIN.TXT", "CHAIN.TXT", {"-H", "SOCK"}, {{21, "KB"}, {22, "0"}}, "\n",
       "Ghoulrun Try-out BBS", "serves the caller on COM1"},
      {"drop_type_doorfile", "DOORFILE.SR", "door1.txt", {"--drop-type", "doorfile.sr"}, {}, "\r\n", "the BBS",
       "Try Out Caller"},
      {"drop_type_over_the_name", "CHAIN.TXT", "DOOR.SYS", {"--drop-type", "CHAIN.TXT"}, {}, "\r\n",
       "Ghoulrun Try-out BBS", "Try Out Caller"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    e2e::WriteFile(workDir + "/" + row.file, SampleWith(row.sample, row.changes, row.end));
    e2e::RemoveTree(workDir + "/ghoulrun.log");
    SocketPair pair;
    ASSERT_TRUE(pair.Open());
    e2e::DoorOptions options = Options(row.file);
    std::vector<std::string> args = row.args;
    for (std::string& arg : args)
      if (arg == "SOCK") arg = std::to_string(pair.door);
    options.args.insert(options.args.begin(), args.begin(), args.end());
    options.keepFds = {pair.door};
    if (args.empty() || args[0] != "-H") options.env["GHOULRUN_COM1"] = "fd:" + std::to_string(pair.door) + ",telnet";
    call = Call{};
    call.door = e2e::StartDoor(options);
    pair.CloseDoorEnd();
    call.socket = pair.caller;
    bool menu = false;
    EXPECT_EQ(call.Drive(menu), 0) << call.received << Log();
    EXPECT_TRUE(menu) << call.received;
    EXPECT_EQ(call.received.find("(y/n)"), std::string::npos) << "the sample vouches for ANSI and IBM graphics";
    EXPECT_NE(call.received.find(std::string("\x1b[24;1HReturning to ") + row.goodbye + "..."), std::string::npos)
        << call.received;
    EXPECT_NE(Log().find(row.logged), std::string::npos) << Log();
    EXPECT_EQ(Log().find("GR4VE"), std::string::npos) << "the caller's password logged";
    e2e::RemoveTree(workDir + "/" + row.file);
  }
}

// A file of each of these kinds with every line wrong (the password line
// too): the sysop's screen names the corrupt line, the log says which line
// and never holds the file's text, no text reaches the caller, and the
// door ends with exit code 0.
TEST_F(DropFileE2eTest, OtherDropFilesWithEveryLineWrong) {
  struct Row {
    const char* file;
    int lines;
    int portLine;
  };
  const Row rows[] = {{"CHAIN.TXT", 31, 22}, {"DOORFILE.SR", 8, 6}, {"CALLINFO.BBS", 36, 29}, {"SFDOORS.DAT", 32, 6}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const std::vector<std::string> wrong(static_cast<size_t>(row.lines), "GR4VE \x1b[2J?");
    e2e::WriteFile(workDir + "/" + row.file, Join(wrong));
    e2e::RemoveTree(workDir + "/ghoulrun.log");
    SocketPair pair;
    ASSERT_TRUE(pair.Open());
    e2e::DoorOptions options = Options(row.file);
    options.keepFds = {pair.door};
    options.env["GHOULRUN_COM1"] = "fd:" + std::to_string(pair.door) + ",telnet";
    call = Call{};
    call.door = e2e::StartDoor(options);
    pair.CloseDoorEnd();
    call.socket = pair.caller;
    EXPECT_EQ(e2e::WaitForExit(call.door, 10s), 0) << call.door.output;
    for (int i = 0; i < 3; ++i) call.PumpOnce();
    EXPECT_TRUE(e2e::Shows(call.door.output, std::string(row.file) + " COM port corrupt!")) << call.door.output;
    EXPECT_NE(Log().find("line " + std::to_string(row.portLine) + " (the COM port) is corrupt"), std::string::npos)
        << Log();
    EXPECT_EQ(Log().find("GR4VE"), std::string::npos) << Log();
    // Only the line's own telnet offers, no text or screen.
    EXPECT_EQ(call.received.find_first_of("\x1b" "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"),
              std::string::npos)
        << "the caller was sent " << call.received;
    e2e::RemoveTree(workDir + "/" + row.file);
  }
}

}  // namespace
