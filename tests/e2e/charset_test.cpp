// Callers whose terminals speak UTF-8 or CP437, on lines that translate
// (,utf8), pass bytes as they are (,cp437) or find out which the caller has
// (,auto, the default of listen:): the real door and an @xterm/headless
// caller that decodes what it gets as its terminal would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/caller.h"
#include "tests/e2e/harness.h"

namespace {

using namespace std::chrono_literals;

// A DOOR.SYS for COM1; "GR" on line 20 vouches for ANSI, anything else
// makes the door ask.
std::string DoorSys(const std::string& graphics) {
  return e2e::DoorSysText({{10, "GLYPH TESTER"}, {20, graphics}, {35, "Glyph Crypt BBS"}});
}

// The door's request as an auto line sends it: the probe's glyph before
// it, a carriage return after.
const std::string Probed = "\r\xe2\x94\x80\x1b[6n\r";
const std::string Block = "\u2588";           // the intro's art and the board's frame
const std::string BottomFrame = "\u2580\u2580\u2580\u2580";

struct Call {
  std::string workDir = e2e::MakeWorkDir();
  e2e::DoorProcess door;
  e2e::Caller caller;

  ~Call() {
    e2e::Kill(door);
    caller.Stop();
    e2e::RemoveTree(workDir);
  }

  void StartDoor(const std::string& graphics, const std::string& com1) {
    e2e::WriteFile(workDir + "/DOOR.SYS", DoorSys(graphics));
    e2e::DoorOptions options;
    options.workDir = workDir;
    options.args = {"DOOR.SYS"};
    options.env["GHOULRUN_COM1"] = com1;
    options.env["GHOULRUN_SPEAKER"] = "none";
    options.env["GHOULRUN_SEED"] = "7";
    options.env["GHOULRUN_SCREEN_DUMP"] = workDir + "/screen.bin";
    door = e2e::StartDoor(options);
  }

  // listen:PORT plus `options`; the caller connects with telnet.
  void OverListen(const std::string& graphics, const std::string& options, bool utf8Caller) {
    int port = e2e::FreePort();
    StartDoor(graphics, "listen:127.0.0.1:" + std::to_string(port) + options);
    std::vector<std::string> args = {"--connect", "127.0.0.1:" + std::to_string(port), "--telnet"};
    if (utf8Caller) args.push_back("--utf8");
    ASSERT_TRUE(caller.Start(args));
    ASSERT_EQ(caller.Line(), "CONNECTED");
  }

  // tcp: plus `options`: the caller listens, the door connects.
  void OverTcp(const std::string& graphics, const std::string& options, bool utf8Caller) {
    std::vector<std::string> args = {"--listen", "0"};
    if (utf8Caller) args.push_back("--utf8");
    ASSERT_TRUE(caller.Start(args));
    std::string portLine = caller.Line();
    ASSERT_EQ(portLine.rfind("PORT ", 0), 0u) << portLine;
    StartDoor(graphics, "tcp:127.0.0.1:" + portLine.substr(5) + options);
    ASSERT_EQ(caller.Line(), "CONNECTED");
  }

  void AnswerTheQuestion() {
    ASSERT_TRUE(caller.WaitScreen("Do you have it? (y/n)")) << caller.Screen() << door.output;
    caller.Send("y");
  }

  // From the intro to the menu, then quits: the whole call as the caller
  // sees it.
  void ToTheMenuAndQuit() {
    ASSERT_TRUE(caller.WaitScreen("press any key", 15000)) << caller.Screen();
    EXPECT_NE(caller.Screen().find(Block), std::string::npos) << "no block art:\n" << caller.Screen();
    caller.Send(" ");
    ASSERT_TRUE(caller.WaitScreen("Play a game", 15000)) << caller.Screen();
    caller.Send("Q");
    EXPECT_TRUE(caller.WaitRaw("Returning to Glyph Crypt BBS...")) << caller.Screen();
    EXPECT_EQ(e2e::WaitForExit(door, 10s), 0) << door.output;
  }
};

// The README's try-out: a modern terminal on a listen: line sees the block
// art, the board's frame and the maze walls, and the sysop's screen is the
// design's, whatever the caller's terminal speaks.
TEST(CallerCharset, Utf8CallerOnAListenLineSeesTheArtAndTheMaze) {
  Call call;
  call.OverListen("NG", "", true);
  call.AnswerTheQuestion();
  ASSERT_TRUE(call.caller.WaitScreen("press any key", 15000)) << call.caller.Screen();
  EXPECT_NE(call.caller.Screen().find(Block), std::string::npos) << call.caller.Screen();
  call.caller.Send(" ");
  ASSERT_TRUE(call.caller.WaitScreen("Play a game", 15000)) << call.caller.Screen();
  call.caller.Send("P");
  ASSERT_TRUE(call.caller.WaitScreen(BottomFrame, 15000)) << call.caller.Screen();
  std::string board = call.caller.Screen();
  // Row 2 begins with the left frame; walls inside the board are blocks too.
  EXPECT_NE(board.find("ROW 2: " + Block), std::string::npos) << board;
  size_t walls = 0;
  for (size_t at = board.find(Block); at != std::string::npos; at = board.find(Block, at + 1)) ++walls;
  EXPECT_GT(walls, 21u * 2) << "only the frame, no maze walls:\n" << board;
  call.caller.Send("Q");
  ASSERT_TRUE(call.caller.WaitRaw("[Enter]", 15000)) << call.caller.Screen();
  call.caller.Send("\r");
  ASSERT_TRUE(call.caller.WaitScreen("Play a game", 15000)) << call.caller.Screen();
  call.caller.Send("Q");
  EXPECT_TRUE(call.caller.WaitRaw("Returning to Glyph Crypt BBS...")) << call.caller.Screen();
  EXPECT_EQ(e2e::WaitForExit(call.door, 10s), 0) << call.door.output;
  e2e::ScreenImage sysop = e2e::ReadScreenDump(call.workDir + "/screen.bin");
  ASSERT_TRUE(sysop.valid);
  EXPECT_EQ(sysop.Row(24).rfind("Returning to Glyph Crypt BBS...", 0), 0u) << sysop.Row(24);
}

// A CP437 caller on an auto line gets every byte of the call as it goes on
// a cp437 line, after the line's own probe at the call's start (whose
// glyphs are blanked again); the door's own request then goes on as it is.
TEST(CallerCharset, Cp437CallerOnAnAutoLineGetsTheSameBytesAsOnACp437Line) {
  std::string plain, probed;
  {
    Call call;
    call.OverListen("NG", ",cp437", false);
    call.AnswerTheQuestion();
    call.ToTheMenuAndQuit();
    plain = call.caller.Raw();
    EXPECT_EQ(plain.find("\xe2\x94\x80"), std::string::npos) << "a probe on a cp437 line";
  }
  {
    Call call;
    call.OverListen("NG", "", false);
    ASSERT_TRUE(call.caller.WaitScreen("Do you have it? (y/n)")) << call.caller.Screen();
    std::string question = call.caller.Screen();
    EXPECT_NE(question.find(":  Ghoulrun needs ANSI emulation. Do you have it? (y/n)"), std::string::npos)
        << question;
    EXPECT_EQ(question.find("\u0393"), std::string::npos) << "the probe's glyphs are not blanked:\n" << question;
    call.caller.Send("y");
    call.ToTheMenuAndQuit();
    probed = call.caller.Raw();
  }
  const std::string callProbe = "\r\xe2\x94\x80\x1b[6n\r   \r";
  const size_t at = probed.find(callProbe);
  ASSERT_NE(at, std::string::npos) << "no probe on an auto line";
  std::string withoutProbe = probed;
  withoutProbe.erase(at, callProbe.size());
  // Up to the caller's answer the bytes are the same to the letter; after
  // it, how much of a screen goes out before a key stops it depends on when
  // the key comes, so the rest is compared for its character set only.
  const std::string question = "Do you have it? (y/n)";
  const size_t plainEnd = plain.find(question), probedEnd = withoutProbe.find(question);
  ASSERT_NE(plainEnd, std::string::npos);
  ASSERT_NE(probedEnd, std::string::npos);
  EXPECT_TRUE(withoutProbe.substr(0, probedEnd) == plain.substr(0, plainEnd))
      << "the call's bytes differ beyond the probe";
  EXPECT_NE(plain.find("\xdb"), std::string::npos) << "the graphics went out as CP437";
  EXPECT_NE(withoutProbe.find("\xdb", probedEnd), std::string::npos) << "the graphics went out as CP437";
  EXPECT_EQ(withoutProbe.find("\xe2\x96", probedEnd), std::string::npos) << "block glyphs went out as UTF-8";
}

// ,utf8 on a line the door connects to, with no question asked (GR): the
// translation needs no probe. ,auto there finds out from the line's own
// probe at the call's start: a CP437 terminal gets CP437.
TEST(CallerCharset, Utf8LineTranslatesWithoutAProbeAndAutoWithoutAQuestionFindsOut) {
  {
    Call call;
    call.OverTcp("GR", ",utf8", true);
    call.ToTheMenuAndQuit();
    std::string raw = call.caller.Raw();
    EXPECT_EQ(raw.find("\x1b[6n"), std::string::npos);
    EXPECT_EQ(raw.find('\xdb'), std::string::npos) << "a CP437 byte on a utf8 line";
  }
  {
    Call call;
    call.OverTcp("GR", ",auto", false);
    call.ToTheMenuAndQuit();
    std::string raw = call.caller.Raw();
    EXPECT_EQ(raw.find("\r\xe2\x94\x80\x1b[6n"), 0u) << "no probe at the call's start";
    EXPECT_NE(raw.find('\xdb'), std::string::npos);
    EXPECT_EQ(raw.find("\xe2\x96"), std::string::npos) << "block glyphs went out as UTF-8";
  }
  {
    Call call;
    call.OverTcp("GR", ",auto", true);
    call.ToTheMenuAndQuit();
    std::string raw = call.caller.Raw();
    EXPECT_EQ(raw.find('\xdb'), std::string::npos) << "a CP437 byte to a UTF-8 terminal";
    EXPECT_NE(raw.find("\xe2\x96\x88"), std::string::npos) << "no block glyphs in UTF-8";
  }
}

}  // namespace
