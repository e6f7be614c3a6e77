// The sysop's settings over a BBS's drop file: GHOULRUN_TERMINAL (ansi,
// avatar, ask) replaces the terminal language that DOOR.SYS, DORINFO and
// DOOR32.SYS give, and GHOULRUN_BBS_NAME replaces the BBS name the drop
// file gives (the sysop's name or "N/A" on some BBSes).
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/dropfile/dropfile_fixture.h"

namespace {

// Reads three drop file formats under different environment settings and compares the resulting
// context with what the setting, or the file alone, should give. Kinds() supplies the texts with
// their expected results, and ReadKind() picks the matching reader. Both tests set the environment
// first, then write the file, start the door on it, read it and close the port, so each
// combination runs the whole sequence on the fixture's ctx.
struct Kind {
  const char* file;
  std::string text;
  bool fileAnsiCursor;  // as the file alone says
  int fileQuestions;
};

std::vector<Kind> Kinds() {
  std::vector<std::string> doorSys(52, "0");
  doorSys[0] = "COM1:";
  doorSys[1] = "38400";
  doorSys[2] = "8";
  doorSys[9] = "JOHN DOE";
  doorSys[17] = "1800";
  doorSys[19] = "NG";  // no graphics word: the door asks
  doorSys[34] = "N/A";
  const std::vector<std::string> dorinfo = {"Sysop Name", "SYS", "OP", "COM1", "38400 BAUD,N,8,1", "0",
                                            "JOHN", "DOE", "Here", "2", "100", "30"};
  const std::vector<std::string> door32 = {"0", "-1", "38400", "Sysop Name", "1", "John Doe", "JOHN DOE",
                                           "100", "30", "2", "1"};
  return {{"DOOR.SYS", droptest::Join(doorSys, "\r\n"), true, 1},
          {"DORINFO1.DEF", droptest::Join(dorinfo, "\r\n"), false, 0},
          {"DOOR32.SYS", droptest::Join(door32, "\r\n"), false, 0}};
}

void ReadKind(const std::string& file, DoorContext& ctx) {
  if (file == "DOOR.SYS") droptest::ReadAs(ctx, "DOOR.SYS");
  if (file == "DORINFO1.DEF") droptest::ReadAs(ctx, "DORINFO");
  if (file == "DOOR32.SYS") droptest::ReadAs(ctx, "DOOR32.SYS");
}

class SettingsOverDropFile : public droptest::DropFileTest {
 protected:
  // The environment belongs to the whole process, so a setting left behind would reach later
  // tests.
  void TearDown() override {
    unsetenv("GHOULRUN_TERMINAL");
    unsetenv("GHOULRUN_BBS_NAME");
    droptest::DropFileTest::TearDown();
  }
};

TEST_F(SettingsOverDropFile, TheTerminalSettingReplacesTheDropFilesLanguage) {
  struct Setting {
    const char* terminal;  // nullptr: unset
    bool ansiCursor;
    int questions;
  };
  for (const Kind& kind : Kinds()) {
    for (const Setting& s : {Setting{nullptr, kind.fileAnsiCursor, kind.fileQuestions}, Setting{"ansi", true, 0},
                             Setting{"avatar", false, 0}, Setting{"ask", true, 1}}) {
      SCOPED_TRACE(std::string(kind.file) + " with GHOULRUN_TERMINAL=" + (s.terminal ? s.terminal : "(unset)"));
      if (s.terminal) {
        setenv("GHOULRUN_TERMINAL", s.terminal, 1);
      } else {
        unsetenv("GHOULRUN_TERMINAL");
      }
      const std::string path = droptest::WriteDropFile(kind.file, kind.text);
      droptest::StartAsDoor(path, ctx);
      // Queued before the read, so a question finds its answer waiting; without a question the key
      // stays in the queue.
      TestPushKeys({'y'});
      droptest::RunTicking([&] { ReadKind(kind.file, ctx); });
      EXPECT_EQ(ctx.ansiCursor, s.ansiCursor);
      // A key still waiting counts as 0 questions, a consumed one as 1: DOOR.SYS with "NG" expects
      // 1 when the setting is unset and 0 with "avatar".
      EXPECT_EQ(KeyPressed() ? 0 : 1, s.questions) << "the ANSI question asked or not";
      // With no question asked the 'y' is still queued and would carry over into the next round.
      TestClearKeys();
      ClosePort();
    }
  }
}

TEST_F(SettingsOverDropFile, TheBbsNameSettingReplacesTheDropFilesName) {
  for (const Kind& kind : Kinds()) {
    // The cast gives both list elements one type; a bare nullptr beside a string literal would not
    // deduce.
    for (const char* name : {static_cast<const char*>(nullptr), "Graveyard BBS"}) {
      SCOPED_TRACE(std::string(kind.file) + " with GHOULRUN_BBS_NAME=" + (name ? name : "(unset)"));
      if (name) {
        setenv("GHOULRUN_BBS_NAME", name, 1);
      } else {
        unsetenv("GHOULRUN_BBS_NAME");
      }
      // Keeps DOOR.SYS from asking its question, as no key is queued here.
      setenv("GHOULRUN_TERMINAL", "ansi", 1);
      const std::string path = droptest::WriteDropFile(kind.file, kind.text);
      droptest::StartAsDoor(path, ctx);
      droptest::RunTicking([&] { ReadKind(kind.file, ctx); });
      const std::string fromFile = std::string(kind.file) == "DOOR.SYS" ? "N/A" : "Sysop Name";
      EXPECT_EQ(Std(ctx.bbsName), name ? name : fromFile);
      ClosePort();
    }
  }
}

}  // namespace
