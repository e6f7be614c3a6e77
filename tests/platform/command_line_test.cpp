// The command line: a lone path is still the drop file; the options that
// door entries pass (drop file, handle, node, line, settings file, log)
// are taken in their long and short forms; help and version are answers;
// anything else is refused with a one-line error followed by the usage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bus/bus_internal.h"
#include "platform/tools/command_line.h"
#include "platform/tools/tools_internal.h"

namespace {

using Args = std::vector<std::string>;

// What one command line should give; the setters name what differs from
// "nothing given".
struct RunCase {
  Args args;
  Args params;  // what ParamStr gives, in order
  bool handleSet = false;
  int handle = -1;
  int node = 0;
  std::string line;
  std::string settingsFile;
  std::string log;
  std::string doorDir;
  RunCase(Args a, Args p) : args(std::move(a)), params(std::move(p)) {}
  RunCase& Handle(int h) { handleSet = true; handle = h; return *this; }
  RunCase& Node(int n) { node = n; return *this; }
  RunCase& Line(std::string l) { line = std::move(l); return *this; }
  RunCase& Config(std::string c) { settingsFile = std::move(c); return *this; }
  RunCase& Log(std::string l) { log = std::move(l); return *this; }
  RunCase& DoorDir(std::string d) { doorDir = std::move(d); return *this; }
};

TEST(CommandLine, TakesTheDropFileAndTheOptionsInEveryForm) {
  const std::vector<RunCase> cases = {
      RunCase({}, {}),
      RunCase({"DOOR.SYS"}, {"DOOR.SYS"}),
      RunCase({"C:\\BBS\\NODE1\\DORINFO1.DEF"}, {"C:\\BBS\\NODE1\\DORINFO1.DEF"}),
      // Further parameters are ignored by the door, as they always were.
      RunCase({"DOOR.SYS", "extra", "more"}, {"DOOR.SYS", "extra", "more"}),
      RunCase({"-D", "/sbbs/node1/door32.sys"}, {"/sbbs/node1/door32.sys"}),
      RunCase({"--dropfile", "DOOR.SYS"}, {"DOOR.SYS"}),
      RunCase({"--dropfile=DOOR.SYS"}, {"DOOR.SYS"}),
      // -D is the drop file even with a lone path after it.
      RunCase({"-D", "A.SYS", "B.SYS"}, {"A.SYS", "B.SYS"}),
      RunCase({"-H", "5", "DOOR.SYS"}, {"DOOR.SYS"}).Handle(5),
      RunCase({"--handle", "7", "-D", "x/DOOR32.SYS"}, {"x/DOOR32.SYS"}).Handle(7),
      // BBSes write -1 for "no socket"; it is taken, and means stdio later.
      RunCase({"-H", "-1", "DOOR.SYS"}, {"DOOR.SYS"}).Handle(-1),
      RunCase({"-N", "3", "DOOR.SYS"}, {"DOOR.SYS"}).Node(3),
      RunCase({"--node=250"}, {}).Node(250),
      RunCase({"-L", "tcp:127.0.0.1:7001", "DOOR.SYS"}, {"DOOR.SYS"}).Line("tcp:127.0.0.1:7001"),
      RunCase({"--line", "fd:5,telnet"}, {}).Line("fd:5,telnet"),
      RunCase({"-C", "/etc/ghoulrun/node1.ini"}, {}).Config("/etc/ghoulrun/node1.ini"),
      RunCase({"--config", "g.ini", "--log", "-"}, {}).Config("g.ini").Log("-"),
      RunCase({"--log", "syslog", "DOOR.SYS"}, {"DOOR.SYS"}).Log("syslog"),
      // The door folder has a long form only: -D is the drop file.
      RunCase({"--door-dir", "/opt/ghoulrun", "temp1/door.sys"}, {"temp1/door.sys"}).DoorDir("/opt/ghoulrun"),
      RunCase({"--door-dir=doors/ghoulrun"}, {}).DoorDir("doors/ghoulrun"),
      // After "--" a path that looks like an option is the drop file.
      RunCase({"--", "-odd.sys"}, {"-odd.sys"}),
  };
  for (const RunCase& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    machine::CommandLine out;
    std::string text;
    ASSERT_EQ(machine::ParseCommandLine(c.args, machine::ComBindingValid, out, text), machine::CommandLineOutcome::Run) << text;
    EXPECT_EQ(out.params, c.params);
    EXPECT_EQ(out.handleSet, c.handleSet);
    if (c.handleSet) {
      EXPECT_EQ(out.handle, c.handle);
    }
    EXPECT_EQ(out.node, c.node);
    EXPECT_EQ(out.line, c.line);
    EXPECT_EQ(out.settingsFile, c.settingsFile);
    EXPECT_EQ(out.log, c.log);
    EXPECT_EQ(out.logSet, !c.log.empty());
    EXPECT_EQ(out.doorDir, c.doorDir);
  }
}

TEST(CommandLine, HelpAndVersionAreAnswers) {
  for (const Args& args : {Args{"--help"}, Args{"-h"}, Args{"DOOR.SYS", "--help"}}) {
    machine::CommandLine out;
    std::string text;
    EXPECT_EQ(machine::ParseCommandLine(args, machine::ComBindingValid, out, text), machine::CommandLineOutcome::Answered);
    EXPECT_NE(text.find("Usage: ghoulrun"), std::string::npos) << text;
    for (const char* option : {"-D,--dropfile", "-H,--handle", "-N,--node", "-L,--line", "-C,--config", "--log"})
      EXPECT_NE(text.find(option), std::string::npos) << option;
  }
  for (const Args& args : {Args{"--version"}, Args{"-V"}}) {
    machine::CommandLine out;
    std::string text;
    EXPECT_EQ(machine::ParseCommandLine(args, machine::ComBindingValid, out, text), machine::CommandLineOutcome::Answered);
    EXPECT_EQ(text.rfind("ghoulrun ", 0), 0u) << text;
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
  }
}

TEST(CommandLine, RefusesWhatItCannotTakeInOneLineThatPointsToTheHelp) {
  struct RefusedCase {
    Args args;
    const char* names;  // the error line names this
  };
  const std::vector<RefusedCase> cases = {
      {{"--bogus"}, "--bogus"},
      {{"-x", "DOOR.SYS"}, "-x"},
      {{"-H"}, "--handle"},
      {{"-H", "five"}, "--handle"},
      {{"-N", "0"}, "--node"},
      {{"-N", "65536"}, "--node"},
      {{"-N", "x"}, "--node"},
      {{"-L", "nonsense:1"}, "--line"},
      {{"-L", ""}, "--line"},
      {{"-H", "5", "-L", "stdio"}, "--handle and --line"},
      {{"--log", ""}, "--log"},
      {{"-C", ""}, "--config"},
      {{"--door-dir", ""}, "--door-dir"},
      {{"--door-dir"}, "--door-dir"},
      {{"-D", "A.SYS", "-D", "B.SYS"}, "--dropfile"},
  };
  for (const RefusedCase& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    machine::CommandLine out;
    std::string text;
    ASSERT_EQ(machine::ParseCommandLine(c.args, machine::ComBindingValid, out, text), machine::CommandLineOutcome::Refused);
    ASSERT_EQ(text.find('\n'), text.size() - 1) << "more than one line:\n" << text;
    EXPECT_EQ(text.rfind("ghoulrun: ", 0), 0u) << text;
    EXPECT_NE(text.find(c.names), std::string::npos) << text;
    EXPECT_NE(text.find("ghoulrun --help"), std::string::npos) << text;
  }
}

// --drop-type takes the kinds the door names, in any case, and no other.
TEST(CommandLine, DropTypeIsOneOfTheDoorsKinds) {
  CommandLineDropTypes({"DOOR.SYS", "CHAIN.TXT", "CALLINFO.BBS"});
  for (const Args& args : {Args{"--drop-type", "chain.txt", "/wwiv/x.dat"}, Args{"--drop-type=CHAIN.TXT"}}) {
    machine::CommandLine out;
    std::string text;
    ASSERT_EQ(machine::ParseCommandLine(args, machine::ComBindingValid, out, text), machine::CommandLineOutcome::Run)
        << text;
    EXPECT_EQ(out.dropType, args[0] == "--drop-type" ? "chain.txt" : "CHAIN.TXT");
  }
  for (const Args& args : {Args{"--drop-type", "CHAIN"}, Args{"--drop-type", ""}, Args{"--drop-type"},
                           Args{"--drop-type", "DOOR32.SYS"}}) {
    machine::CommandLine out;
    std::string text;
    ASSERT_EQ(machine::ParseCommandLine(args, machine::ComBindingValid, out, text),
              machine::CommandLineOutcome::Refused);
    const std::string first = text.substr(0, text.find('\n'));
    EXPECT_NE(first.find("--drop-type"), std::string::npos) << first;
  }
  machine::CommandLine out;
  std::string text;
  ASSERT_EQ(machine::ParseCommandLine({"--help"}, machine::ComBindingValid, out, text),
            machine::CommandLineOutcome::Answered);
  EXPECT_NE(text.find("DOOR.SYS, CHAIN.TXT or CALLINFO.BBS"), std::string::npos) << text;
  CommandLineDropTypes({});
}

}  // namespace
