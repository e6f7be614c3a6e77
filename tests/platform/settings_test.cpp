// The settings: what each one accepts, the one-line refusal of what cannot
// be understood (checked on the real program: one line on standard error,
// exit code 1, nothing else done), and the ends of a real run (the screen
// dump, SIGTERM).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/tools/settings.h"
#include "tests/exec_door.h"
#include "tests/temp_dir.h"

namespace {

using Env = std::map<std::string, std::string>;

bool Read(const Env& env, machine::Settings& s, std::string& message) {
  return machine::ReadSettings(
      [&](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
      },
      s, message);
}

TEST(Settings, AcceptedValues) {
  machine::Settings s;
  std::string message;
  ASSERT_TRUE(Read({}, s, message)) << message;
  EXPECT_FALSE(s.localSet);
  EXPECT_FALSE(s.seedSet);
  EXPECT_FALSE(s.pace);
  EXPECT_EQ(s.chatDir, "");
  ASSERT_TRUE(Read({{"GHOULRUN_LOCAL", "none"},
                    {"GHOULRUN_SCREEN_DUMP", "/tmp/s.bin"},
                    {"GHOULRUN_SEED", "4294967295"},
                    {"GHOULRUN_PACE", "1"},
                    {"GHOULRUN_CHAT_DIR", "/var/spool/bbs"}},
                   s, message))
      << message;
  EXPECT_TRUE(s.localSet);
  EXPECT_EQ(s.local, "none");
  EXPECT_EQ(s.screenDump, "/tmp/s.bin");
  EXPECT_TRUE(s.seedSet);
  EXPECT_EQ(s.seed, 4294967295u);
  EXPECT_TRUE(s.pace);
  EXPECT_EQ(s.chatDir, "/var/spool/bbs");
  // A line's caller: loopback only, an hour, the web's tag WEB, unless set.
  EXPECT_EQ(s.allowList, "");
  EXPECT_EQ(s.callMinutes, 60);
  EXPECT_EQ(s.webTag, "WEB");
  ASSERT_TRUE(Read({{"GHOULRUN_ALLOW_LIST", "boards.allow"},
                    {"GHOULRUN_CALL_MINUTES", "1440"},
                    {"GHOULRUN_WEB_TAG", "Web-1.x_Y"}},
                   s, message))
      << message;
  EXPECT_EQ(s.allowList, "boards.allow");
  EXPECT_EQ(s.callMinutes, 1440);
  EXPECT_EQ(s.webTag, "Web-1.x_Y");
  ASSERT_TRUE(Read({{"GHOULRUN_SEED", "0"}, {"GHOULRUN_PACE", "0"}}, s, message));
  EXPECT_TRUE(s.seedSet);
  EXPECT_EQ(s.seed, 0u);
  EXPECT_FALSE(s.pace);
}

// The inactivity limit: off unless set; minutes, a fraction allowed, up to
// a day.
TEST(Settings, IdleMinutes) {
  struct Case {
    const char* value;
    double minutes;
  };
  const Case cases[] = {{"0", 0}, {"5", 5}, {"2.5", 2.5}, {"0.1", 0.1}, {"1440", 1440}, {"10.", 10}, {".5", 0.5}};
  machine::Settings s;
  std::string message;
  ASSERT_TRUE(Read({}, s, message)) << message;
  EXPECT_EQ(s.idleMinutes, 0) << "a limit by default";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_TRUE(Read({{"GHOULRUN_IDLE_MINUTES", c.value}}, s, message)) << message;
    EXPECT_DOUBLE_EQ(s.idleMinutes, c.minutes);
  }
}

struct RefusedCase {
  const char* setting;
  const char* value;
  const char* message;  // the message, exactly; nullptr: only that it names the setting
};

std::vector<RefusedCase> RefusedCases() {
  return {
      {"GHOULRUN_SEED", "x", "GHOULRUN_SEED must be a whole number from 0 to 4294967295, not \"x\""},
      {"GHOULRUN_SEED", "", "GHOULRUN_SEED must be a whole number from 0 to 4294967295, not \"\""},
      {"GHOULRUN_SEED", "-1", "GHOULRUN_SEED must be a whole number from 0 to 4294967295, not \"-1\""},
      {"GHOULRUN_SEED", "4294967296", "GHOULRUN_SEED must be a whole number from 0 to 4294967295, not \"4294967296\""},
      {"GHOULRUN_SEED", " 5", "GHOULRUN_SEED must be a whole number from 0 to 4294967295, not \" 5\""},
      {"GHOULRUN_PACE", "yes", "GHOULRUN_PACE must be 0 or 1, not \"yes\""},
      {"GHOULRUN_PACE", "", "GHOULRUN_PACE must be 0 or 1, not \"\""},
      {"GHOULRUN_LOCAL", "", "GHOULRUN_LOCAL must be \"none\", the path of a terminal or unix:PATH, not \"\""},
      {"GHOULRUN_LOCAL", "unix:",
       "GHOULRUN_LOCAL must be \"none\", the path of a terminal or unix:PATH, not \"unix:\""},
      {"GHOULRUN_SCREEN_DUMP", "", "GHOULRUN_SCREEN_DUMP must be the path of a file, not \"\""},
      {"GHOULRUN_CHAT_DIR", "", "GHOULRUN_CHAT_DIR must be the path of a directory, not \"\""},
      {"GHOULRUN_COM1", "", nullptr},
      {"GHOULRUN_COM4", "", nullptr},
      {"GHOULRUN_COM3", "",
       "GHOULRUN_COM3 must name a line (a device, stdio, fd:N, tcp:HOST:PORT or listen:PORT), not \"\""},
      {"GHOULRUN_COM2", "tcp:",
       "GHOULRUN_COM2 must be a device path (/dev/ttyS0), stdio, fd:N, tcp:HOST:PORT or listen:[HOST:]PORT; "
       "fd:, tcp: and listen: may end in ,telnet; stdio, fd: and listen: in ,rlogin (not with ,telnet); "
       "any of them in one of ,cp437, ,utf8 or ,auto, not \"tcp:\""},
      {"GHOULRUN_SPEAKER", "", "GHOULRUN_SPEAKER must be none, evdev[:PATH] or wav:FILE, not \"\""},
      {"GHOULRUN_SPEAKER", "beep",
       "GHOULRUN_SPEAKER: \"beep\" is not none, evdev, evdev:PATH or wav:FILE"},
      {"GHOULRUN_IDLE_MINUTES", "ten",
       "GHOULRUN_IDLE_MINUTES must be a number of minutes from 0 (no limit) to 1440, not \"ten\""},
      {"GHOULRUN_IDLE_MINUTES", "-5", nullptr},
      {"GHOULRUN_IDLE_MINUTES", "1441", nullptr},
      {"GHOULRUN_IDLE_MINUTES", "1.2.3", nullptr},
      {"GHOULRUN_IDLE_MINUTES", ".", nullptr},
      {"GHOULRUN_IDLE_MINUTES", "5 ", nullptr},
      {"GHOULRUN_IDLE_MINUTES", "1e3", nullptr},
      {"GHOULRUN_ALLOW_LIST", "", "GHOULRUN_ALLOW_LIST must be the path of the allow list, not \"\""},
      {"GHOULRUN_CALL_MINUTES", "0",
       "GHOULRUN_CALL_MINUTES must be a whole number of minutes from 1 to 1440, not \"0\""},
      {"GHOULRUN_CALL_MINUTES", "1441", nullptr},
      {"GHOULRUN_CALL_MINUTES", "2.5", nullptr},
      {"GHOULRUN_CALL_MINUTES", "", nullptr},
      {"GHOULRUN_WEB_TAG", "[WEB]",
       "GHOULRUN_WEB_TAG must be a tag of 1 to 16 letters, digits, '-', '_' or '.', not \"[WEB]\""},
      {"GHOULRUN_WEB_TAG", "", nullptr},
      {"GHOULRUN_WEB_TAG", "ABCDEFGHIJKLMNOPQ", nullptr},
      {"GHOULRUN_WEB_TAG", "W B", nullptr},
  };
}

TEST(Settings, RefusedValuesNameTheSetting) {
  for (const RefusedCase& c : RefusedCases()) {
    SCOPED_TRACE(std::string(c.setting) + "=\"" + c.value + "\"");
    machine::Settings s;
    std::string message;
    EXPECT_FALSE(Read({{c.setting, c.value}}, s, message));
    if (c.message != nullptr) {
      EXPECT_EQ(message, c.message);
    } else {
      EXPECT_EQ(message.rfind(c.setting, 0), 0u) << message;
    }
    EXPECT_EQ(message.find('\n'), std::string::npos);
  }
}

// Every row of the table is read from the environment by its own name and
// found by it, and a value it refuses names that setting first; the first
// refusal in table order is the one told.
TEST(Settings, EveryRowIsReadByItsName) {
  std::vector<std::string> seen;
  for (const machine::SettingRow& row : machine::SettingRows()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(machine::FindSetting(row.name), &row);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), row.name), 0);
    seen.push_back(row.name);
    machine::Settings s;
    std::string message;
    EXPECT_FALSE(Read({{row.name, ""}}, s, message));
    EXPECT_EQ(message.rfind(std::string(row.name) + " ", 0), 0u) << message;
  }
  EXPECT_EQ(machine::FindSetting("GHOULRUN_NOTHING"), nullptr);
  machine::Settings s;
  std::string message;
  EXPECT_FALSE(Read({{"GHOULRUN_PACE", "x"}, {"GHOULRUN_SEED", "x"}}, s, message));
  EXPECT_EQ(message.rfind("GHOULRUN_SEED ", 0), 0u) << message;
}

// One value taken on its own (as a settings file or the command line
// would): it fills its field only, and a refused one leaves the record as
// it was.
TEST(Settings, TakeSettingFillsOneField) {
  machine::Settings s;
  std::string message;
  ASSERT_TRUE(machine::TakeSetting(*machine::FindSetting("GHOULRUN_COM2"), "tcp:localhost:23", s, message));
  EXPECT_EQ(s.com[2], "tcp:localhost:23");
  EXPECT_TRUE(s.comSet[2]);
  EXPECT_FALSE(s.comSet[1]);
  EXPECT_FALSE(s.comSet[3]);
  ASSERT_TRUE(machine::TakeSetting(*machine::FindSetting("GHOULRUN_SPEAKER"), "wav:/tmp/x.wav", s, message));
  EXPECT_EQ(s.speaker, "wav:/tmp/x.wav");
  EXPECT_TRUE(s.speakerSet);
  EXPECT_FALSE(machine::TakeSetting(*machine::FindSetting("GHOULRUN_SEED"), "12a", s, message));
  EXPECT_FALSE(s.seedSet);
  EXPECT_EQ(message, "GHOULRUN_SEED must be a whole number from 0 to 4294967295, not \"12a\"");
  ASSERT_TRUE(machine::TakeSetting(*machine::FindSetting("GHOULRUN_SEED"), "12", s, message));
  EXPECT_EQ(s.seed, 12u);
  EXPECT_EQ(s.com[2], "tcp:localhost:23");
}

// ---- the real program -----------------------------------------------------------------

struct DoorRun {
  int exitCode = -1;
  bool signalled = false;
  std::string out, err;
};

// Runs the door with `env` added to a clean environment and `args`; stdin
// is /dev/null and there is no controlling terminal (setsid). `signalAfter`
// names a text on stderr after which SIGTERM is sent.
DoorRun RunDoor(const Env& env, const std::vector<std::string>& args, const std::string& signalAfter = "") {
  int outPipe[2], errPipe[2];
  EXPECT_EQ(pipe(outPipe), 0);
  EXPECT_EQ(pipe(errPipe), 0);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    envStrings.push_back("PATH=/usr/bin:/bin");
    std::vector<std::string> argStrings = {GHOULRUN_BINARY};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    ExecWith(argStrings, envStrings);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  DoorRun run;
  bool sent = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  // Under the thread sanitizer a signal to the process can land on the
  // sanitizer's own background thread, which may hold it for good: there it
  // is sent again each second until the door ends. The plain build sends it
  // once.
#if defined(__SANITIZE_THREAD__)
  const bool resend = true;
#else
  const bool resend = false;
#endif
  auto lastSent = std::chrono::steady_clock::time_point{};
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    if (poll(fds, 2, 100) > 0) {
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
        char buf[4096];
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open;
          continue;
        }
        (i == 0 ? run.out : run.err).append(buf, static_cast<size_t>(n));
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (!signalAfter.empty() && run.err.find(signalAfter) != std::string::npos &&
        (!sent || (resend && now - lastSent > std::chrono::seconds(1)))) {
      kill(pid, SIGTERM);
      sent = true;
      lastSent = now;
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  if (open > 0) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  run.signalled = WIFSIGNALED(status);
  return run;
}

TEST(RealProgram, RefusesABadSettingInOneLineWithExit1) {
  struct ProgramCase {
    Env env;
    std::string wantPrefix;
  };
  const std::string dump = "/tmp/ghoulrun-refused-" + std::to_string(getpid()) + ".bin";
  const std::vector<ProgramCase> cases = {
      {{{"GHOULRUN_SEED", "x"}},
       "ghoulrun: GHOULRUN_SEED must be a whole number from 0 to 4294967295, not \"x\"\n"},
      {{{"GHOULRUN_PACE", "2"}}, "ghoulrun: GHOULRUN_PACE must be 0 or 1, not \"2\"\n"},
      {{{"GHOULRUN_LOCAL", ""}}, "ghoulrun: GHOULRUN_LOCAL must be"},
      {{{"GHOULRUN_LOCAL", "/nonexistent/tty9"}}, "ghoulrun: GHOULRUN_LOCAL: /nonexistent/tty9"},
      {{{"GHOULRUN_LOCAL", "/dev/null"}}, "ghoulrun: GHOULRUN_LOCAL: /dev/null"},
      {{{"GHOULRUN_CHAT_DIR", ""}}, "ghoulrun: GHOULRUN_CHAT_DIR must be"},
      {{{"GHOULRUN_COM2", ""}}, "ghoulrun: GHOULRUN_COM2"},
  };
  for (ProgramCase c : cases) {
    c.env["GHOULRUN_SCREEN_DUMP"] = dump;
    SCOPED_TRACE(c.wantPrefix);
    unlink(dump.c_str());
    DoorRun run = RunDoor(c.env, {"NOTHING.XYZ"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.rfind(c.wantPrefix, 0), 0u) << run.err;
    // One line, and nothing else done: no output, no screen dump.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.back(), '\n');
    EXPECT_EQ(run.out, "");
    EXPECT_NE(access(dump.c_str(), F_OK), 0);
  }
  unlink(dump.c_str());
}

// A real run that ends writes the screen dump; SIGTERM ends it in order
// with exit code 143, the dump written too.
TEST(RealProgram, EndsWithTheDumpAndInOrderOnSigterm) {
  const std::string dump = "/tmp/ghoulrun-ended-" + std::to_string(getpid()) + ".bin";
  TestTempDir work("ended");
  const std::string& workDir = work.path();
  Env env = {{"GHOULRUN_LOCAL", "none"}, {"GHOULRUN_SCREEN_DUMP", dump}, {"GHOULRUN_SPEAKER", "none"},
             {"GHOULRUN_LOG", "-"}};
  for (int com = 1; com <= 4; ++com) env["GHOULRUN_COM" + std::to_string(com)] = "/nonexistent/ttyS";

  unlink(dump.c_str());
  DoorRun ended = RunDoor(env, {workDir + "/NOTHING.XYZ"});
  EXPECT_EQ(ended.exitCode, 0) << ended.err;
  std::ifstream in(dump, std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(image.size(), 4000u);

  // Local play waits at the menu; the local line goes to the log on a
  // headless node (here standard error), and SIGTERM after it ends the door.
  unlink(dump.c_str());
  DoorRun stopped = RunDoor(env, {}, "running locally");
  EXPECT_FALSE(stopped.signalled) << stopped.err;
  EXPECT_EQ(stopped.exitCode, 143) << stopped.err;
  EXPECT_EQ(access(dump.c_str(), F_OK), 0);
  unlink(dump.c_str());
}

}  // namespace
