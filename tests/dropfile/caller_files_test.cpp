// CHAIN.TXT, DOORFILE.SR, CALLINFO.BBS and SFDOORS.DAT read into their one
// record: each file good, odd (LF line ends, numbers with blanks, lines
// missing at the end) and broken, as one table over the four kinds.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dropfile/records.h"

namespace {

// Feeds each parser the bytes of a changed good file and compares the whole record it returns,
// with no port, screen or clock involved. KindOf holds a good file and its record for each kind.
// Rows describes each test as line changes, a cut and a line end, plus a function that turns the
// good record into the expected one. LinesToRecord does both halves on copies, so the shared good
// file and record stay as they are from row to row.
struct Kind {
  const char* name;
  CallerFileRecord (*parse)(std::string_view);
  std::vector<std::string> lines;  // a good file
  CallerFileRecord read;           // what it reads as
};

// The fields not set here keep the record's defaults, so a good file has no fault, a known time
// and no graphics question. Port 2 and vouched ANSI hold for all four base files.
CallerFileRecord Good(uint16_t linkSpeed, uint16_t portSpeed, const char* user, const char* bbs,
                      int32_t ticks, int node) {
  CallerFileRecord r;
  r.port = 2;
  r.linkSpeed = linkSpeed;
  r.portSpeed = portSpeed;
  r.userName = PS(user);
  r.bbsName = PS(bbs);
  r.ticks = ticks;
  r.ansiVouched = true;
  r.node = node;
  return r;
}

// Line numbers count from 1, so {22, "2"} lands at index 21. Nothing checks the range: a number
// must lie between 1 and count.
std::vector<std::string> Filled(int count, const std::map<int, std::string>& lines) {
  std::vector<std::string> all(static_cast<size_t>(count), "0");
  for (const auto& [n, text] : lines) all[static_cast<size_t>(n - 1)] = text;
  return all;
}

// These values index KindOf's table as well as PortLine, TimeLine and SpeedLines, so all four must
// keep the same order.
enum { Chain, Doorfile, Callinfo, Sfdoors };

const Kind& KindOf(int kind) {
  static const Kind kinds[] = {
      {"CHAIN.TXT", ParseChainTxt,
       Filled(31, {{2, "Reaper"}, {3, "John Doe"}, {14, "1"}, {16, "3600"}, {21, "38400"}, {22, "2"},
                   {23, "Ghost Net BBS"}}),
       Good(38400, 38400, "Reaper", "Ghost Net BBS", 65520, 0)},
      {"DOORFILE.SR", ParseDoorfileSr, {"Reaper", "1", "1", "24", "38400", "2", "30", "John Doe"},
       Good(38400, 38400, "Reaper", "", 30 * 1092, 0)},
      {"CALLINFO.BBS", ParseCallinfoBbs,
       Filled(36, {{1, "REAPER"}, {2, "3"}, {5, "30"}, {6, "COLOR"}, {7, "SECRET"}, {29, "COM2"}, {31, "38400"},
                   {35, "3"}}),
       Good(9600, 38400, "REAPER", "", 30 * 1092, 3)},
      {"SFDOORS.DAT", ParseSfdoorsDat,
       Filled(32, {{1, "17"}, {2, "John Doe"}, {3, "SECRET"}, {4, "John"}, {5, "38400"}, {6, "2"}, {7, "30"},
                   {10, "TRUE"}, {24, "3"}}),
       Good(38400, 38400, "John Doe", "", 30 * 1092, 3)},
  };
  return kinds[kind];
}

// The line each kind names its port on, its time-left line and its speed
// lines (CALLINFO.BBS: the code and the port's speed).
const int PortLine[] = {22, 6, 29, 6};
const int TimeLine[] = {16, 7, 5, 7};
const std::vector<int> SpeedLines[] = {{21}, {5}, {2, 31}, {5}};

CallerFileRecord Faulted(CallerFileRecord r, CallerFileFault fault, int line) {
  r.fault = fault;
  r.faultLine = line;
  r.port = 0;
  r.linkSpeed = r.portSpeed = 0;
  r.ticks = 0;
  return r;
}

// A local caller loses the port and both speeds, while the time, the names and the node stay as
// read.
CallerFileRecord Local(CallerFileRecord r) {
  r.port = 0;
  r.linkSpeed = r.portSpeed = 0;
  return r;
}

struct Row {
  int kind;
  std::string name;
  std::map<int, std::string> changes;  // lines replaced by number
  // The default 0 keeps the whole file, which is why an empty one needs -1.
  int count;                           // > 0: the file has only these lines; -1: none
  const char* end;
  // Left null when the change must make no difference and the good record is expected as it is.
  std::function<void(CallerFileRecord&)> expect;  // from the good record

  // The defaults let a row give just its kind and name, which then means the good file with CR LF
  // line ends.
  Row(int k, std::string n, std::map<int, std::string> c = {}, int lines = 0, const char* e = "\r\n",
      std::function<void(CallerFileRecord&)> x = nullptr)
      : kind(k), name(std::move(n)), changes(std::move(c)), count(lines), end(e), expect(std::move(x)) {}
};

// Compares field by field, so a failure names the field that differs. A field added to the record
// has to be added here too.
void ExpectSame(const CallerFileRecord& got, const CallerFileRecord& want) {
  EXPECT_EQ(got.fault, want.fault);
  EXPECT_EQ(got.faultLine, want.faultLine);
  EXPECT_EQ(got.port, want.port);
  EXPECT_EQ(got.linkSpeed, want.linkSpeed);
  EXPECT_EQ(got.portSpeed, want.portSpeed);
  EXPECT_EQ(Std(got.userName), Std(want.userName));
  EXPECT_EQ(Std(got.bbsName), Std(want.bbsName));
  EXPECT_EQ(got.ticks, want.ticks);
  EXPECT_EQ(got.timeUnknown, want.timeUnknown);
  EXPECT_EQ(got.ansiVouched, want.ansiVouched);
  EXPECT_EQ(got.graphicsAsked, want.graphicsAsked);
  EXPECT_EQ(got.node, want.node);
}

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (int k : {Chain, Doorfile, Callinfo, Sfdoors}) {
    // The functions in the rows run long after this loop has ended, so they capture these numbers
    // by value.
    const int port = PortLine[k], time = TimeLine[k];
    rows.push_back({k, "good"});
    rows.push_back({k, "lf_only", {}, 0, "\n"});
    rows.push_back({k, "cr_only", {}, 0, "\r"});
    // Blanks go before and after each number of the port, time and speed lines. For CALLINFO.BBS
    // the port line is a name, so it becomes "  COM2 \t" and must still give port 2.
    std::map<int, std::string> padded;
    std::vector<int> numbers = SpeedLines[k];
    numbers.push_back(port);
    numbers.push_back(time);
    for (int n : numbers) padded[n] = "  " + KindOf(k).lines[static_cast<size_t>(n - 1)] + " \t";
    rows.push_back({k, "numbers_with_blanks", padded, 0, "\n"});
    // Port 0 makes the caller local even though the speed line still says 38400.
    rows.push_back({k, "port_0_is_local", {{port, "0"}}, 0, "\r\n", [](CallerFileRecord& r) { r = Local(r); }});
    // All four kinds take the name form too, in either case and with a colon: com2: reads as port
    // 2, like the plain number.
    rows.push_back({k, "port_as_com_name", {{port, "com2:"}}});
    for (const char* bad : {"two", "-1", "70000", "COM", "COMX", ""})
      rows.push_back({k, std::string("port_corrupt_") + bad, {{port, bad}}, 0, "\r\n",
                      [port](CallerFileRecord& r) { r = Faulted(r, CallerFileFault::ComPort, port); }});
    // A bad time line voids the whole connection: the port and the speeds are cleared although
    // their own lines were good.
    rows.push_back({k, "time_a_word", {{time, "lots"}}, 0, "\r\n",
                    [time](CallerFileRecord& r) { r = Faulted(r, CallerFileFault::TimeLeft, time); }});
    // Lines past the end read empty: the names before the port line stay.
    rows.push_back({k, "file_ends_before_the_port_line", {}, port - 1, "\r\n", [k, port](CallerFileRecord& r) {
                      r = Faulted(r, CallerFileFault::ComPort, port);
                      // The node and the BBS name come after the port line in the kinds that have
                      // them, CALLINFO.BBS with 35 after 29 for example, so both are lost.
                      r.node = 0;
                      r.bbsName = PS("");
                      // Only SFDOORS.DAT has its ANSI line, 10, behind its port line, 6. The other
                      // three have read theirs before the file ends.
                      if (k == Sfdoors) r.ansiVouched = false;
                    }});
    rows.push_back({k, "empty_file", {}, -1, "\r\n", [k, port](CallerFileRecord& r) {
                      // Starts from a blank record, since no line of the good file is left to keep
                      // a name from.
                      r = Faulted(CallerFileRecord{}, CallerFileFault::ComPort, port);
                      r.graphicsAsked = k == Doorfile;
                    }});
    // With the speed, time and port lines all wrong at once, the port is the fault reported.
    std::map<int, std::string> allWrong;
    for (int n = 1; n <= static_cast<int>(KindOf(k).lines.size()); ++n) allWrong[n] = "?\x1b[2J";
    rows.push_back({k, "every_line_wrong", allWrong, 0, "\r\n", [k, port](CallerFileRecord& r) {
                      r = Faulted(CallerFileRecord{}, CallerFileFault::ComPort, port);
                      // A name is any text, so it is stored with its escape bytes and raises no
                      // fault.
                      r.userName = PS("?\x1b[2J");
                      if (k == Chain) r.bbsName = PS("?\x1b[2J");
                      r.graphicsAsked = k == Doorfile;
                    }});
  }
  // CHAIN.TXT
  rows.push_back({Chain, "speed_kb_is_local_whatever_the_port", {{21, "KB"}, {22, "junk"}}, 0, "\n",
                  [](CallerFileRecord& r) { r = Local(r); }});
  // KB is matched in either case and with a trailing blank.
  rows.push_back({Chain, "speed_kb_lower_case", {{21, "kb "}}, 0, "\n", [](CallerFileRecord& r) { r = Local(r); }});
  rows.push_back({Chain, "speed_0_is_local", {{21, "0"}}, 0, "\n", [](CallerFileRecord& r) { r = Local(r); }});
  rows.push_back({Chain, "speed_2400", {{21, "2400"}}, 0, "\n",
                  [](CallerFileRecord& r) { r.linkSpeed = r.portSpeed = 2400; }});
  // The speeds are 16-bit fields, so 115200 is held at 65535 instead of wrapping to 49664.
  rows.push_back({Chain, "speed_115200_is_the_fastest", {{21, "115200"}}, 0, "\n",
                  [](CallerFileRecord& r) { r.linkSpeed = r.portSpeed = 65535; }});
  rows.push_back({Chain, "speed_a_word", {{21, "fast"}}, 0, "\n",
                  [](CallerFileRecord& r) { r = Faulted(r, CallerFileFault::BaudRate, 21); }});
  // The layout one line earlier (speed 20, port 21, BBS name 22), taken
  // only where line 22 holds no port.
  rows.push_back({Chain, "one_line_earlier", {{20, "38400"}, {21, "2"}, {22, "Ghost Net BBS"}, {23, "The Sysop"}}});
  rows.push_back({Chain, "one_line_earlier_local", {{20, "kb"}, {21, "0"}, {22, "Ghost Net BBS"}, {23, "The Sysop"}},
                  0, "\n", [](CallerFileRecord& r) { r = Local(r); }});
  rows.push_back({Chain, "one_line_earlier_but_line_21_no_port", {{20, "38400"}, {21, "two"}, {22, "Ghost Net BBS"}},
                  0, "\n", [](CallerFileRecord& r) { r = Faulted(r, CallerFileFault::ComPort, 22); }});
  rows.push_back({Chain, "line_22_no_port_line_21_a_speed", {{20, "0"}, {22, "two"}}, 0, "\n",
                  [](CallerFileRecord& r) { r = Faulted(r, CallerFileFault::ComPort, 22); }});
  rows.push_back({Chain, "line_22_a_port_wins", {{20, "2400"}, {21, "38400"}, {22, "2"}}});
  // The fraction is dropped: 3600 seconds at 18.2 ticks give 65520, while 3600.75 would give about
  // 65534.
  rows.push_back({Chain, "seconds_with_a_fraction", {{16, "  3600.75"}}});
  rows.push_back({Chain, "seconds_two_points", {{16, "3600.7.5"}}, 0, "\r\n",
                  [](CallerFileRecord& r) { r = Faulted(r, CallerFileFault::TimeLeft, 16); }});
  // A point needs digits after it; without them the line is no number.
  rows.push_back({Chain, "seconds_point_only", {{16, "3600."}}, 0, "\r\n",
                  [](CallerFileRecord& r) { r = Faulted(r, CallerFileFault::TimeLeft, 16); }});
  rows.push_back({Chain, "no_ansi", {{14, "0"}}, 0, "\n", [](CallerFileRecord& r) { r.ansiVouched = false; }});
  rows.push_back({Chain, "blank_handle_real_name", {{2, "  "}}, 0, "\n",
                  [](CallerFileRecord& r) { r.userName = PS("John Doe"); }});
  rows.push_back({Chain, "ends_before_the_bbs_name", {}, 22, "\n", [](CallerFileRecord& r) { r.bbsName = PS(""); }});
  // DOORFILE.SR
  for (const char* ansi : {"0", "-1", "yes"})
    rows.push_back({Doorfile, std::string("ansi_") + ansi + "_asks", {{2, ansi}}, 0, "\r\n",
                    [](CallerFileRecord& r) { r.ansiVouched = false; }});
  // The graphics flag has a sense opposite to ansiVouched: true means that the caller must be
  // asked.
  for (const char* graphics : {"0", "-1"})
    rows.push_back({Doorfile, std::string("graphics_") + graphics + "_asks", {{3, graphics}}, 0, "\r\n",
                    [](CallerFileRecord& r) { r.graphicsAsked = true; }});
  // Unknown time counts as 120 minutes, 131040 ticks, and is flagged so that it can be told from a
  // real 120.
  rows.push_back({Doorfile, "minutes_unknown", {{7, "-1"}}, 0, "\r\n", [](CallerFileRecord& r) {
                    r.timeUnknown = true;
                    r.ticks = 120 * 1092;
                  }});
  // Only -1 means unknown. Other negative minutes are converted as they stand: -5 gives -5460
  // ticks.
  rows.push_back({Doorfile, "minutes_negative", {{7, "-5"}}, 0, "\r\n",
                  [](CallerFileRecord& r) { r.ticks = -5 * 1092; }});
  rows.push_back({Doorfile, "speed_0_is_local", {{5, "0"}}, 0, "\r\n", [](CallerFileRecord& r) { r = Local(r); }});
  // Speed 0 means local, but a number below it is a fault.
  rows.push_back({Doorfile, "speed_negative", {{5, "-300"}}, 0, "\r\n",
                  [](CallerFileRecord& r) { r = Faulted(r, CallerFileFault::BaudRate, 5); }});
  rows.push_back({Doorfile, "blank_name_real_name", {{1, ""}}, 0, "\r\n",
                  [](CallerFileRecord& r) { r.userName = PS("John Doe"); }});
  // A missing time line gives 0 ticks and no fault, unlike a line that holds a word.
  rows.push_back({Doorfile, "ends_after_the_port", {}, 6, "\n", [](CallerFileRecord& r) { r.ticks = 0; }});
  // CALLINFO.BBS
  rows.push_back({Callinfo, "code_5_is_local_whatever_the_port", {{2, "5"}, {29, "junk"}}, 0, "\r\n",
                  [](CallerFileRecord& r) { r = Local(r); }});
  // Codes 3 and 5 are left out: the good file uses 3, and 5 means local. Each code changes the
  // link speed alone, and the port stays at 38400.
  const std::pair<const char*, uint16_t> codes[] = {{"0", 2400}, {"1", 300}, {"2", 1200}, {"4", 19200}};
  for (const auto& [code, speed] : codes)
    rows.push_back({Callinfo, std::string("code_") + code, {{2, code}}, 0, "\r\n",
                    [speed = speed](CallerFileRecord& r) { r.linkSpeed = speed; }});
  // With no known code the link is taken to run at the port's speed, 38400.
  rows.push_back({Callinfo, "code_unknown_takes_the_port_speed", {{2, "7"}}, 0, "\r\n",
                  [](CallerFileRecord& r) { r.linkSpeed = 38400; }});
  // When neither line gives a speed, the fault names the code's line, 2, not the port speed's
  // line, 31.
  rows.push_back({Callinfo, "code_and_port_speed_unknown", {{2, "7"}, {31, "fast"}}, 0, "\r\n",
                  [](CallerFileRecord& r) { r = Faulted(r, CallerFileFault::BaudRate, 2); }});
  rows.push_back({Callinfo, "no_port_speed_takes_the_code", {}, 30, "\r\n", [](CallerFileRecord& r) {
                    r.portSpeed = 9600;
                    r.node = 0;
                  }});
  rows.push_back({Callinfo, "mono_asks", {{6, "MONO"}}, 0, "\r\n", [](CallerFileRecord& r) { r.ansiVouched = false; }});
  rows.push_back({Callinfo, "color_any_case", {{6, " Color "}}});
  // The node is optional: a word there reads as 0, none, and is no fault.
  rows.push_back({Callinfo, "node_a_word", {{35, "three"}}, 0, "\r\n", [](CallerFileRecord& r) { r.node = 0; }});
  // SFDOORS.DAT
  rows.push_back({Sfdoors, "speed_0_is_local_whatever_the_port", {{5, "0"}, {6, "junk"}}, 0, "\n",
                  [](CallerFileRecord& r) { r = Local(r); }});
  rows.push_back({Sfdoors, "speed_a_word", {{5, "fast"}}, 0, "\n",
                  [](CallerFileRecord& r) { r = Faulted(r, CallerFileFault::BaudRate, 5); }});
  rows.push_back({Sfdoors, "false_asks", {{10, "FALSE"}}, 0, "\n", [](CallerFileRecord& r) { r.ansiVouched = false; }});
  rows.push_back({Sfdoors, "blank_full_name_first_name", {{2, ""}}, 0, "\n",
                  [](CallerFileRecord& r) { r.userName = PS("John"); }});
  rows.push_back({Sfdoors, "node_0_none", {{24, "0"}}, 0, "\n", [](CallerFileRecord& r) { r.node = 0; }});
  rows.push_back({Sfdoors, "ends_before_the_node", {}, 23, "\n", [](CallerFileRecord& r) { r.node = 0; }});
  return rows;
}

TEST(CallerFileRecord, LinesToRecord) {
  for (const Row& row : Rows()) {
    const Kind& kind = KindOf(row.kind);
    SCOPED_TRACE(std::string(kind.name) + " " + row.name);
    std::vector<std::string> lines = kind.lines;
    // The changes go in before the cut, while each line number still has its place in the list.
    for (const auto& [n, text] : row.changes) lines[static_cast<size_t>(n - 1)] = text;
    if (row.count != 0) lines.resize(row.count < 0 ? 0 : static_cast<size_t>(row.count));
    std::string bytes;
    // The last line gets its line end too, so these files differ in how their lines end but never
    // lack the final one.
    for (const std::string& l : lines) bytes += l + row.end;
    CallerFileRecord want = kind.read;
    if (row.expect) row.expect(want);
    ExpectSame(kind.parse(bytes), want);
  }
}

}  // namespace
