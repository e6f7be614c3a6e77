// The settings file: every setting of the environment under its own key,
// the environment winning over the file; a line the door cannot take is
// refused naming the file, the line and the setting. On the real program:
// ghoulrun.ini in the door folder or the file --config names, exit code 1
// with one line on a bad value, and the log setting's precedence.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/tools/settings.h"
#include "platform/tools/settings_file.h"
#include "tests/exec_door.h"

namespace {

using Env = std::map<std::string, std::string>;

// One directory for the whole run, removed when the tests end.
struct TempDir {
  std::string path;
  TempDir() {
    // mkdtemp fills in the six X's in place, so the template has to be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/ghoulrun-ini-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code form reports a failure without throwing; an exception leaving a destructor
    // would end the test program.
    std::filesystem::remove_all(path, ec);
  }
};

std::string TempPath(const std::string& name) {
  // Made on the first call and destroyed at normal exit, so the tests share one directory and a
  // file written under the same name replaces the earlier one.
  static const TempDir dir;
  return dir.path + "/" + name;
}

void Write(const std::string& path, const std::string& text) {
  // The stream closes on return, so the text is on file before the caller hands the path to a
  // reader or starts the door.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A file that cannot be opened reads as "", so a caller looking for text in it simply finds none.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Takes the text through both steps, file to values and then values plus `env` to settings; false
// from either leaves the reason in `message`. The short name set in between keeps the random
// directory out of messages from the second step.
bool Read(const std::string& text, const Env& env, machine::Settings& s, std::string& message) {
  const std::string path = TempPath("ghoulrun.ini");
  Write(path, text);
  machine::SettingsFile file;
  if (!machine::ReadSettingsFile(path, true, file, message)) return false;
  file.name = "ghoulrun.ini";
  return machine::ReadSettings(
      [&](const char* name) -> const char* {
        // Null means the variable is not set, which lets the file's value through; an empty string
        // would count as a value. The pointer stays good because `env` outlives the call.
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
      },
      file, s, message);
}

TEST(SettingsFile, HoldsEverySettingOfTheEnvironment) {
  // Every setting of the environment has its key in the file: an empty
  // value under that key is that setting's refusal.
  for (const machine::SettingRow& row : machine::SettingRows()) {
    const std::string key = machine::FileKeyOf(row.name);
    SCOPED_TRACE(row.name);
    machine::Settings s;
    std::string message;
    EXPECT_FALSE(Read(key + " =\n", {}, s, message));
    EXPECT_EQ(message, "ghoulrun.ini line 1: " + key + " " + row.expects + ", not \"\"");
  }
  machine::Settings s;
  std::string message;
  ASSERT_TRUE(Read("; the door's settings\n"
                   "local = none\n"
                   "screen_dump = /tmp/dump.bin\n"
                   "SEED = 42\n"
                   "com1 = tcp:127.0.0.1:7001\n"
                   "Com2 = /dev/ttyS1\n"
                   "pace = 1\n"
                   "speaker = none\n"
                   "# another comment\n"
                   "chat_dir = /var/spool/ghoulrun\n"
                   "log = syslog\n"
                   "bbs_name = The Crypt BBS\n"
                   "terminal = ansi\n",
                   {}, s, message))
      << message;
  EXPECT_EQ(s.local, "none");
  EXPECT_EQ(s.screenDump, "/tmp/dump.bin");
  EXPECT_TRUE(s.seedSet);
  EXPECT_EQ(s.seed, 42u);
  EXPECT_EQ(s.com[1], "tcp:127.0.0.1:7001");
  EXPECT_TRUE(s.comSet[1]);
  EXPECT_EQ(s.com[2], "/dev/ttyS1");
  EXPECT_TRUE(s.pace);
  EXPECT_EQ(s.speaker, "none");
  EXPECT_EQ(s.chatDir, "/var/spool/ghoulrun");
  EXPECT_EQ(s.log, "syslog");
  EXPECT_EQ(s.bbsName, "The Crypt BBS");
  EXPECT_EQ(s.terminal, "ansi");
  // A [ghoulrun] section is the same as none; CR LF lines too.
  ASSERT_TRUE(Read("[ghoulrun]\r\nseed = 7\r\n", {}, s, message)) << message;
  EXPECT_EQ(s.seed, 7u);
  // Indented comments and blank lines are fine; so is a line of 197
  // characters, the longest the message allows.
  const std::string longest = "bbs_name = " + std::string(186, 'x');
  ASSERT_TRUE(Read("seed = 8\n  ; a comment\n\t# another\n \t\n" + longest + "\r\n", {}, s, message)) << message;
  EXPECT_EQ(s.seed, 8u);
  EXPECT_EQ(s.bbsName, std::string(186, 'x'));
}

TEST(SettingsFile, TheEnvironmentWinsOverTheFile) {
  machine::Settings s;
  std::string message;
  ASSERT_TRUE(Read("seed = 1\ncom1 = stdio\nbbs_name = File BBS\n",
                   {{"GHOULRUN_SEED", "2"}, {"GHOULRUN_BBS_NAME", "Env BBS"}}, s, message))
      << message;
  EXPECT_EQ(s.seed, 2u);
  EXPECT_EQ(s.bbsName, "Env BBS");
  EXPECT_EQ(s.com[1], "stdio") << "what the environment does not hold comes from the file";
}

TEST(SettingsFile, RefusesALineNamingTheFileTheLineAndTheSetting) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"pace = 1\nseed = x\n", "ghoulrun.ini line 2: seed must be a whole number from 0 to 4294967295, not \"x\""},
      {"\n\nPACE = yes\n", "ghoulrun.ini line 3: PACE must be 0 or 1, not \"yes\""},
      {"terminal = vt100\n", "ghoulrun.ini line 1: terminal must be ansi, avatar or ask, not \"vt100\""},
      {"com1 = nonsense:1\n", ""},  // the binding's own rule, prefixed
      {"chat_dir =\n", "ghoulrun.ini line 1: chat_dir must be the path of a directory, not \"\""},
      {"colour = red\n", "ghoulrun.ini line 1: unknown setting \"colour\""},
      {"seed = 1\n[other]\nseed = 2\n", "ghoulrun.ini line 3: unknown section [other] (settings go before any section, or under [ghoulrun])"},
      {"seed 5\n", "ghoulrun.ini line 1: not a setting (write NAME = VALUE)"},
      {"; fine\nseed = 1\nthis is no setting\ncolour = red\n", "ghoulrun.ini line 3: not a setting (write NAME = VALUE)"},
      {"bbs_name = " + std::string(250, 'x') + "\n", "ghoulrun.ini line 1: longer than 197 characters"},
      // 198 characters: one more than the message says.
      {"bbs_name = " + std::string(187, 'x') + "\n", "ghoulrun.ini line 1: longer than 197 characters"},
      {"pace = 1\nbbs_name = " + std::string(187, 'x') + "\r\n", "ghoulrun.ini line 2: longer than 197 characters"},
      // An indented line is no more of the value before it.
      {"bbs_name = The Crypt\n  BBS\n", "ghoulrun.ini line 2: an indented line (a setting is one line, at its start: NAME = VALUE)"},
      {"seed = 1\n\tpace = 1\n", "ghoulrun.ini line 2: an indented line (a setting is one line, at its start: NAME = VALUE)"},
      {"seed = 1\nterminal = ansi\nSEED = 2\n", "ghoulrun.ini line 3: \"SEED\" given again (first on line 1)"},
      {std::string("bbs_name = The\0Crypt\n", 21), "ghoulrun.ini line 1: a NUL byte (the file is no text)"},
      {"log = /\n", "ghoulrun.ini line 1: log must be the path of a file, - or syslog, not \"/\""},
      {"log = logs/\n", "ghoulrun.ini line 1: log must be the path of a file, - or syslog, not \"logs/\""},
      {"screen_dump = /tmp/..\n", "ghoulrun.ini line 1: screen_dump must be the path of a file, not \"/tmp/..\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    machine::Settings s;
    std::string message;
    const std::string path = TempPath("ghoulrun.ini");
    Write(path, c.text);
    machine::SettingsFile file;
    bool ok = machine::ReadSettingsFile(path, true, file, message);
    if (ok) {
      file.name = "ghoulrun.ini";
      ok = machine::ReadSettings([](const char*) -> const char* { return nullptr; }, file, s, message);
    } else if (message.rfind(path, 0) == 0) {
      message = "ghoulrun.ini" + message.substr(path.size());
    }
    EXPECT_FALSE(ok);
    if (c.message.empty()) {
      EXPECT_EQ(message.rfind("ghoulrun.ini line 1: com1", 0), 0u) << message;
    } else {
      EXPECT_EQ(message, c.message);
    }
    EXPECT_EQ(message.find('\n'), std::string::npos);
  }
}

// A FIFO, a directory or a device where the file should be is refused at
// once: the door never waits for a writer at start.
TEST(SettingsFile, AFifoADirectoryOrADeviceIsRefusedWithoutWaiting) {
  const std::string fifo = TempPath("fifo.ini");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string dir = TempPath("dir.ini");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  for (const std::string& path : {fifo, dir, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    machine::SettingsFile file;
    std::string message;
    for (bool named : {false, true}) {
      EXPECT_FALSE(machine::ReadSettingsFile(path, named, file, message));
      EXPECT_EQ(message.rfind(path + ": cannot be read: ", 0), 0u) << message;
    }
  }
}

TEST(SettingsFile, AMissingFileIsNoneUnlessItWasNamed) {
  machine::SettingsFile file;
  std::string message;
  // The flag says whether the file must exist: with false an absent file succeeds and leaves no
  // values, with true the same path is an error.
  EXPECT_TRUE(machine::ReadSettingsFile(TempPath("absent.ini"), false, file, message));
  EXPECT_TRUE(file.values.empty());
  EXPECT_FALSE(machine::ReadSettingsFile(TempPath("absent.ini"), true, file, message));
  EXPECT_NE(message.find("absent.ini: cannot be read: No such file or directory"), std::string::npos) << message;
  // A directory where the file should be cannot be read either.
  mkdir(TempPath("dir.ini").c_str(), 0755);
  // False excuses absence alone; a path that exists but cannot be read still fails.
  EXPECT_FALSE(machine::ReadSettingsFile(TempPath("dir.ini"), false, file, message));
  EXPECT_NE(message.find("dir.ini: cannot be read"), std::string::npos) << message;
}

// ---- the real program ------------------------------------------------------------

struct Ran {
  // Stays -1 when the door is ended by a signal, which matches no expected code.
  int exitCode = -1;
  std::string err;
};

// Runs the door in `dir` with a clean environment plus `env`; stdin
// /dev/null, stdout and stderr on a file; no terminal.
Ran RunIn(const std::string& dir, const Env& env, const std::vector<std::string>& args) {
  const std::string errPath = dir + "/stderr.txt";
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    // 126 differs from the 0 and 1 the tests expect. _exit also skips static destructors, so the
    // child does not remove the directory the parent is still using.
    if (chdir(dir.c_str()) != 0) _exit(126);
    int null = open("/dev/null", O_RDWR);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, 0);
    // Standard output is dropped, so the line counts see standard error alone.
    dup2(null, 1);
    dup2(err, 2);
    std::vector<std::string> envStrings = {"PATH=/usr/bin:/bin", "GHOULRUN_LOCAL=none", "GHOULRUN_SPEAKER=none"};
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    std::vector<std::string> argStrings = {GHOULRUN_BINARY};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    ExecWith(argStrings, envStrings);
  }
  int status = 0;
  // Waiting first means the door has finished writing before its standard error is read back.
  waitpid(pid, &status, 0);
  Ran r;
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  r.err = ReadAll(errPath);
  return r;
}

TEST(SettingsFileProgram, ABadLineEndsTheDoorWithOneLineAndExit1) {
  const std::string dir = TempPath("door");
  mkdir(dir.c_str(), 0755);
  struct Case {
    std::string iniName;  // written in the door folder
    std::string text;
    std::vector<std::string> args;
    std::string err;  // the one line on standard error
  };
  // The upper-case file is refused although RunIn sets GHOULRUN_SPEAKER to none: a bad value in
  // the file is an error even where the environment holds that setting.
  const std::vector<Case> cases = {
      {"ghoulrun.ini", "\nseed = soon\n", {"notes.txt"},
       "ghoulrun: ghoulrun.ini line 2: seed must be a whole number from 0 to 4294967295, not \"soon\"\n"},
      // An archive unpacked in upper case is found all the same.
      {"GHOULRUN.INI", "speaker = loud\n", {"notes.txt"}, "ghoulrun: GHOULRUN.INI line 1: speaker"},
      {"node1.ini", "pace = 2\n", {"-C", "node1.ini", "notes.txt"},
       "ghoulrun: node1.ini line 1: pace must be 0 or 1, not \"2\"\n"},
      {"", "", {"--config", "missing.ini", "notes.txt"},
       "ghoulrun: missing.ini: cannot be read: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    // The folder is shared by the cases, so an ini left by the one before would be picked up by
    // the next.
    for (const char* name : {"ghoulrun.ini", "GHOULRUN.INI", "node1.ini"}) unlink((dir + "/" + name).c_str());
    if (!c.iniName.empty()) Write(dir + "/" + c.iniName, c.text);
    Ran r = RunIn(dir, {}, c.args);
    EXPECT_EQ(r.exitCode, 1);
    // A prefix match, since the speaker case gives just the start of its line; the newline count
    // below still holds the output to one line.
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST(SettingsFileProgram, TheLogGoesWhereTheCommandLineThenTheEnvironmentThenTheFileSays) {
  const std::string dir = TempPath("logdoor");
  mkdir(dir.c_str(), 0755);
  // This file stays in place for the three cases, so the later two show its value being overridden
  // rather than missing.
  Write(dir + "/ghoulrun.ini", "log = file.log\n");
  struct Case {
    Env env;
    std::vector<std::string> args;
    std::string written;
  };
  const std::vector<Case> cases = {
      {{}, {"notes.txt"}, "file.log"},
      {{{"GHOULRUN_LOG", "env.log"}}, {"notes.txt"}, "env.log"},
      {{{"GHOULRUN_LOG", "env.log"}}, {"--log", "cli.log", "notes.txt"}, "cli.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    // Logs of the previous case have to go, or the check for unwanted files below would trip over
    // them.
    for (const char* name : {"file.log", "env.log", "cli.log", "ghoulrun.log"}) unlink((dir + "/" + name).c_str());
    Ran r = RunIn(dir, c.env, c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // notes.txt does not exist in the folder; the door logs that and still exits with 0, which
    // gives a known text to look for.
    EXPECT_NE(ReadAll(dir + "/" + c.written).find("notes.txt not found"), std::string::npos) << c.written;
    for (const char* name : {"file.log", "env.log", "cli.log", "ghoulrun.log"}) {
      // `written` is a std::string, so this compares the text and not the pointers.
      if (name != c.written) {
        EXPECT_NE(access((dir + "/" + name).c_str(), F_OK), 0) << name;
      }
    }
  }
}

}  // namespace

namespace {

// The sample settings file that ghoulrun-setup puts in a door folder: it
// sets nothing as shipped; it names every setting of the table, in the
// order of the settings table of docs/sysop.md; and a sysop who uncomments
// the first line of each gets a file the door takes whole, every setting
// set once (each alternative is commented out, never a second key).
TEST(SampleSettingsFile, NamesEverySettingInTheDocumentedOrderAndSetsNoneTwice) {
  const std::string sample = ReadAll(std::string(GHOULRUN_SOURCE_DIR) + "/data/ghoulrun.ini");
  machine::SettingsFile file;
  std::string message;
  const std::string shipped = TempPath("sample-shipped.ini");
  Write(shipped, sample);
  ASSERT_TRUE(machine::ReadSettingsFile(shipped, true, file, message)) << message;
  EXPECT_TRUE(file.values.empty()) << "the sample sets " << file.values.begin()->second.key;

  // The keys in the order of their first commented line, and that file
  // with the first line of each uncommented.
  std::vector<std::string> order;
  std::istringstream lines(sample);
  std::string line, uncommented;
  while (std::getline(lines, line)) {
    const size_t eq = line.find(" = ");
    if (line.rfind(";", 0) == 0 && eq != std::string::npos && line.find(' ') == eq) {
      const std::string key = line.substr(1, eq - 1);
      if (std::find(order.begin(), order.end(), key) == order.end()) {
        order.push_back(key);
        line = line.substr(1);
      }
    }
    uncommented += line + "\n";
  }
  std::vector<std::string> documented;
  std::istringstream doc(ReadAll(std::string(GHOULRUN_SOURCE_DIR) + "/docs/sysop.md"));
  bool inTable = false;
  while (std::getline(doc, line)) {
    if (line.rfind("| Key | Environment |", 0) == 0) inTable = true;
    else if (inTable && line.rfind("|", 0) != 0) break;
    else if (inTable && line.rfind("| `", 0) == 0) {
      const std::string cell = line.substr(2, line.find(" |", 2) - 2);
      // "`com1` ... `com4`" is four keys.
      if (cell.find("...") != std::string::npos) {
        for (int n = 1; n <= 4; ++n) documented.push_back("com" + std::to_string(n));
      } else {
        documented.push_back(cell.substr(1, cell.size() - 2));
      }
    }
  }
  EXPECT_EQ(order, documented) << "the sample's order is not the documented one";
  std::vector<std::string> known;
  for (const machine::SettingRow& row : machine::SettingRows()) known.push_back(machine::FileKeyOf(row.name));
  std::vector<std::string> sortedOrder = order, sortedKnown = known;
  std::sort(sortedOrder.begin(), sortedOrder.end());
  std::sort(sortedKnown.begin(), sortedKnown.end());
  EXPECT_EQ(sortedOrder, sortedKnown) << "the sample does not name every setting";

  const std::string used = TempPath("sample-used.ini");
  Write(used, uncommented);
  ASSERT_TRUE(machine::ReadSettingsFile(used, true, file, message)) << message;
  EXPECT_EQ(file.values.size(), known.size());
  machine::Settings s;
  EXPECT_TRUE(machine::ReadSettings([](const char*) { return nullptr; }, file, s, message)) << message;
}

}  // namespace
