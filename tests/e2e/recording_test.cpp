// A whole call recorded by the real door: the recording replayed by
// Debian's asciinema into a terminal emulator ends on the same 24 rows as
// the caller's own terminal and the sysop's screen dump; its header names
// the node and the caller, its input events hold the caller's keys; and
// ghoulrun-replay shows the same call without asciinema.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/tools/cp437.h"
#include "tests/e2e/caller.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/socket_caller.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string ReplayScript = std::string(GHOULRUN_SOURCE_DIR) + "/tests/node/replay.js";

// What a command prints on its standard output.
std::string Output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// Runs a program with a terminal of its own to control (asciinema opens
// /dev/tty) and its standard output on a pipe: what it printed, and its
// exit status in `status`.
std::string RunWithTerminal(const std::vector<std::string>& args, int& status) {
  int out[2];
  if (pipe(out) != 0) return "";
  int master = -1;
  winsize ws{};
  ws.ws_row = 24;
  ws.ws_col = 80;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    setenv("LANG", "C.UTF-8", 1);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buf[4096];
  for (;;) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {master, POLLIN, 0}};
    if (poll(fds, 2, 10000) <= 0) break;
    if (fds[1].revents & POLLIN) {
      if (read(master, buf, sizeof buf) <= 0) fds[1].fd = -1;  // the terminal's own output: not wanted
    }
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
  }
  close(out[0]);
  waitpid(pid, &status, 0);
  close(master);
  return text;
}

// A row of the screen as "ROW n: text", trailing blanks cut.
std::string Rows(const std::string& screen) {
  std::string rows, line;
  for (size_t at = 0; at < screen.size();) {
    size_t end = screen.find('\n', at);
    if (end == std::string::npos) end = screen.size();
    line = screen.substr(at, end - at);
    line.erase(line.find_last_not_of(' ') + 1);
    if (line.rfind("ROW ", 0) == 0) rows += line + "\n";
    at = end + 1;
  }
  return rows;
}

struct RecordedCall {
  std::string workDir = e2e::MakeWorkDir();
  std::string casts = workDir + "/casts";
  e2e::Caller caller;
  e2e::DoorProcess door;

  ~RecordedCall() {
    e2e::Kill(door);
    e2e::RemoveTree(workDir);
  }

  // A call on node 3 over a tcp: line, recorded with its keys.
  void Start() {
    fs::create_directories(casts);
    e2e::WriteFile(workDir + "/DOOR.SYS", e2e::DoorSysText({{10, "Rita Recorder"}}));
    ASSERT_TRUE(caller.Start({"--listen", "0"}));
    const std::string portLine = caller.Line();
    ASSERT_EQ(portLine.rfind("PORT ", 0), 0u) << portLine;
    e2e::DoorOptions options;
    options.workDir = workDir;
    options.args = {"-N", "3", "DOOR.SYS"};
    options.env["GHOULRUN_COM1"] = "tcp:127.0.0.1:" + portLine.substr(5);
    options.env["GHOULRUN_SPEAKER"] = "none";
    options.env["GHOULRUN_SEED"] = "11";
    options.env["GHOULRUN_RECORD"] = casts;
    options.env["GHOULRUN_RECORD_KEYS"] = "1";
    options.env["GHOULRUN_SCREEN_DUMP"] = workDir + "/screen.bin";
    door = e2e::StartDoor(options);
    ASSERT_EQ(caller.Line(), "CONNECTED");
  }

  std::string CastFile() {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(casts)) found.push_back(e.path().string());
    return found.size() == 1 ? found[0] : std::string();
  }
};

TEST(RecordedCall, ReplayedItEndsOnTheCallersOwnRowsAndTheDumps) {
  RecordedCall call;
  ASSERT_NO_FATAL_FAILURE(call.Start());
  e2e::Caller& caller = call.caller;
  ASSERT_TRUE(caller.WaitScreen("press any key", 15000)) << caller.Screen();
  caller.Send(" ");
  ASSERT_TRUE(caller.WaitScreen("Play a game", 15000)) << caller.Screen();
  caller.Send("P");
  ASSERT_TRUE(caller.WaitScreen("\u2580\u2580\u2580\u2580", 15000)) << caller.Screen();
  caller.Send("kkd dm");
  caller.Send("Q");
  ASSERT_TRUE(caller.WaitRaw("[Enter]")) << caller.Screen();
  caller.Send("\r");
  ASSERT_TRUE(caller.WaitScreen("Play a game", 15000)) << caller.Screen();
  caller.Send("Q");
  ASSERT_TRUE(caller.WaitRaw("Returning to ")) << caller.Screen();
  ASSERT_EQ(e2e::WaitForExit(call.door, 15s), 0) << call.door.output;
  const std::string callerRows = Rows(caller.Screen());

  const std::string cast = call.CastFile();
  ASSERT_FALSE(cast.empty()) << "one recording in the folder";
  EXPECT_NE(cast.find("-node3-Rita_Recorder.cast"), std::string::npos) << cast;

  // Debian's asciinema prints the call whole; the emulator shows its end.
  int status = -1;
  const std::string printed = RunWithTerminal({"asciinema", "cat", cast}, status);
  EXPECT_EQ(status, 0);
  e2e::WriteFile(call.workDir + "/printed", printed);
  const std::string replayed =
      Output("node " + Quoted(ReplayScript) + " < " + Quoted(call.workDir + "/printed"));
  ASSERT_NE(replayed.find("END"), std::string::npos) << replayed;
  EXPECT_EQ(Rows(replayed), callerRows);

  // The sysop's screen held the same 24 rows above its status line.
  const e2e::ScreenImage dump = e2e::ReadScreenDump(call.workDir + "/screen.bin");
  ASSERT_TRUE(dump.valid);
  std::string dumpRows;
  for (int row = 1; row <= 24; ++row) {
    std::string text = Cp437ToUtf8(dump.Row(row));
    dumpRows += "ROW " + std::to_string(row) + ": " + text + "\n";
  }
  EXPECT_EQ(Rows(dumpRows), callerRows);

  // The header and the caller's keys.
  std::ifstream in(cast);
  std::string line;
  std::getline(in, line);
  const nlohmann::json header = nlohmann::json::parse(line);
  EXPECT_EQ(header["version"], 2);
  EXPECT_EQ(header["width"], 80);
  EXPECT_EQ(header["height"], 24);
  EXPECT_EQ(header["title"], "Ghoulrun, node 3: Rita Recorder");
  std::string keys;
  while (std::getline(in, line)) {
    const nlohmann::json e = nlohmann::json::parse(line);
    if (e[1] == "i") keys += e[2].get<std::string>();
  }
  EXPECT_EQ(keys, " Pkkd dmQ\rQ");
  struct stat st{};
  ASSERT_EQ(stat(cast.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // asciinema plays it too (at once: no wait longer than a millisecond),
  // to the same end.
  const std::string played = RunWithTerminal({"asciinema", "play", "-i", "0.001", cast}, status);
  EXPECT_EQ(status, 0);
  e2e::WriteFile(call.workDir + "/played", played);
  EXPECT_EQ(Rows(Output("node " + Quoted(ReplayScript) + " < " + Quoted(call.workDir + "/played"))), callerRows);

  // So does ghoulrun-replay, at once and at a pace; after the call it gives
  // the terminal back (colours, cursor) and its prompt a line below.
  const std::string tail = "\x1b[0m\x1b[?25h\r\n";
  for (const std::string& how : {std::string("-c"), std::string("-s 50 -i 0.01")}) {
    SCOPED_TRACE(how);
    std::string shown = Output(std::string(GHOULRUN_REPLAY) + " " + how + " " + Quoted(cast));
    ASSERT_GE(shown.size(), tail.size());
    EXPECT_EQ(shown.substr(shown.size() - tail.size()), tail);
    e2e::WriteFile(call.workDir + "/shown", shown.substr(0, shown.size() - tail.size()));
    EXPECT_EQ(Rows(Output("node " + Quoted(ReplayScript) + " < " + Quoted(call.workDir + "/shown"))), callerRows);
  }
}

// An AVATAR caller's cursor codes are kept as the ANSI codes that do the
// same: replayed, the recording of a call that ends in a game ends on the
// rows of the sysop's screen, which follows the same moves.
TEST(RecordedCall, AnAvatarCallersCodesReplayAsTheirAnsi) {
  const std::string workDir = e2e::MakeWorkDir();
  const std::string casts = workDir + "/casts";
  fs::create_directories(casts);
  const std::string menuEnd = "P H I Q\x1b[0;1;30;40m)\x1b[0;37;40m: \x1b[0m";
  {
    e2e::SocketCaller caller;
    e2e::StartSocketCaller(caller, workDir, "Ava Tar", 3600,
                           {{"GHOULRUN_TERMINAL", "avatar"}, {"GHOULRUN_RECORD", casts},
                            {"GHOULRUN_SEED", "5"}, {"GHOULRUN_SCREEN_DUMP", workDir + "/screen.bin"}});
    ASSERT_TRUE(caller.WaitFor("press any key"));
    caller.Type(" ");
    ASSERT_TRUE(caller.WaitFor(menuEnd));
    caller.Type("p");
    ASSERT_TRUE(caller.WaitFor(std::string(77, '\xDF')));
    caller.Type("kkdm");
    ASSERT_TRUE(caller.WaitFor("\x16\x08")) << "the moves go out as AVATAR codes";
    // The call ends in the middle of the game (the sysop's SIGTERM), with
    // the board, the player and the zombies where AVATAR codes put them.
    caller.WaitFor("\x01never", 1500ms);
    kill(caller.door.pid, SIGTERM);
    e2e::WaitForExit(caller.door, 15s);
    ASSERT_GE(caller.door.exitStatus, 0);
  }
  std::string cast;
  for (const auto& e : fs::directory_iterator(casts)) cast = e.path().string();
  ASSERT_FALSE(cast.empty());
  int status = -1;
  e2e::WriteFile(workDir + "/printed", RunWithTerminal({"asciinema", "cat", cast}, status));
  EXPECT_EQ(status, 0);
  const std::string replayed = Rows(Output("node " + Quoted(ReplayScript) + " < " + Quoted(workDir + "/printed")));
  const e2e::ScreenImage dump = e2e::ReadScreenDump(workDir + "/screen.bin");
  ASSERT_TRUE(dump.valid);
  std::string dumpRows;
  for (int row = 1; row <= 24; ++row) dumpRows += "ROW " + std::to_string(row) + ": " + Cp437ToUtf8(dump.Row(row)) + "\n";
  EXPECT_EQ(replayed, Rows(dumpRows));
  EXPECT_EQ(e2e::ReadFile(cast).find("\\u0016"), std::string::npos) << "an AVATAR code is left in the recording";
  e2e::RemoveTree(workDir);
}

// A recording folder that cannot take the call (missing, a link, a file)
// leaves the call as it was, unrecorded, with one line in the log.
TEST(RecordedCall, AFolderThatCannotTakeItLeavesTheCallAsItWas) {
  const std::string menuEnd = "P H I Q\x1b[0;1;30;40m)\x1b[0;37;40m: \x1b[0m";
  struct Case {
    const char* what;
    std::string folder;  // in the work folder
    std::string logged;
  };
  const Case cases[] = {
      {"missing", "gone", "there is no such folder"},
      {"a link", "link", "the folder is a symbolic link (name the folder itself)"},
      {"a file", "DOOR.SYS", "it is no folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string workDir = e2e::MakeWorkDir();
    fs::create_directories(workDir + "/real");
    fs::create_symlink(workDir + "/real", workDir + "/link");
    {
      e2e::SocketCaller caller;
      e2e::StartSocketCaller(caller, workDir, "Joe", 3600, {{"GHOULRUN_RECORD", workDir + "/" + c.folder}});
      ASSERT_TRUE(caller.WaitFor("press any key"));
      caller.Type(" ");
      ASSERT_TRUE(caller.WaitFor(menuEnd));
      caller.Type("q");
      EXPECT_EQ(e2e::WaitForExit(caller.door, 15s), 0);
    }
    const std::string log = e2e::ReadFile(workDir + "/ghoulrun.log");
    EXPECT_NE(log.find("recording: " + workDir + "/" + c.folder + ": " + c.logged + "; the call is not recorded"),
              std::string::npos)
        << log;
    EXPECT_TRUE(fs::is_empty(workDir + "/real")) << "nothing through the link";
    e2e::RemoveTree(workDir);
  }
}

// What ghoulrun-replay says of what it cannot show: one line naming the
// file (and the line), exit status 1.
TEST(Replay, RefusesWhatIsNoRecording) {
  const std::string dir = e2e::MakeWorkDir(false);
  e2e::WriteFile(dir + "/v1.cast", "{\"version\": 1, \"width\": 80, \"height\": 24, \"stdout\": []}\n");
  e2e::WriteFile(dir + "/garbage.cast", "{\"version\": 2, \"width\": 80, \"height\": 24}\n[0.5, \"o\", \"hi\"]\nnot json\n");
  e2e::WriteFile(dir + "/empty.cast", "");
  e2e::WriteFile(dir + "/dump.bin", std::string(4000, '\x07'));
  struct Case {
    std::string args;
    std::string says;
  };
  const Case cases[] = {
      {dir + "/missing.cast", "missing.cast: No such file or directory"},
      {dir + "/v1.cast", "not an asciicast v2 recording"},
      {dir + "/garbage.cast", "garbage.cast line 3: not an event of a recording"},
      {dir + "/empty.cast", "empty, no recording"},
      {dir + "/dump.bin", "not an asciicast v2 recording"},
      {"-s 0 " + dir + "/v1.cast", "-s must be a number above 0, not \"0\""},
      {"", "usage: ghoulrun-replay"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string said = Output(std::string(GHOULRUN_REPLAY) + " " + c.args + " 2>&1 >/dev/null; echo \"exit $?\"");
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_NE(said.find("exit 1"), std::string::npos) << said;
  }
  e2e::RemoveTree(dir);
}

}  // namespace
