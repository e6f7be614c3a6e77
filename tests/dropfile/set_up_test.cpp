// The call's set-up: each kind's file to the set-up it gives (nothing is
// applied), and the one procedure that applies a set-up, whose steps come
// in a fixed order: a refusal at a step shows everything the steps before
// it show and nothing of the steps after it. The program's end is caught
// (the halt hook throws), so what a refused call left behind can be read.
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "dropfile/reading.h"
#include "dropfile/set_up.h"
#include "platform/log.h"
#include "tests/dropfile/dropfile_fixture.h"

namespace {

using droptest::Lines;

const char* StepName(SetUpStep step) {
  switch (step) {
    case SetUpStep::Reading: return "Reading";
    case SetUpStep::Names: return "Names";
    case SetUpStep::Echo: return "Echo";
    case SetUpStep::Time: return "Time";
    case SetUpStep::Line: return "Line";
    case SetUpStep::Port: return "Port";
    case SetUpStep::Terminal: return "Terminal";
    case SetUpStep::Graphics: return "Graphics";
    case SetUpStep::AfterQuestions: return "AfterQuestions";
    case SetUpStep::None: return "None";
  }
  return "?";
}

constexpr SetUpStep Steps[] = {SetUpStep::Reading, SetUpStep::Names, SetUpStep::Echo,
                               SetUpStep::Time,    SetUpStep::Line,  SetUpStep::Port,
                               SetUpStep::Terminal, SetUpStep::Graphics, SetUpStep::AfterQuestions};

// ---- each kind's file to its set-up ---------------------------------------------

std::vector<std::string> Filled(int count, const Lines& lines) {
  return droptest::Apply(std::vector<std::string>(static_cast<size_t>(count), "0"), lines);
}

std::vector<std::string> BaseOf(const std::string& kind) {
  if (kind == "DOOR.SYS") {
    std::vector<std::string> l(52, "0");
    l[0] = "COM2:", l[1] = "38400", l[2] = "8", l[5] = "Y", l[9] = "JOHN DOE", l[17] = "60", l[19] = "GR";
    l[34] = "Crypt BBS";
    return l;
  }
  if (kind == "DORINFO")
    return {"Ghost Net BBS", "HARRY", "SYSOP", "COM1", "38400 BAUD,N,8,1", "0", "JOHN", "DOE", "Arkham", "1",
            "100", "30", "-1"};
  if (kind == "DOOR32.SYS") return {"0", "-1", "38400", "Ghost Net BBS", "17", "John Doe", "Reaper", "50", "30", "1", "3"};
  if (kind == "CHAIN.TXT")
    return Filled(31, {{2, "Reaper"}, {3, "John Doe"}, {14, "1"}, {16, "3600"}, {21, "38400"}, {22, "2"},
                       {23, "Ghost Net BBS"}});
  if (kind == "DOORFILE.SR") return {"Reaper", "1", "1", "24", "38400", "2", "30", "John Doe"};
  if (kind == "CALLINFO.BBS")
    return Filled(36, {{1, "REAPER"}, {2, "3"}, {5, "30"}, {6, "COLOR"}, {7, "SECRET"}, {29, "COM2"}, {31, "38400"},
                       {35, "3"}});
  return Filled(32, {{1, "17"}, {2, "John Doe"}, {3, "SECRET"}, {4, "John"}, {5, "38400"}, {6, "2"}, {7, "30"},
                     {10, "TRUE"}, {24, "3"}});  // SFDOORS.DAT
}

struct KindCase {
  const char* kind;
  const char* name;
  Lines changes;
  std::string line;  // the command line's -L
  // What the set-up says.
  SetUpStep refusedAt = SetUpStep::None;
  const char* localLine = "";  // the refusal's first local line, after the file's path
  int exitCode = 0;
  bool runError = false;
  uint16_t port = 2, speed = 38400, linkSpeed = 38400;
  const char* binding = nullptr;  // the line the file names; nullptr: none
  const char* userName = "Reaper";
  const char* bbsName = "Ghost Net BBS";
  int node = 0;
  int32_t ticks = 30 * 1092;
  bool timeGiven = true, timeAgain = false, echoOff = false;
  TerminalLanguage language = TerminalLanguage::Ansi;
  uint16_t probeTicks = 18;
  bool graphicsAsked = false, goodbyesSayTheBbs = false;
  std::vector<std::pair<SetUpStep, const char*>> notes;  // after the file's path
};

std::vector<KindCase> KindCases() {
  using L = TerminalLanguage;
  std::vector<KindCase> cases;
  KindCase c;
  auto doorSys = [](KindCase k) {
    k.userName = "JOHN DOE", k.bbsName = "Crypt BBS", k.ticks = 1092, k.probeTicks = 9, k.goodbyesSayTheBbs = true;
    return k;
  };
  c = {}; c.kind = "DOOR.SYS"; c.name = "good"; cases.push_back(doorSys(c));
  c = {}; c.kind = "DOOR.SYS"; c.name = "no_gr_7_bits_no_echo"; c.changes = {{3, "7"}, {6, "N"}, {20, "NG"}};
  c = doorSys(c); c.language = L::Ask; c.graphicsAsked = true; c.echoOff = true; cases.push_back(c);
  c = {}; c.kind = "DOOR.SYS"; c.name = "speed_word_no_port"; c.changes = {{2, "fast"}}; c = doorSys(c);
  c.port = 0; c.speed = c.linkSpeed = 0;
  c.notes = {{SetUpStep::Line, ": line 2 (the speed) is not a number: no port is opened"}}; cases.push_back(c);
  c = {}; c.kind = "DOOR.SYS"; c.name = "com_corrupt"; c.changes = {{1, "COMX:"}};
  c.refusedAt = SetUpStep::Reading; c.localLine = " COM port corrupt!"; c.exitCode = 2; cases.push_back(c);
  c = {}; c.kind = "DOOR.SYS"; c.name = "data_bits_word"; c.changes = {{3, "eight"}};
  c.refusedAt = SetUpStep::Reading; c.runError = true; c.exitCode = 106; cases.push_back(c);
  c = {}; c.kind = "DOOR.SYS"; c.name = "seconds_word_where_the_time_is"; c.changes = {{18, "lots"}};
  c = doorSys(c); c.bbsName = "";  // the file is read no further
  c.refusedAt = SetUpStep::Time; c.runError = true; c.exitCode = 106; cases.push_back(c);

  auto dorinfo = [](KindCase k) {
    k.port = 1, k.userName = "JOHN DOE", k.ticks = 30 * 1092 - 1, k.timeAgain = true;
    return k;
  };
  c = {}; c.kind = "DORINFO"; c.name = "good"; cases.push_back(dorinfo(c));
  c = {}; c.kind = "DORINFO"; c.name = "avatar"; c.changes = {{10, "2"}}; c = dorinfo(c); c.language = L::Avatar;
  cases.push_back(c);
  c = {}; c.kind = "DORINFO"; c.name = "asks_at_2400"; c.changes = {{10, "0"}, {5, "2400 BAUD"}}; c = dorinfo(c);
  c.language = L::Ask; c.speed = c.linkSpeed = 2400; cases.push_back(c);
  c = {}; c.kind = "DORINFO"; c.name = "minutes_word_after_the_questions"; c.changes = {{12, "lots"}};
  c = dorinfo(c); c.refusedAt = SetUpStep::AfterQuestions; c.runError = true; c.exitCode = 106;
  c.timeGiven = false; cases.push_back(c);
  c = {}; c.kind = "DORINFO"; c.name = "speed_word"; c.changes = {{5, "fast"}};
  c.refusedAt = SetUpStep::Reading; c.localLine = " baud rate corrupt!"; cases.push_back(c);

  auto door32 = [](KindCase k) {
    k.port = 0, k.speed = k.linkSpeed = 65535, k.node = 3;
    return k;
  };
  c = {}; c.kind = "DOOR32.SYS"; c.name = "local"; c = door32(c);
  c.notes = {{SetUpStep::Line, ": the caller's line: a local caller (comm type 0)"}}; cases.push_back(c);
  c = {}; c.kind = "DOOR32.SYS"; c.name = "telnet_on_a_closed_handle_is_stdio"; c.changes = {{1, "2"}, {2, "977"},
                                                                                          {10, "0"}};
  c = door32(c); c.port = 1; c.binding = "stdio"; c.language = L::Ask;
  c.notes = {{SetUpStep::Line, ": the caller's line: stdio: handle 977 is no open socket (comm type 2)"}};
  cases.push_back(c);
  c = {}; c.kind = "DOOR32.SYS"; c.name = "serial_speed_word_refused_where_the_line_is";
  c.changes = {{1, "1"}, {2, "977"}, {3, "fast"}}; c = door32(c); c.port = 1; c.binding = "";
  c.refusedAt = SetUpStep::Line; c.localLine = " baud rate corrupt!";
  c.notes = {{SetUpStep::Line, ": the caller's line: no line: handle 977 is no open terminal device (comm type 1)"}};
  cases.push_back(c);
  c = {}; c.kind = "DOOR32.SYS"; c.name = "minutes_word"; c.changes = {{9, "lots"}};
  c.refusedAt = SetUpStep::Reading; c.localLine = " time left corrupt!"; cases.push_back(c);

  c = {}; c.kind = "CHAIN.TXT"; c.name = "good"; c.ticks = 65520; cases.push_back(c);
  c = {}; c.kind = "CHAIN.TXT"; c.name = "local_served_by_the_command_lines_line"; c.changes = {{21, "KB"}};
  c.line = "stdio"; c.port = 1; c.speed = c.linkSpeed = 65535; c.ticks = 65520;
  c.notes = {{SetUpStep::Line, ": the file names a local caller; the command line's line serves the caller on COM1"}};
  cases.push_back(c);
  c = {}; c.kind = "DOORFILE.SR"; c.name = "time_unknown_graphics_asked"; c.changes = {{3, "0"}, {7, "-1"}};
  c.bbsName = "the BBS"; c.ticks = 120 * 1092; c.graphicsAsked = true;
  c.notes = {{SetUpStep::Time, ": the time left is not known: 120 minutes"}}; cases.push_back(c);
  c = {}; c.kind = "CALLINFO.BBS"; c.name = "slow_link_on_a_fast_port"; c.changes = {{2, "0"}};
  c.userName = "REAPER"; c.bbsName = "the BBS"; c.linkSpeed = 2400; c.node = 3; cases.push_back(c);
  c = {}; c.kind = "SFDOORS.DAT"; c.name = "minutes_word"; c.changes = {{7, "lots"}};
  c.refusedAt = SetUpStep::Reading; c.localLine = " time left corrupt!"; cases.push_back(c);
  return cases;
}

class KindSetUpTest : public droptest::DropFileTest {
 protected:
  void TearDown() override {
    dropFileOverrides = DropFileOverrides{};
    droptest::DropFileTest::TearDown();
  }
};

TEST_F(KindSetUpTest, EachKindsFileToItsSetUp) {
  for (const KindCase& c : KindCases()) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.name);
    const std::string path =
        droptest::WriteDropFile(c.kind, droptest::Join(droptest::Apply(BaseOf(c.kind), c.changes), "\r\n"));
    droptest::StartAsDoor(path, ctx);
    dropFileOverrides.line = c.line;
    const CallSetUp s = DropFileSetUp(*DropFileKindNamed(c.kind), path);
    dropFileOverrides = DropFileOverrides{};

    EXPECT_EQ(StepName(s.refusal.step), std::string(StepName(c.refusedAt)));
    if (c.refusedAt != SetUpStep::None) {
      EXPECT_EQ(s.refusal.exitCode, c.exitCode);
      EXPECT_EQ(s.refusal.runError, c.runError);
      EXPECT_NE(s.refusal.log.find(path), std::string::npos) << s.refusal.log;
      if (*c.localLine) {
        ASSERT_EQ(s.refusal.localLines.size(), 1u);
        EXPECT_EQ(s.refusal.localLines[0], path + c.localLine);
      } else {
        EXPECT_TRUE(s.refusal.localLines.empty());
      }
    }
    ASSERT_EQ(s.notes.size(), c.notes.size());
    for (size_t i = 0; i < c.notes.size(); ++i) {
      EXPECT_EQ(StepName(s.notes[i].step), std::string(StepName(c.notes[i].first)));
      EXPECT_EQ(s.notes[i].text, path + c.notes[i].second);
    }
    // A set-up refused while reading is not looked at further; one refused
    // at a later step gives what the steps before it need.
    if (c.refusedAt == SetUpStep::Reading) continue;
    EXPECT_EQ(Std(s.userName), c.userName);
    EXPECT_EQ(Std(s.bbsName), c.bbsName);
    EXPECT_EQ(s.node, c.node);
    EXPECT_EQ(s.echoOff, c.echoOff);
    EXPECT_EQ(s.timeGiven, c.timeGiven);
    if (c.timeGiven && c.refusedAt != SetUpStep::Time) {
      EXPECT_EQ(s.ticks, c.ticks);
    }
    EXPECT_EQ(s.timeAgain, c.timeAgain);
    if (c.refusedAt == SetUpStep::Time) continue;
    EXPECT_EQ(s.port, c.port);
    EXPECT_EQ(s.namesLine, c.binding != nullptr);
    if (c.binding) {
      EXPECT_EQ(s.binding, c.binding);
    }
    if (c.refusedAt == SetUpStep::Line) continue;
    EXPECT_EQ(s.speed, c.speed);
    EXPECT_EQ(s.linkSpeed, c.linkSpeed);
    EXPECT_EQ(static_cast<int>(s.language), static_cast<int>(c.language));
    EXPECT_TRUE(s.settingWins);
    EXPECT_EQ(s.probeTicks, c.probeTicks);
    EXPECT_EQ(s.graphicsAsked, c.graphicsAsked);
    EXPECT_EQ(s.goodbyesSayTheBbs, c.goodbyesSayTheBbs);
  }
}

// A missing file is refused before anything, with the usage; a call from
// the line with no line to come from is refused so too.
TEST_F(KindSetUpTest, RefusedBeforeAnythingIsRead) {
  const std::string path = droptest::TempDir() + "/gone/DOOR.SYS";
  droptest::StartAsDoor(path, ctx);
  const CallSetUp missing = DropFileSetUp(*DropFileKindNamed("DOOR.SYS"), path);
  EXPECT_EQ(StepName(missing.refusal.step), std::string("Reading"));
  ASSERT_EQ(missing.refusal.localLines.size(), 2u);
  EXPECT_EQ(missing.refusal.localLines[0], path + " not found!");
  EXPECT_EQ(missing.refusal.endReason, "drop file " + path + " not found");

  const CallSetUp noLine = DropFileSetUp(*DropFileKindNamed("RLOGIN"), "");
  EXPECT_EQ(StepName(noLine.refusal.step), std::string("Reading"));
  EXPECT_EQ(noLine.refusal.endReason, "no RLogin line");
  ASSERT_EQ(noLine.refusal.localLines.size(), 1u);
  EXPECT_EQ(noLine.refusal.localLines[0], "A call from the line needs --line with ,rlogin");
}

// ---- the steps' order -----------------------------------------------------------

struct Halted {
  int code;
  bool runError;
};
void ThrowHalt(int code, bool runError) { throw Halted{code, runError}; }

// What a set-up left behind: the log's lines, what COM1's caller was sent,
// and how the program ended (-1: it did not).
struct Outcome {
  std::string log;
  std::string sent;
  int exitCode = -1;
  bool runError = false;
};

class ApplySetUpTest : public droptest::DropFileTest {
 protected:
  void SetUp() override {
    droptest::DropFileTest::SetUp();
    logPath = droptest::TempDir() + "/set-up.log";
  }
  void TearDown() override {
    TestSetHaltHook(nullptr);
    unsetenv("GHOULRUN_BBS_NAME");
    droptest::DropFileTest::TearDown();
  }
  // Runs `body` (which applies a set-up) with the halt caught and the log
  // in a file of its own; the keys are typed at the local keyboard.
  Outcome Run(const std::string& parameter, const std::vector<unsigned char>& keys,
              const std::function<void()>& body) {
    droptest::StartAsDoor(parameter, ctx);
    unlink(logPath.c_str());
    LogSetDestination(logPath);
    TestPushKeys(keys);
    TestSetHaltHook(ThrowHalt);
    Outcome o;
    droptest::RunTicking([&] {
      try {
        body();
      } catch (const Halted& h) {
        o.exitCode = h.code;
        o.runError = h.runError;
      }
    });
    TestSetHaltHook(nullptr);
    TestSettlePorts();
    o.sent = TestLineSent(1);
    LogSetDestination("");
    std::ifstream in(logPath);
    std::stringstream text;
    text << in.rdbuf();
    o.log = text.str();
    return o;
  }
  std::string logPath;
};

// A set-up whose every step shows: a note in the log at each step, the node
// on the log's lines from the names on, the port opened, both questions
// asked on COM1; and a refusal at `refusedAt`.
CallSetUp EveryStepShows(SetUpStep refusedAt) {
  CallSetUp s;
  for (SetUpStep step : Steps) s.notes.push_back({step, std::string("step ") + StepName(step)});
  s.userName = PS("Reaper");
  s.bbsName = PS("Crypt BBS");
  s.node = 7;
  s.echoOff = true;
  s.ticks = 5000;
  s.timeAgain = true;
  s.port = 1;
  s.speed = s.linkSpeed = 38400;
  s.language = TerminalLanguage::Ask;
  s.graphicsAsked = true;
  s.refusal = Refusal(refusedAt, std::string("refused at ") + StepName(refusedAt), "Refused!", 3);
  return s;
}

const char* const AnsiQuestion = "\n\n\n\n\r\x1b[6n Ghoulrun needs ANSI emulation. Do you have it? (y/n) ";
const char* const GraphicsQuestion = "\n\n\n\rGhoulrun needs 8 bit IBM graphics. Do you have it? (y/n) ";

TEST_F(ApplySetUpTest, ARefusalAtAStepShowsEveryStepBeforeItAndNoneAfter) {
  std::vector<SetUpStep> refusals(std::begin(Steps), std::end(Steps));
  refusals.push_back(SetUpStep::None);
  for (SetUpStep refusedAt : refusals) {
    SCOPED_TRACE(StepName(refusedAt));
    const CallSetUp s = EveryStepShows(refusedAt);
    const Outcome o = Run("X.SYS", {'y', 'y'}, [&] { ApplySetUp(ctx, s, false); });
    auto reached = [&](SetUpStep step) { return refusedAt == SetUpStep::None || step <= refusedAt; };
    auto past = [&](SetUpStep step) { return refusedAt == SetUpStep::None || step < refusedAt; };

    // Every step up to the refused one logs its note, in order; none after.
    size_t at = 0;
    for (SetUpStep step : Steps) {
      const size_t found = o.log.find(std::string("step ") + StepName(step) + "\n");
      EXPECT_EQ(found != std::string::npos, reached(step)) << StepName(step) << "\n" << o.log;
      if (found != std::string::npos) {
        EXPECT_GT(found, at) << StepName(step) << " out of order\n" << o.log;
        at = found;
      }
    }
    if (refusedAt == SetUpStep::None) {
      EXPECT_EQ(o.exitCode, -1);
    } else {
      EXPECT_EQ(o.exitCode, 3);
      const size_t refused = o.log.find(std::string("refused at ") + StepName(refusedAt));
      ASSERT_NE(refused, std::string::npos) << o.log;
      EXPECT_GT(refused, at) << "the refusal comes after its step's note\n" << o.log;
      EXPECT_NE(o.log.find("Refused!", refused), std::string::npos) << "the local line\n" << o.log;
    }
    // What each step sets is there exactly when the call got past it.
    EXPECT_EQ(o.log.find("node 7") != std::string::npos, past(SetUpStep::Names)) << o.log;
    EXPECT_EQ(Std(ctx.userName) == "Reaper", past(SetUpStep::Names));
    EXPECT_EQ(!localEcho, past(SetUpStep::Echo));
    EXPECT_EQ(TimeLeftTicks.load() > 182, past(SetUpStep::Time)) << TimeLeftTicks.load();
    EXPECT_EQ(portOpen.load(), past(SetUpStep::Port));
    std::string sent;
    if (past(SetUpStep::Terminal)) sent += AnsiQuestion;
    if (past(SetUpStep::Graphics)) sent += GraphicsQuestion;
    EXPECT_EQ(o.sent, sent);
    ClosePort();
    localEcho = true;
  }
}

// Through the kinds' own files: a fault found while reading but met late
// comes after what is shown before it.
TEST_F(ApplySetUpTest, AFaultMetLateComesAfterWhatIsShownBeforeIt) {
  struct Row {
    const char* kind;
    Lines changes;
    std::vector<unsigned char> keys;
    int exitCode;
    std::string sent;                  // on COM1, first (the call guard may add its warning)
    std::vector<std::string> logged;   // in this order, after the file's path
  };
  const Row rows[] = {
      // DORINFO's minutes line is read after the ANSI question: the
      // question is asked and answered before the run-time error.
      {"DORINFO", {{10, "0"}, {12, "lots"}}, {'y'}, 106, AnsiQuestion,
       {": line 12 (the minutes left) is not a number: run-time error 106", "Runtime error 106"}},
      // DOOR.SYS's seconds line comes before the port: nothing is sent.
      {"DOOR.SYS", {{18, "lots"}, {20, "NG"}}, {'y'}, 106, "",
       {": line 18 is not a number: run-time error 106", "Runtime error 106"}},
      // DOOR32.SYS: the serial line's speed is refused once the caller's
      // line is known, and before it is bound.
      {"DOOR32.SYS", {{1, "1"}, {2, "977"}, {3, "fast"}}, {}, 0, "",
       {": the caller's line: no line: handle 977 is no open terminal device (comm type 1)",
        ": line 3 (the speed) is no speed for a serial line", " baud rate corrupt!"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.kind);
    const std::string path =
        droptest::WriteDropFile(r.kind, droptest::Join(droptest::Apply(BaseOf(r.kind), r.changes), "\r\n"));
    const Outcome o = Run(path, r.keys, [&] { droptest::ReadAs(ctx, r.kind); });
    EXPECT_EQ(o.exitCode, r.exitCode);
    EXPECT_EQ(o.sent.substr(0, r.sent.size()), r.sent);
    EXPECT_EQ(o.sent.empty(), r.sent.empty()) << o.sent;
    size_t at = 0;
    for (const std::string& line : r.logged) {
      const std::string whole = line[0] == ':' || line[0] == ' ' ? path + line : line;
      const size_t found = o.log.find(whole, at);
      EXPECT_NE(found, std::string::npos) << whole << "\n" << o.log;
      if (found != std::string::npos) at = found;
    }
    EXPECT_EQ(o.log.find("COM1: the caller's line"), std::string::npos) << "no line bound\n" << o.log;
    ClosePort();
  }
}

// The goodbye after an N names the BBS with its control bytes shown as
// stand-ins, whichever kind's set-up asked.
TEST_F(ApplySetUpTest, TheGoodbyeShowsTheBbsNamesControlBytesAsStandIns) {
  for (bool settingWins : {true, false}) {
    SCOPED_TRACE(settingWins);
    CallSetUp s;
    s.userName = PS("Reaper");
    s.bbsName = PS("Evil\x1b[2JBBS");
    s.port = 1;
    s.speed = s.linkSpeed = 38400;
    s.language = TerminalLanguage::Ask;
    s.settingWins = settingWins;
    s.ticks = 5000;
    const Outcome o = Run("X.SYS", {'n'}, [&] { ApplySetUp(ctx, s, true); });
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.sent, std::string(AnsiQuestion) + "\x1b[24;1HReturning to Evil?[2JBBS...");
    ClosePort();
  }
}

}  // namespace
