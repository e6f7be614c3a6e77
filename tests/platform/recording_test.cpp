// The call's recording: the text it keeps of the bytes sent (CP437, music,
// AVATAR) as a table, the file name as a table, a recording written and read
// back, and the folders and files it must not write through or over.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/files/recording.h"
#include "platform/tools/settings.h"
#include "platform/tools/syscalls.h"
#include "tests/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Both ways give the converter one byte at a time through a single CastText. They differ in the
// string it appends to: without split it is the growing whole, with split a new empty one for each
// byte. A sequence cut anywhere must therefore be held in the CastText itself, not looked up in
// the text already written.
std::string Cast(const std::string& bytes, bool avatar = false, bool split = false) {
  CastText text(avatar);
  std::string out;
  if (!split) {
    for (char c : bytes) text.Feed(static_cast<uint8_t>(c), out);
    return out;
  }
  // Fed as one byte per call is the same as fed whole: the state carries.
  for (char c : bytes) {
    std::string piece;
    text.Feed(static_cast<uint8_t>(c), piece);
    out += piece;
  }
  return out;
}

// Each row is run twice, whole and split, and must give the same text. In the colour row 9e is
// 1001 1110: the top bit is blinking (5), background 1 is ANSI blue (44), and foreground 14 is
// bright (1) plus 6, ANSI yellow (33). In the goto row the bytes 05 and 0a become row 5, column 10
// in decimal.
TEST(CastText, WhatTheCallerWasSentAsTheRecordingKeepsIt) {
  struct Case {
    const char* what;
    std::string sent;
    bool avatar;
    std::string kept;
  };
  // Some literals are split after a hex escape because \x takes every hex digit that follows:
  // "\x0e" "b" written as one would be the single byte EB.
  const Case cases[] = {
      {"plain text and ANSI pass", "\x1b[2J\x1b[1;31mHi\r\n", false, "\x1b[2J\x1b[1;31mHi\r\n"},
      {"CP437 art in UTF-8", "\xDB\xDC\xDF\xB3\xC4\xFE\x8E", false, "█▄▀│─■Ä"},
      {"music is left out, the text around it kept", "a\x1b[MFT120L8CDE\x0e" "b", false, "ab"},
      {"music with parameters before its M", "\x1b[2MT200C\x0e" "x", false, "x"},
      {"a sequence that is no music passes whole", "\x1b[24;75H1", false, "\x1b[24;75H1"},
      {"an ESC that starts no sequence passes", "\x1b" "7x\x1b" "8", false, "\x1b" "7x\x1b" "8"},
      {"AVATAR goto", "\x16\x08\x05\x0a" "A", true, "\x1b[5;10HA"},
      {"AVATAR up, down, left, right, clear to the end", "\x16\x03\x16\x04\x16\x05\x16\x06\x16\x07", true,
       "\x1b[A\x1b[B\x1b[D\x1b[C\x1b[K"},
      {"AVATAR colour: bright yellow on blue, blinking", "\x16\x01\x9e" "x", true, "\x1b[0;1;5;33;44mx"},
      {"AVATAR repeat", "\x19\xC4\x05", true, "─────"},
      {"AVATAR clear", "\x0c", true, "\x1b[0m\x1b[2J\x1b[H"},
      {"^V to an ANSI caller is no AVATAR", "\x16\x08\x05\x0a", false, "\x16\x08\x05\x0a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Cast(c.sent, c.avatar), c.kept);
    EXPECT_EQ(Cast(c.sent, c.avatar, true), c.kept) << "fed byte by byte";
  }
}

TEST(RecordingFileName, DateNodeAndASafeName) {
  struct Case {
    std::string name;
    std::string file;
  };
  // A run of unfit characters inside the name becomes one underscore, and at either end it becomes
  // nothing: "../../etc/passwd" gives etc_passwd. A name with nothing left is called caller, and a
  // long one is cut to 40 characters.
  const Case cases[] = {
      {"Joe Caller", "20270102-150405-node2-Joe_Caller.cast"},
      {"../../etc/passwd", "20270102-150405-node2-etc_passwd.cast"},
      {"a\x1b[2Jb\r\n", "20270102-150405-node2-a_2Jb.cast"},
      {"", "20270102-150405-node2-caller.cast"},
      {"\x8e\x99", "20270102-150405-node2-caller.cast"},
      {std::string(100, 'x'), "20270102-150405-node2-" + std::string(40, 'x') + ".cast"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The date and time are passed in, so the result does not depend on the clock. Single digits
    // are padded: 1, 2 gives 0102.
    EXPECT_EQ(RecordingFileName(2027, 1, 2, 15, 4, 5, 2, c.name), c.file);
  }
}

// ---- a recording written ---------------------------------------------------

class Recording : public ::testing::Test {
 protected:
  // The recorder is reached through free functions, so its state outlives the fixture. It is
  // stopped before the settings point it at this test's folder.
  void SetUp() override {
    MachineStartForTest();
    RecordingStop();
    Ask(dir.path(), false);
  }
  void TearDown() override {
    // Faults go first, so that the stop below meets real system calls even after a test that ended
    // early on an ASSERT.
    sys::TestClearFaults();
    RecordingStop();
    Ask("", false);
  }
  void Ask(const std::string& folder, bool keys) {
    // The current settings are copied, changed in two fields and put back whole, so the other
    // settings keep their values.
    machine::Settings s = machine::CurrentSettings();
    s.record = folder;
    s.recordKeys = keys;
    machine::SetCurrentSettings(s);
  }
  static void Send(const std::string& bytes) {
    for (char c : bytes) RecordSent(static_cast<uint8_t>(c));
  }
  // The names come in no fixed order and include links; "." and ".." are left out by the iterator.
  std::vector<std::string> Files(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
  }
  // The recording's header and its events.
  struct Read {
    nlohmann::json header;
    std::string output;
    std::string input;
    std::vector<double> times;
  };
  // The first line is the header object; each later one is an array of time, kind and text. A
  // broken or half-written line makes the parser throw, which fails the test. Kind "o" goes to
  // output and everything else to input, so an unexpected kind shows up as input that should not
  // be there.
  static Read ReadCast(const std::string& path) {
    Read r;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    r.header = nlohmann::json::parse(line);
    while (std::getline(in, line)) {
      nlohmann::json e = nlohmann::json::parse(line);
      r.times.push_back(e[0].get<double>());
      (e[1] == "o" ? r.output : r.input) += e[2].get<std::string>();
    }
    return r;
  }
  // Built before SetUp, which needs its path, and destroyed after TearDown, when the recording is
  // already stopped.
  TestTempDir dir{"recording"};
};

TEST_F(Recording, AWholeCallWithWhatCameBeforeItsStart) {
  // Bytes and keys from before RecordingStart are held back and must open the recording once it
  // starts.
  Send("question? ");
  RecordKey('y');
  RecordingStart("Joe Caller", 2, false);
  // Taken while the recording runs; the path reads empty once a recording has failed.
  const std::string path = RecordingPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(dir.path()));
  // One run mixes an ANSI sequence, two CP437 blocks and a piece of music; only the music is
  // missing from the output expected below.
  Send("\x1b[2J\xDB\xDB\x1b[MCDE\x0e" "done");
  RecordKey('q');
  RecordingStop();

  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions to be compared exactly: read and
  // write for the owner.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "keys and texts are private";
  const Read r = ReadCast(path);
  EXPECT_EQ(r.header["version"], 2);
  EXPECT_EQ(r.header["width"], 80);
  EXPECT_EQ(r.header["height"], 24);
  // Just a lower bound, since the recording is stamped from the real clock.
  EXPECT_GT(r.header["timestamp"].get<long long>(), 1700000000);
  EXPECT_EQ(r.header["title"], "Ghoulrun, node 2: Joe Caller");
  EXPECT_EQ(r.output, "question? \x1b[2J██done");
  EXPECT_EQ(r.input, "") << "keys are recorded only when asked for";
  for (size_t i = 1; i < r.times.size(); ++i) EXPECT_GE(r.times[i], r.times[i - 1]);
}

TEST_F(Recording, TheCallersKeysWhenAskedFor) {
  // Switched on before the first key, as keys pressed before the start are expected in the
  // recording too.
  Ask(dir.path(), true);
  Send("menu");
  RecordKey('p');
  Send("game");
  RecordKey('\x8e');
  RecordingStart("Joe", 0, false);
  const std::string path = RecordingPath();
  RecordingStop();
  const Read r = ReadCast(path);
  // The keys came between the two texts, so the events must be told apart by kind for each side to
  // join up.
  EXPECT_EQ(r.output, "menugame");
  EXPECT_EQ(r.input, "pÄ");
  EXPECT_EQ(r.header["title"], "Ghoulrun: Joe") << "no node given";
}

TEST_F(Recording, NeverOverAnotherFileNorThroughALink) {
  // Whatever stands under the names of this second and the next two: a
  // file and a link to a file outside.
  TestTempDir outside{"recording-outside"};
  const std::string target = outside.path() + "/target";
  std::ofstream(target) << "keep";
  // RecordingStart reads the clock itself, and a second may pass before it does. Three seconds'
  // worth of names are taken so that it meets an occupied one either way.
  const std::time_t now = std::time(nullptr);
  for (int s = 0; s < 3; ++s) {
    const std::time_t t = now + s;
    std::tm local{};
    localtime_r(&t, &local);
    const std::string name = RecordingFileName(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                               local.tm_hour, local.tm_min, local.tm_sec, 1, "Joe");
    // The temporary stream closes at the end of the statement, so the text is on file before the
    // recording starts.
    std::ofstream(dir.path() + "/" + name) << "an older call";
    // Dropping the five characters of ".cast" turns NAME.cast into NAME-2.cast, the second name to
    // be tried.
    ASSERT_EQ(symlink(target.c_str(), (dir.path() + "/" + name.substr(0, name.size() - 5) + "-2.cast").c_str()), 0);
  }
  Send("hello");
  RecordingStart("Joe", 1, false);
  const std::string path = RecordingPath();
  RecordingStop();
  ASSERT_FALSE(path.empty());
  // The plain name is a file and -2 is a link, so -3 is the first one free.
  EXPECT_NE(path.find("-3.cast"), std::string::npos) << path;
  EXPECT_EQ(ReadCast(path).output, "hello");
  std::ifstream t(target);
  std::string kept((std::istreambuf_iterator<char>(t)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "keep");
  // What remains after skipping the links and the new recording are the older files, which must be
  // unchanged.
  for (const std::string& f : Files(dir.path())) {
    if (f.find("-2.cast") != std::string::npos || f.find("-3.cast") != std::string::npos) continue;
    std::ifstream older(dir.path() + "/" + f);
    std::string text((std::istreambuf_iterator<char>(older)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "an older call") << f;
  }
}

TEST_F(Recording, AFolderThatCannotTakeItLeavesTheCallUnrecorded) {
  TestTempDir real{"recording-real"};
  const std::string link = dir.path() + "/link";
  // This link and the file "plain" are the two entries counted at the end of the test.
  ASSERT_EQ(symlink(real.path().c_str(), link.c_str()), 0);
  std::ofstream(dir.path() + "/plain") << "x";
  struct Case {
    const char* what;
    std::string folder;
    int openFails;  // errno of the file's open, 0: none
  };
  const Case cases[] = {
      {"missing", dir.path() + "/gone", 0},
      {"a link to a folder", link, 0},
      {"a file", dir.path() + "/plain", 0},
      {"read-only", dir.path(), EROFS},
      {"no access", dir.path(), EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingStop();
    Ask(c.folder, false);
    // The first open passes and the second, the file's own, fails. The folder itself is writable,
    // so the refusal comes from the injected error and does not depend on the user running the
    // tests.
    if (c.openFails != 0) sys::TestFailCall(sys::Call::Open, 2, c.openFails);
    Send("hello");
    RecordingStart("Joe", 1, false);
    EXPECT_EQ(RecordingPath(), "");
    Send("more");  // and the call goes on
    RecordingStop();
    sys::TestClearFaults();
  }
  EXPECT_TRUE(fs::is_empty(real.path())) << "nothing through the link";
  EXPECT_EQ(Files(dir.path()).size(), 2u) << "nothing made in the folder";
}

TEST_F(Recording, AFullDiskEndsTheRecordingNotTheCall) {
  Send("before");
  RecordingStart("Joe", 1, false);
  const std::string path = RecordingPath();
  ASSERT_FALSE(path.empty());
  // The chunk sent before is written when the next byte comes (it is
  // older than a chunk's time by then); the write after it finds the disk
  // full.
  usleep(30000);
  sys::TestFailCall(sys::Call::Write, 2, ENOSPC, true);
  // The first byte pushes out "before" as the one write that succeeds; the 9000 bytes then cause
  // the write that fails.
  for (int i = 0; i < 3; ++i) {
    Send(std::string(9000, 'x'));  // a chunk's worth each: written at once
  }
  EXPECT_EQ(RecordingPath(), "") << "the recording stopped";
  sys::TestClearFaults();
  // The disk takes writes again here, yet "after" must not appear: a recording that has ended does
  // not resume.
  Send("after");
  RecordingStop();
  const Read r = ReadCast(path);
  EXPECT_EQ(r.output, "before") << "what was written stays readable";
}

}  // namespace
