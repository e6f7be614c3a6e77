// The drop files' pure parts: which kind a parameter names, the text rules
// over a file in memory, each file's lines to its record, and where a
// DOOR32.SYS caller's line is. No reader runs, nothing forks.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "dropfile/drop_text.h"
#include "dropfile/dropfile.h"
#include "dropfile/records.h"

namespace {

// The end follows the last line too, so an empty list gives an empty file and a shortened list
// gives a file that stops cleanly after its last line. The record tests below build their input
// with it.
std::string Lines(const std::vector<std::string>& lines, const char* end = "\r\n") {
  std::string text;
  for (const std::string& l : lines) text += l + end;
  return text;
}

// ---- kinds ---------------------------------------------------------------------

TEST(DropFileKinds, ParameterNamesItsKind) {
  // The parameter is a std::string because some rows build paths longer than 255 characters.
  struct Row {
    std::string parameter;
    const char* kind;  // nullptr: no kind (the usage message)
  };
  // Whole names are matched on the last path component, after either kind of slash and in any
  // case. A name that matches none of them but ends in S falls back to DOOR.SYS, which is why
  // MYCALLINFO.BBS is a DOOR.SYS while SFDOORS.DA is nothing. In the paths with 290 d's a cut at
  // 255 characters would leave a 'd' at the end and lose the kind.
  const Row rows[] = {
      {"DOOR32.SYS", "DOOR32.SYS"},
      {"door32.sys", "DOOR32.SYS"},
      {"/sbbs/node1/Door32.Sys", "DOOR32.SYS"},
      {"C:\\BBS\\DOOR32.SYS", "DOOR32.SYS"},
      {"DOOR.SYS", "DOOR.SYS"},
      {"/bbs/door.sys", "DOOR.SYS"},
      {"MYDOOR32.SYS", "DOOR.SYS"},   // not the name DOOR32.SYS: its last character
      {"DOOR32.SYS/x.s", "DOOR.SYS"},  // the name is the last component
      {"DORINFO1.DEF", "DORINFO"},
      {"dorinfo3.def", "DORINFO"},
      // The four other whole names, in any case, before the last letter:
      // CALLINFO.BBS is no DOOR.SYS.
      {"CHAIN.TXT", "CHAIN.TXT"},
      {"/wwiv/temp1/chain.txt", "CHAIN.TXT"},
      {"DOORFILE.SR", "DOORFILE.SR"},
      {"C:\\WC\\doorfile.sr", "DOORFILE.SR"},
      {"CALLINFO.BBS", "CALLINFO.BBS"},
      {"/wc/node2/CallInfo.Bbs", "CALLINFO.BBS"},
      {"SFDOORS.DAT", "SFDOORS.DAT"},
      {"sfdoors.dat", "SFDOORS.DAT"},
      {"MYCALLINFO.BBS", "DOOR.SYS"},  // not the whole name: its last character
      {"CHAIN.TXT.OLD", nullptr},
      {"XCHAIN.TXT", nullptr},
      {"SFDOORS.DA", nullptr},
      {"CHAIN.TXT/", nullptr},
      {"DOOR32.SYS.BAK", nullptr},
      {"/bbs/node1/", nullptr},
      {"DROP.TXT", nullptr},
      // A parameter longer than a 255-byte string: its real last character counts.
      {"/tmp/" + std::string(290, 'd') + "/DOOR.SYS", "DOOR.SYS"},
      {"/tmp/" + std::string(290, 'd') + "/DOOR32.SYS", "DOOR32.SYS"},
      {"/tmp/" + std::string(250, 'd') + "/DROP.TXT", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.parameter);
    const DropFileKind* kind = DropFileKindFor(row.parameter);
    if (row.kind == nullptr) {
      EXPECT_EQ(kind, nullptr);
    } else {
      // ASSERT rather than EXPECT: it leaves the test here, so the next line cannot read through a
      // null pointer.
      ASSERT_NE(kind, nullptr);
      EXPECT_STREQ(kind->name, row.kind);
    }
  }
}

// --drop-type names a kind by its name in any case, whatever the file's.
TEST(DropFileKinds, NamedKind) {
  // Running over the table itself means that a kind added later is checked without a change here.
  for (int i = 0; i < DropFileKindCount; ++i) {
    std::string lower = DropFileKinds[i].name;
    // std::tolower is undefined for negative values other than EOF, which a plain char can hold,
    // hence the cast through unsigned char.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    SCOPED_TRACE(lower);
    // The addresses are compared, so the lookup has to answer the table's own entry and not an
    // equal copy.
    EXPECT_EQ(DropFileKindNamed(DropFileKinds[i].name), &DropFileKinds[i]);
    EXPECT_EQ(DropFileKindNamed(lower), &DropFileKinds[i]);
  }
  // A kind's name is wanted here, not a file's: DORINFO is a kind while DORINFO1.DEF is not, and
  // neither a path nor the first part of a name is accepted.
  for (const char* none : {"", "DORINFO1.DEF", "CHAIN", "/x/CHAIN.TXT", "DOOR"}) {
    SCOPED_TRACE(none);
    EXPECT_EQ(DropFileKindNamed(none), nullptr);
  }
  // The override beats the parameter, so DOOR.SYS is read as SFDOORS.DAT. It lives in a global
  // that outlasts the test, so it is cleared again, and the last check shows that the parameter
  // then decides.
  dropFileOverrides.dropType = "sfdoors.dat";
  EXPECT_STREQ(DropFileKindOfCall("DOOR.SYS")->name, "SFDOORS.DAT");
  dropFileOverrides.dropType.clear();
  EXPECT_STREQ(DropFileKindOfCall("DOOR.SYS")->name, "DOOR.SYS");
}

TEST(DropFileKinds, OnlyDoor32AndTheLinesCallerNameTheirOwnLine) {
  for (int i = 0; i < DropFileKindCount; ++i) {
    SCOPED_TRACE(DropFileKinds[i].name);
    // The flag is compared for equality, so both mistakes show: a kind that should bind its line
    // and does not, and a kind that does so without being one of these two.
    EXPECT_EQ(DropFileKinds[i].bindsLine, std::strcmp(DropFileKinds[i].name, "DOOR32.SYS") == 0 ||
                                              std::strcmp(DropFileKinds[i].name, "RLOGIN") == 0);
  }
}

// No parameter is local play unless the command line's line brings the
// caller; a drop file keeps its own kind on such a line.
TEST(DropFileKinds, TheLineBringsItsCallerOnlyWithoutADropFile) {
  // The word rlogin may stand anywhere after the first comma, but it must be a whole word:
  // "stdio,rlogins" brings no caller. With a drop file named, the same line changes nothing about
  // the kind.
  const struct {
    const char* line;
    const char* parameter;
    const char* kind;
  } rows[] = {
      {"stdio,rlogin", "", "RLOGIN"},
      {"fd:3,utf8,rlogin", "", "RLOGIN"},
      {"listen:513,rlogin,cp437", "", "RLOGIN"},
      {"stdio", "", nullptr},
      {"", "", nullptr},
      {"stdio,rlogins", "", nullptr},
      {"stdio,rlogin", "DOOR.SYS", "DOOR.SYS"},
      {"stdio,rlogin", "DOOR32.SYS", "DOOR32.SYS"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.line) + " " + row.parameter);
    // This global is read inside DropFileKindFor, so it is set before the call, and cleared after
    // the loop to keep the last row's line out of later tests.
    dropFileOverrides.line = row.line;
    const DropFileKind* kind = DropFileKindFor(row.parameter);
    if (row.kind == nullptr) {
      EXPECT_EQ(kind, nullptr);
    } else {
      ASSERT_NE(kind, nullptr);
      EXPECT_STREQ(kind->name, row.kind);
    }
  }
  dropFileOverrides.line.clear();
}

TEST(LineCall, TerminalWordsAndTheNameWithItsBoard) {
  // A known beginning is not enough: "ansi-bbs" counts as ANSI while "ansibbs" does not. Unknown,
  // empty or malformed words give Ask and not a guess.
  const struct {
    const char* terminal;
    TerminalLanguage language;
  } terminals[] = {
      {"ansi", TerminalLanguage::Ansi},      {"ansi-bbs", TerminalLanguage::Ansi},
      {"xterm", TerminalLanguage::Ansi},     {"xterm-256color", TerminalLanguage::Ansi},
      {"vt100", TerminalLanguage::Ansi},     {"syncterm", TerminalLanguage::Ansi},
      {"avatar", TerminalLanguage::Avatar},  {"", TerminalLanguage::Ask},
      {"dumb", TerminalLanguage::Ask},       {"xtrn=ghoul", TerminalLanguage::Ask},
      {"ansibbs", TerminalLanguage::Ask},    {"]0;x", TerminalLanguage::Ask},
  };
  for (const auto& t : terminals) EXPECT_EQ(LineTerminalLanguage(t.terminal), t.language) << t.terminal;

  // The shown name holds at most 50 characters, and the name gives way, not the board's tag. "
  // [DOVE]" takes 7, so 43 remain for the name: 1000 n's are cut to 43. With 42 n's, two blanks
  // and an x the cut falls after the first blank, which is then dropped, giving 49 characters in
  // all.
  const struct {
    std::string name, board, shown;
  } names[] = {
      {"SysOp", "DOVE", "SysOp [DOVE]"},
      {"SysOp", "FSX", "SysOp [FSX]"},
      {std::string(1000, 'n'), "DOVE", std::string(43, 'n') + " [DOVE]"},
      {std::string(43, 'n'), "DOVE", std::string(43, 'n') + " [DOVE]"},
      {std::string(42, 'n') + "  x", "DOVE", std::string(42, 'n') + " [DOVE]"},  // no blank before the tag
      {"Kim", "ABCDEFGHIJKLMNOP", "Kim [ABCDEFGHIJKLMNOP]"},
  };
  for (const auto& n : names) {
    const PString shown = NameWithBoard(n.name, n.board);
    EXPECT_EQ(std::string(View(shown)), n.shown);
    EXPECT_LE(shown.length, 50);
  }
}

// ---- the text rules ------------------------------------------------------------

TEST(DropText, LinesEndsAndTheEnd) {
  struct Row {
    const char* name;
    std::string bytes;
    // Reading past the end must give empty text again and again, so short files are padded with ""
    // up to four lines.
    std::vector<std::string> lines;  // four lines read in turn
  };
  // CR, LF and CR LF each end one line, but LF CR is two ends with an empty line between them. A
  // line over 255 characters loses its tail: after 255 x's the next read gives "y", not the other
  // 45 x's. The Ctrl-Z literal is split in two because the c after it would otherwise be taken as
  // one more hex digit.
  const Row rows[] = {
      {"cr_lf", "a\r\nb\r\n", {"a", "b", "", ""}},
      {"lf_only", "a\nb\n", {"a", "b", "", ""}},
      {"cr_only", "a\rb\r", {"a", "b", "", ""}},
      {"lf_cr_is_two_ends", "a\n\rb", {"a", "", "b", ""}},
      {"no_last_end", "a\r\nb", {"a", "b", "", ""}},
      {"ctrl_z_ends", "a\r\nb\x1a" "c\r\nd\r\n", {"a", "b", "", ""}},
      {"line_cut_at_255", std::string(300, 'x') + "\r\ny", {std::string(255, 'x'), "y", "", ""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DropText text = DropTextOf(row.bytes);
    for (const std::string& expect : row.lines) EXPECT_EQ(Std(DropReadLine(text)), expect);
    // Checked after four reads, so it also shows that reading on at the end leaves the text at its
    // end.
    EXPECT_TRUE(DropEof(text));
  }
}

TEST(DropText, NumberLines) {
  struct Row {
    const char* name;
    std::string bytes;
    bool ok;
    int32_t value;
    std::string next;  // the line read after the number
  };
  // Blanks and empty lines before the number are skipped, and what follows it on its line is
  // thrown away, so "-5 rest" gives -5. A bad number still uses up its line: in each failing row
  // the next read gives "next". Running out of text is no failure but gives 0. 2147483648 is one
  // more than an int32_t holds.
  const Row rows[] = {
      {"plain", "60\r\nnext\r\n", true, 60, "next"},
      {"blanks_and_empty_lines_before", "  \r\n\r\n  -5 rest\r\nnext\r\n", true, -5, "next"},
      {"word", "lots\r\nnext\r\n", false, 0, "next"},
      {"beyond_32_bits", "2147483648\r\nnext\r\n", false, 0, "next"},
      {"past_the_end", "\r\n  ", true, 0, ""},
      {"token_over_255", std::string(256, '1') + "\r\nnext\r\n", false, 0, "next"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DropText text = DropTextOf(row.bytes);
    // Starts at a value that no row expects, so the row that ends with 0 proves that the reader
    // really stored it.
    int32_t value = 99;
    EXPECT_EQ(DropReadNumberLine(text, value), row.ok);
    if (row.ok) {
      EXPECT_EQ(value, row.value);
    }
    EXPECT_EQ(Std(DropReadLine(text)), row.next);
  }
}

TEST(DropText, BlanksAfterANumberAreNoFault) {
  struct Row {
    const char* text;
    bool ok;
    int64_t value;
  };
  // Stricter than the number lines above: the whole text has to be the number, with blanks or tabs
  // allowed on both sides. "38400 baud" fails, and so does empty or blank text, where the line
  // reader would answer 0 at the end of a file.
  const Row rows[] = {
      {"38400", true, 38400},    {"38400 ", true, 38400},  {"38400\t \t", true, 38400},
      {"  -12  ", true, -12},    {"38400 baud", false, 0}, {"", false, 0},
      {"   ", false, 0},         {"1234567890123456789012345678901", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    int64_t value = 0;
    EXPECT_EQ(DropNumber(row.text, value), row.ok);
    if (row.ok) {
      EXPECT_EQ(value, row.value);
    }
  }
}

// ---- DOOR.SYS ------------------------------------------------------------------

std::vector<std::string> DoorSysLines() {
  std::vector<std::string> lines(52, "0");
  lines[0] = "COM2:";
  lines[1] = "19200";
  lines[2] = "8";
  lines[5] = "Y";
  lines[9] = "JOHN DOE";
  lines[17] = "600";
  lines[19] = "GR";
  lines[34] = "Ghost Net BBS";
  return lines;
}

TEST(DoorSysRecord, LinesToRecord) {
  struct Row {
    const char* name;
    // Pairs of a line number, counted from 1, and its new text. They are applied after the file is
    // cut to lineCount, so a number must not be greater than that.
    std::vector<std::pair<int, std::string>> changes;
    int lineCount = 52;
    bool comCorrupt = false;
    // 0 means that no number was bad. Otherwise it names the line where reading stopped, and the
    // fields that come from later lines keep their empty values.
    int badNumberLine = 0;
    uint16_t port = 2;
    uint16_t speed = 19200;
    const char* userName = "JOHN DOE";
    // 600 seconds are 10 minutes, and 10 * 1092 = 10920. Unlike the DORINFO sum, no tick is taken
    // off.
    int32_t ticks = 10920;
    const char* bbsName = "Ghost Net BBS";
  };
  std::vector<Row> rows;
  Row r;
  r = {}; r.name = "base"; rows.push_back(r);
  r = {}; r.name = "speed_38400_with_a_blank"; r.changes = {{2, "38400 "}}; r.speed = 38400; rows.push_back(r);
  // A speed that is no number is not reported as a fault: it gives port 0 and speed 0, and the
  // rest of the file is still read. Compare COM0 below, which clears the port but keeps the speed.
  r = {}; r.name = "speed_a_word_no_port"; r.changes = {{2, "fast"}}; r.port = 0; r.speed = 0; rows.push_back(r);
  r = {}; r.name = "speed_31_digits_no_port"; r.changes = {{2, std::string(31, '9')}}; r.port = 0;
  r.speed = 0; rows.push_back(r);
  r = {}; r.name = "com0"; r.changes = {{1, "COM0:"}}; r.port = 0; rows.push_back(r);
  r = {}; r.name = "com_corrupt_stops"; r.changes = {{1, "COMX:"}}; r.comCorrupt = true; r.port = 0;
  r.speed = 0; r.userName = ""; r.ticks = 0; r.bbsName = ""; rows.push_back(r);
  r = {}; r.name = "data_bits_word"; r.changes = {{3, "eight"}}; r.badNumberLine = 3;
  r.userName = ""; r.ticks = 0; r.bbsName = ""; rows.push_back(r);
  r = {}; r.name = "seconds_word"; r.changes = {{18, "lots"}}; r.badNumberLine = 18; r.ticks = 0;
  r.bbsName = ""; rows.push_back(r);
  r = {}; r.name = "file_of_35_lines"; r.lineCount = 35; r.bbsName = "the BBS"; rows.push_back(r);
  // The parser hands control bytes on as they are, so code that shows a name from the record
  // cannot count on their being gone.
  r = {}; r.name = "name_escape_bytes_kept"; r.changes = {{10, "\x1b[2J\x07JOHN"}};
  r.userName = "\x1b[2J\x07JOHN"; rows.push_back(r);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> lines = DoorSysLines();
    lines.resize(row.lineCount);
    for (const auto& [n, text] : row.changes) lines[n - 1] = text;
    DoorSysRecord rec = ParseDoorSys(Lines(lines));
    EXPECT_EQ(rec.comCorrupt, row.comCorrupt);
    EXPECT_EQ(rec.badNumberLine, row.badNumberLine);
    EXPECT_EQ(rec.port, row.port);
    EXPECT_EQ(rec.speed, row.speed);
    EXPECT_EQ(Std(rec.userName), row.userName);
    EXPECT_EQ(rec.ticks, row.ticks);
    EXPECT_EQ(Std(rec.bbsName), row.bbsName);
  }
}

// ---- DORINFO -------------------------------------------------------------------

TEST(DorinfoRecord, LinesToRecord) {
  const std::vector<std::string> base = {"Ghost Net BBS", "HARRY", "SYSOP", "COM1", "38400 BAUD,N,8,1",
                                         "0", "JOHN", "DOE", "Arkham", "1", "100", "30"};
  struct Row {
    const char* name;
    // One changed line for each row, counted from 1; 0 leaves the base as it is.
    int line;
    std::string text;
    bool comCorrupt = false, baudCorrupt = false, minutesBad = false;
    uint16_t port = 1, speed = 38400;
  };
  // The values after the text are comCorrupt, baudCorrupt, minutesBad, port and speed. A bad port
  // leaves both port and speed at 0, while a bad speed comes after the port was read and leaves it
  // at 1. Blanks after a value do no harm, but one before the speed makes it corrupt.
  const Row rows[] = {
      {"base", 0, ""},
      {"port_with_blanks_after", 4, "COM2 ", false, false, false, 2},
      {"port_with_colon", 4, "COM1:", true, false, false, 0, 0},
      {"speed_with_tab_after", 5, "9600\t", false, false, false, 1, 9600},
      {"speed_leading_blank", 5, " 9600", false, true, false, 1, 0},
      {"minutes_word", 12, "lots", false, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> lines = base;
    if (row.line) lines[row.line - 1] = row.text;
    DorinfoRecord rec = ParseDorinfo(Lines(lines));
    EXPECT_EQ(rec.comCorrupt, row.comCorrupt);
    EXPECT_EQ(rec.baudCorrupt, row.baudCorrupt);
    EXPECT_EQ(rec.minutesBad, row.minutesBad);
    EXPECT_EQ(rec.port, row.port);
    EXPECT_EQ(rec.speed, row.speed);
    EXPECT_EQ(Std(rec.bbsName), "Ghost Net BBS");
    if (!row.comCorrupt && !row.baudCorrupt) {
      EXPECT_EQ(Std(rec.firstName) + " " + Std(rec.lastName), "JOHN DOE");
      if (!row.minutesBad) {
        EXPECT_EQ(rec.ticks, 30 * 1092 - 1);
      }
    }
  }
}

// ---- DOOR32.SYS ----------------------------------------------------------------

std::vector<std::string> Door32Lines() {
  // In order: comm type, handle, speed, board, a number no row changes, real name, alias, another
  // such number, minutes, emulation and node.
  return {"2", "5", "38400", "Ghost Net BBS v2", "17", "John Doe", "Reaper", "50", "30", "1", "3"};
}

// The defaults are the record of the unchanged Door32Lines(), so a row sets its lines and what
// then differs.
struct Door32Row {
  const char* name;
  std::vector<std::string> lines;
  bool commCorrupt = false;
  bool minutesCorrupt = false;
  CommType comm = CommType::Telnet;
  int64_t handle = 5;
  int64_t speed = 38400;
  std::string bbsName = "Ghost Net BBS v2";
  std::string userName = "Reaper";
  // 30 * 1092 = 32760, with no tick taken off, where DORINFO gives 32759 for the same 30 minutes.
  int32_t ticks = 30 * 1092;
  int emulation = 1;
  int node = 3;
};

// The line counts from 1 and must lie within the eleven base lines, as nothing here checks it.
std::vector<std::string> With(int line, const std::string& text) {
  std::vector<std::string> lines = Door32Lines();
  lines[line - 1] = text;
  return lines;
}

std::vector<Door32Row> Door32Rows() {
  std::vector<Door32Row> rows;
  Door32Row r;
  r = {}; r.name = "base"; r.lines = Door32Lines(); rows.push_back(r);
  r = {}; r.name = "lf_only_and_padded_numbers"; r.lines = Door32Lines();
  for (int n : {0, 1, 2, 8, 9, 10}) r.lines[n] += "  ";
  rows.push_back(r);
  r = {}; r.name = "comm_local"; r.lines = With(1, "0"); r.comm = CommType::Local; rows.push_back(r);
  r = {}; r.name = "comm_serial"; r.lines = With(1, "1"); r.comm = CommType::Serial; rows.push_back(r);
  // Unlike in DOOR.SYS, a corrupt first line does not stop the parser: the row keeps the base's
  // values for handle, names, ticks and node, and the test checks them.
  r = {}; r.name = "comm_3_corrupt"; r.lines = With(1, "3"); r.commCorrupt = true;
  r.comm = CommType::Local; rows.push_back(r);
  r = {}; r.name = "comm_word_corrupt"; r.lines = With(1, "telnet"); r.commCorrupt = true;
  r.comm = CommType::Local; rows.push_back(r);
  r = {}; r.name = "handle_minus_1"; r.lines = With(2, "-1"); r.handle = -1; rows.push_back(r);
  // A handle that cannot be read becomes -1, the same as no handle, and not 0, which is a valid
  // descriptor number.
  r = {}; r.name = "handle_word"; r.lines = With(2, "socket"); r.handle = -1; rows.push_back(r);
  r = {}; r.name = "speed_word"; r.lines = With(3, "fast"); r.speed = 0; rows.push_back(r);
  r = {}; r.name = "alias_empty_real_name"; r.lines = With(7, ""); r.userName = "John Doe"; rows.push_back(r);
  r = {}; r.name = "alias_blank_real_name"; r.lines = With(7, "   "); r.userName = "John Doe"; rows.push_back(r);
  r = {}; r.name = "alias_escape_bytes_kept"; r.lines = With(7, "\x1b]0;pwn\x07\x1b[2J");
  r.userName = "\x1b]0;pwn\x07\x1b[2J"; rows.push_back(r);
  r = {}; r.name = "alias_300_characters"; r.lines = With(7, std::string(300, 'Z'));
  r.userName = std::string(255, 'Z'); rows.push_back(r);
  r = {}; r.name = "bbs_name_300_characters"; r.lines = With(4, std::string(300, 'B'));
  r.bbsName = std::string(255, 'B'); rows.push_back(r);
  r = {}; r.name = "minutes_0"; r.lines = With(9, "0"); r.ticks = 0; rows.push_back(r);
  // A negative time is passed on as -5460 ticks and is neither corrupt nor raised to 0.
  r = {}; r.name = "minutes_negative"; r.lines = With(9, "-5"); r.ticks = -5 * 1092; rows.push_back(r);
  r = {}; r.name = "minutes_32699"; r.lines = With(9, "32699"); r.ticks = 32699 * 1092; rows.push_back(r);
  // 99999999 * 1092 is about 109 thousand million, far beyond 32 bits, so the ticks stop at
  // INT32_MAX and do not wrap.
  r = {}; r.name = "minutes_99999999_clamped"; r.lines = With(9, "99999999"); r.ticks = INT32_MAX;
  rows.push_back(r);
  r = {}; r.name = "minutes_word"; r.lines = With(9, "lots"); r.minutesCorrupt = true; r.ticks = 0;
  rows.push_back(r);
  r = {}; r.name = "emulation_avatar"; r.lines = With(10, "2"); r.emulation = 2; rows.push_back(r);
  r = {}; r.name = "emulation_rip"; r.lines = With(10, "3"); r.emulation = 3; rows.push_back(r);
  r = {}; r.name = "emulation_word_asks"; r.lines = With(10, "ansi"); r.emulation = 0; rows.push_back(r);
  r = {}; r.name = "node_word"; r.lines = With(11, "one"); r.node = 0; rows.push_back(r);
  // 70000 does not fit in 16 bits. The node becomes 0 and not the 4464 that a plain cut would
  // leave.
  r = {}; r.name = "node_too_large"; r.lines = With(11, "70000"); r.node = 0; rows.push_back(r);
  // The file ending before each line in turn: lines past the end read as
  // empty text and numbers as 0.
  for (int missing = 1; missing <= 11; ++missing) {
    static std::vector<std::string> names;
    names.push_back("ends_before_line_" + std::to_string(missing));
    r = {};
    r.name = names.back().c_str();
    r.lines = Door32Lines();
    // Keeps the lines before the missing one, so with missing = 1 the file is empty.
    r.lines.resize(missing - 1);
    if (missing <= 1) r.comm = CommType::Local;
    if (missing <= 2) r.handle = -1;
    if (missing <= 3) r.speed = 0;
    if (missing <= 4) r.bbsName = "";
    if (missing <= 6) r.userName = "";
    else if (missing <= 7) r.userName = "John Doe";
    if (missing <= 9) r.ticks = 0;
    if (missing <= 10) r.emulation = 0;
    // The node is on the last line, so it is missing in all eleven files.
    r.node = 0;
    rows.push_back(r);
  }
  return rows;
}

TEST(Door32Record, LinesToRecord) {
  for (const Door32Row& row : Door32Rows()) {
    for (const char* end : {"\r\n", "\n"}) {
      // end[1] is '\n' for the two-character end and the closing zero for the single one, which
      // tells the two runs apart.
      SCOPED_TRACE(std::string(row.name) + (end[1] ? " crlf" : " lf"));
      Door32Record rec = ParseDoor32(Lines(row.lines, end));
      EXPECT_EQ(rec.commCorrupt, row.commCorrupt);
      EXPECT_EQ(rec.minutesCorrupt, row.minutesCorrupt);
      // The comm type means nothing once it is flagged corrupt, so its value is left open there.
      if (!row.commCorrupt) {
        EXPECT_EQ(rec.comm, row.comm);
      }
      EXPECT_EQ(rec.handle, row.handle);
      EXPECT_EQ(rec.speed, row.speed);
      EXPECT_EQ(Std(rec.bbsName), row.bbsName);
      EXPECT_EQ(Std(rec.userName), row.userName);
      EXPECT_EQ(rec.ticks, row.ticks);
      EXPECT_EQ(rec.emulation, row.emulation);
      EXPECT_EQ(rec.node, row.node);
    }
  }
}

// Each line taken out in turn (the rest moves up): nothing is read outside
// the file, and the record stays within its ranges.
TEST(Door32Record, EachLineTakenOutInTurn) {
  // The lines after the gap each land in the wrong field, so exact values are not compared, just
  // that emulation fits a byte, node 16 bits and the name 255 characters.
  for (size_t out = 0; out < Door32Lines().size(); ++out) {
    SCOPED_TRACE(out + 1);
    std::vector<std::string> lines = Door32Lines();
    lines.erase(lines.begin() + static_cast<long>(out));
    Door32Record rec = ParseDoor32(Lines(lines));
    EXPECT_GE(rec.emulation, 0);
    EXPECT_LE(rec.emulation, 255);
    EXPECT_GE(rec.node, 0);
    EXPECT_LE(rec.node, 65535);
    EXPECT_LE(rec.userName.length, 255);
  }
  // Line 1 out: the handle 5 is read as the comm type, which is corrupt.
  std::vector<std::string> lines = Door32Lines();
  lines.erase(lines.begin());
  EXPECT_TRUE(ParseDoor32(Lines(lines)).commCorrupt);
}

// ---- where a DOOR32.SYS caller's line is ----------------------------------------

TEST(Door32Line, ChoiceOfTheCallersLine) {
  struct Row {
    const char* name;
    CommType comm;
    int64_t handle;
    HandleKind handleKind;
    // -1 means that the command line gave no handle, and overrideKind is then Closed.
    int overrideHandle;
    HandleKind overrideKind;
    // True when COM1 already has a binding. It is kept, with rebind false, unless the command line
    // also gives a handle.
    bool comGiven;
    uint16_t port;
    bool rebind;
    const char* binding;
    bool socket;
  };
  using K = HandleKind;
  // A telnet handle is used when it is an open socket, 0 included; otherwise the line falls back
  // to stdio. A handle from the command line beats both the file's handle and a given binding, and
  // it is judged by its own kind: a socket gives "fd:9,telnet", a terminal plain "fd:9" and a
  // closed one stdio.
  const Row rows[] = {
      {"telnet_open_socket", CommType::Telnet, 5, K::Socket, -1, K::Closed, false, 1, true, "fd:5,telnet", true},
      {"telnet_minus_1_stdio", CommType::Telnet, -1, K::Closed, -1, K::Closed, false, 1, true, "stdio", true},
      {"telnet_0_not_a_socket", CommType::Telnet, 0, K::Terminal, -1, K::Closed, false, 1, true, "stdio", true},
      {"telnet_0_a_socket", CommType::Telnet, 0, K::Socket, -1, K::Closed, false, 1, true, "fd:0,telnet", true},
      {"telnet_regular_file", CommType::Telnet, 7, K::Other, -1, K::Closed, false, 1, true, "stdio", true},
      {"telnet_stale_number", CommType::Telnet, 77, K::Closed, -1, K::Closed, false, 1, true, "stdio", true},
      {"serial_terminal", CommType::Serial, 4, K::Terminal, -1, K::Closed, false, 1, true, "fd:4", false},
      {"serial_not_a_terminal", CommType::Serial, 4, K::Socket, -1, K::Closed, false, 1, true, "", false},
      {"local", CommType::Local, -1, K::Closed, -1, K::Closed, false, 0, false, "", false},
      {"local_handle_ignored", CommType::Local, 5, K::Socket, -1, K::Closed, false, 0, false, "", false},
      {"given_binding_wins", CommType::Telnet, 5, K::Socket, -1, K::Closed, true, 1, false, "", true},
      {"given_binding_local", CommType::Local, -1, K::Closed, -1, K::Closed, true, 1, false, "", true},
      {"given_binding_serial", CommType::Serial, 4, K::Terminal, -1, K::Closed, true, 1, false, "", false},
      {"command_line_socket_wins", CommType::Telnet, 5, K::Socket, 9, K::Socket, true, 1, true, "fd:9,telnet", true},
      {"command_line_on_local", CommType::Local, -1, K::Closed, 9, K::Socket, false, 1, true, "fd:9,telnet", true},
      {"command_line_terminal", CommType::Telnet, 5, K::Socket, 9, K::Terminal, false, 1, true, "fd:9", false},
      {"command_line_closed_stdio", CommType::Telnet, 5, K::Socket, 9, K::Closed, false, 1, true, "stdio", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Door32Record rec;
    rec.comm = row.comm;
    rec.handle = row.handle;
    // The last argument is left out here. The row local_handle_ignored expects no line for a
    // socket at 5, while the next test expects one for the same input with false, so the default
    // has to act as a terminal on standard input.
    CallerLineChoice c = ChooseDoor32Line(rec, row.handleKind, row.overrideHandle, row.overrideKind, row.comGiven);
    EXPECT_EQ(c.port, row.port);
    EXPECT_EQ(c.rebind, row.rebind);
    EXPECT_EQ(c.binding, row.binding);
    EXPECT_EQ(c.socket, row.socket);
    // Each choice must explain itself, but the wording is left free.
    EXPECT_FALSE(c.reason.empty());
  }
}

// WWIV on Linux writes comm type 0 in socket mode, with the caller's
// connected socket on line 2: with nothing else naming the line and no
// terminal on standard input, that socket is the caller's telnet line.
TEST(Door32Line, CommType0WithAConnectedSocketAsWwivWritesIt) {
  struct Row {
    const char* name;
    int64_t handle;
    HandleKind handleKind;
    int overrideHandle;
    bool comGiven;
    bool stdinTerminal;
    uint16_t port;
    const char* binding;
  };
  using K = HandleKind;
  // Sockets at 0 and 2 are turned down here, although the telnet type above accepts one at 0:
  // those are the numbers of standard input and standard error. The second row differs from the
  // first just in the terminal on standard input, and that alone makes the call local.
  const Row rows[] = {
      {"a socket, no terminal on stdin", 5, K::Socket, -1, false, false, 1, "fd:5,telnet"},
      {"a socket, a terminal on stdin: local", 5, K::Socket, -1, false, true, 0, ""},
      {"a socket at 2 is no caller's line", 2, K::Socket, -1, false, false, 0, ""},
      {"a socket at 0 is no caller's line", 0, K::Socket, -1, false, false, 0, ""},
      {"a file, not a socket", 5, K::Other, -1, false, false, 0, ""},
      {"a terminal handle", 5, K::Terminal, -1, false, false, 0, ""},
      {"a handle not open", 5, K::Closed, -1, false, false, 0, ""},
      {"-1", -1, K::Closed, -1, false, false, 0, ""},
      {"-H wins", 5, K::Socket, 9, false, false, 1, "fd:9,telnet"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Door32Record rec;
    rec.comm = CommType::Local;
    rec.handle = row.handle;
    // The rows give no kind for the override: a handle of 0 or more is taken as a socket, and -1
    // as none.
    CallerLineChoice c = ChooseDoor32Line(rec, row.handleKind, row.overrideHandle,
                                          row.overrideHandle >= 0 ? K::Socket : K::Closed, row.comGiven,
                                          row.stdinTerminal);
    EXPECT_EQ(c.port, row.port);
    // Where a line is chosen in these rows it is a telnet socket that has to be bound anew, so
    // rebind and socket both follow from the port.
    EXPECT_EQ(c.rebind, row.port != 0);
    EXPECT_EQ(c.binding, row.binding);
    EXPECT_EQ(c.socket, row.port != 0);
  }
  // -L, or COM1 bound by the sysop: that binding stays.
  Door32Record rec;
  rec.comm = CommType::Local;
  rec.handle = 5;
  // The same socket without a terminal that got "fd:5,telnet" in the first row; the given binding
  // alone now keeps it from being bound.
  CallerLineChoice given = ChooseDoor32Line(rec, K::Socket, -1, K::Closed, true, false);
  EXPECT_EQ(given.port, 1);
  EXPECT_FALSE(given.rebind);
}

}  // namespace
