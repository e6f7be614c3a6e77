// The DOOR32.SYS reader in the test's own process, run through its kind's
// row as start-up runs it: the caller's context from the file, a socket
// handle handed to COM1, the hand-over allowed only to a kind that names its
// own line; death tests only where the exit is the point.
#include <poll.h>
#include <sys/socket.h>

#include <cstring>

#include "tests/dropfile/dropfile_fixture.h"

namespace {

using droptest::Lines;

// Gives a local caller's file, and the tests change single lines of it to reach the other comm
// types, emulations and faults. Each run goes through StartAsDoor and then ReadDropFile, with the
// answers to its questions pushed in between. The socket tests hand one end of a pair to the door
// and read the other end as the caller. The context, the port and the line bindings outlive a run,
// so tests that open a port close it and unbind the lines before closing the descriptors.
std::vector<std::string> BaseDoor32() {
  return {"0", "-1", "38400", "Ghost Net BBS", "17", "John Doe", "Reaper", "50", "30", "1", "3"};
}

// The defaults are what the unchanged base file gives, so a case states only what its changes
// alter.
struct Door32Case {
  const char* name;
  Lines changes;
  const char* userName = "Reaper";
  const char* bbsName = "Ghost Net BBS";
  int32_t ticks = 30 * 1092;
  bool ansiCursor = true;
  int questions = 0;  // answered Y at the local keyboard
};

class Door32Test : public droptest::DropFileTest {};

TEST_F(Door32Test, LocalCallerFromTheLines) {
  std::vector<Door32Case> cases;
  Door32Case c;
  c = {}; c.name = "ansi_no_question"; cases.push_back(c);
  // Emulation 2 is accepted without a question and leaves ansiCursor off. It is the one case here
  // that ends without it.
  c = {}; c.name = "avatar"; c.changes = {{10, "2"}}; c.ansiCursor = false; cases.push_back(c);
  // With 0 the file vouches for nothing, and it is the Y at the keyboard that turns ansiCursor on.
  c = {}; c.name = "ascii_asks"; c.changes = {{10, "0"}}; c.questions = 1; cases.push_back(c);
  c = {}; c.name = "rip_asks"; c.changes = {{10, "3"}}; c.questions = 1; cases.push_back(c);
  c = {}; c.name = "empty_alias_real_name"; c.changes = {{7, ""}}; c.userName = "John Doe"; cases.push_back(c);
  c = {}; c.name = "empty_bbs_name"; c.changes = {{4, ""}}; c.bbsName = "the BBS"; cases.push_back(c);
  // The trailing blank is no fault: 2 minutes give 2184 ticks.
  c = {}; c.name = "minutes_padded"; c.changes = {{9, "2 "}}; c.ticks = 2 * 1092; cases.push_back(c);
  for (const Door32Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string path = droptest::WriteDropFile(
        "DOOR32.SYS", droptest::Join(droptest::Apply(BaseDoor32(), k.changes), "\r\n"));
    droptest::StartAsDoor(path, ctx);
    // One key more than any case needs, so an unexpected question is counted and does not leave
    // the reader waiting.
    TestPushKeys({'y', 'Y'});
    int ticked = droptest::RunTicking([&] { ReadDropFile(ctx, *DropFileKindFor(path)); });
    EXPECT_FALSE(portOpen.load()) << "a local caller needs no port";
    EXPECT_EQ(Std(ctx.userName), k.userName);
    EXPECT_EQ(Std(ctx.bbsName), k.bbsName);
    EXPECT_EQ(ctx.ansiCursor, k.ansiCursor);
    EXPECT_FALSE(ctx.slowLink);
    EXPECT_LE(TimeLeftTicks.load(), k.ticks);
    // The time may fall by the ticks that passed during the read, but by no more.
    EXPECT_GE(static_cast<int64_t>(TimeLeftTicks.load()), static_cast<int64_t>(k.ticks) - ticked);
    int keysLeft = 0;
    while (KeyPressed()) {
      ReadKey();
      ++keysLeft;
    }
    EXPECT_EQ(2 - keysLeft, k.questions);
  }
}

// Comm type 2 with a connected socket: COM1 becomes that socket, telnet
// spoken, and the probe reaches the caller through it.
TEST_F(Door32Test, SocketHandleBecomesTheCallersLine) {
  // The door gets pair[0] by its number in the file; pair[1] is the caller's end.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  std::string path = droptest::WriteDropFile(
      "DOOR32.SYS", droptest::Join(droptest::Apply(BaseDoor32(), {{1, "2"}, {2, std::to_string(pair[0])},
                                                                  {3, "2400"}, {10, "0"}}),
                                   "\r\n"));
  droptest::StartAsDoor(path, ctx);
  TestPushKeys({'Y'});
  droptest::RunTicking([&] { ReadDropFile(ctx, *DropFileKindFor(path)); });
  EXPECT_TRUE(portOpen.load());
  EXPECT_FALSE(ctx.slowLink) << "a speed means nothing on a socket";
  EXPECT_EQ(droptest::ReadDivisor(), 1) << "the fastest divisor";
  std::string got;
  // The output arrives in pieces, so it is gathered until the question is complete. With 10 ms for
  // each poll, a silent line gives up after about two seconds.
  for (int i = 0; i < 200 && got.find("(y/n)") == std::string::npos; ++i) {
    TestSettlePorts();
    pollfd p{pair[1], POLLIN, 0};
    if (poll(&p, 1, 10) > 0) {
      char buffer[512];
      ssize_t n = read(pair[1], buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
  }
  // The bytes are telnet's WILL ECHO. Searching backwards from position 0 can match only at the
  // start, so anything sent before them fails the test.
  EXPECT_EQ(got.rfind("\xff\xfb\x01", 0), 0u) << "telnet's offer first";
  // The cursor request comes just before the question and shows that the probe went out over the
  // socket.
  EXPECT_NE(got.find("\x1b[6n Ghoulrun needs ANSI emulation. Do you have it? (y/n) "), std::string::npos) << got;
  ClosePort();
  // The line lets go of the socket before the test closes its descriptor.
  TestUnbindLines();
  close(pair[0]);
  close(pair[1]);
}

// The command line's binding (-L) wins over the socket the file names.
TEST_F(Door32Test, CommandLineBindingWinsOverTheFile) {
  int named[2], given[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, named), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, given), 0);
  std::string path = droptest::WriteDropFile(
      "DOOR32.SYS", droptest::Join(droptest::Apply(BaseDoor32(), {{1, "2"}, {2, std::to_string(named[0])},
                                                                  {10, "0"}}),
                                   "\r\n"));
  droptest::StartAsDoor(path, ctx);
  // Set after StartAsDoor and before the read, which is when the reader has to find it.
  dropFileOverrides.line = "fd:" + std::to_string(given[0]) + ",telnet";
  TestPushKeys({'Y'});
  droptest::RunTicking([&] { ReadDropFile(ctx, *DropFileKindFor(path)); });
  // The overrides are global; left set, they would bind the line in later tests as well.
  dropFileOverrides = DropFileOverrides{};
  // Returns what has come in once the awaited text is there, or after 100 rounds of at most about
  // 10 ms each.
  auto received = [](int fd, const std::string& until) {
    std::string got;
    for (int i = 0; i < 100 && got.find(until) == std::string::npos; ++i) {
      TestSettlePorts();
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 10) > 0) {
        char buffer[512];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) got.append(buffer, static_cast<size_t>(n));
      }
    }
    return got;
  };
  EXPECT_NE(received(given[1], "(y/n)").find("Do you have it? (y/n) "), std::string::npos);
  // Nothing may arrive here, so this call uses up all its rounds, about a second, before it
  // returns.
  EXPECT_EQ(received(named[1], "(y/n)"), "") << "the file's socket was used";
  ClosePort();
  TestUnbindLines();
  for (int fd : {named[0], named[1], given[0], given[1]}) close(fd);
}

// A file's line is handed over only when its kind's row says the file
// names the line; otherwise COM1 keeps the line it has, and the log says
// the file's line was not bound.
int handFd = -1;
// Stands in for a parser and ignores the file's name and bytes. The descriptor comes in through
// handFd, which the test must set first.
CallSetUp NamingSetUp(const std::string&, std::string_view) {
  CallSetUp s;
  s.port = 1;
  s.speed = s.linkSpeed = 38400;
  // Set in both passes, so the row's bindsLine is the only thing that differs between them.
  s.namesLine = true;
  s.binding = "fd:" + std::to_string(handFd);
  s.language = TerminalLanguage::Ansi;
  return s;
}
// Matches no file name: the test passes its row to ReadDropFile directly and never looks it up.
bool NoName(std::string_view) { return false; }

TEST_F(Door32Test, OnlyAKindThatNamesItsLineMayHandItOver) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  handFd = pair[0];
  for (bool bindsLine : {false, true}) {
    SCOPED_TRACE(bindsLine);
    droptest::StartAsDoor("X.SYS", ctx);
    const DropFileKind kind = {"TEST", NoName, NamingSetUp, false, bindsLine};
    ReadDropFile(ctx, kind);
    EXPECT_TRUE(portOpen.load());
    // The two sides must agree: with true COM1 holds the file's descriptor, with false it must
    // hold something else, though the port opens in both.
    EXPECT_EQ(ComLineBinding(1) == "fd:" + std::to_string(pair[0]), bindsLine) << ComLineBinding(1);
    ClosePort();
    TestUnbindLines();
  }
  close(pair[0]);
  close(pair[1]);
}

struct Door32Death {
  const char* name;
  Lines changes;
  const char* pattern;
};

// The base file is a local call, so the two serial rows also set the comm type to 1 to make the
// handle and the speed count.
const Door32Death Door32Deaths[] = {
    {"comm_type_3", {{1, "3"}}, "DOOR32\\.SYS comm type corrupt!"},
    {"comm_type_word", {{1, "telnet"}}, "DOOR32\\.SYS comm type corrupt!"},
    {"minutes_word", {{9, "lots"}}, "DOOR32\\.SYS time left corrupt!"},
    {"serial_speed_word", {{1, "1"}, {2, "0"}, {3, "fast"}}, "DOOR32\\.SYS baud rate corrupt!"},
    {"serial_handle_not_a_terminal", {{1, "1"}, {2, "977"}}, "COM 1 failing to respond properly"},
};

TEST_F(Door32Test, FailuresEndWithExitCode0) {
  for (const Door32Death& d : Door32Deaths) {
    SCOPED_TRACE(d.name);
    std::string path = droptest::WriteDropFile(
        "DOOR32.SYS", droptest::Join(droptest::Apply(BaseDoor32(), d.changes), "\r\n"));
    // The child has its own copy of the context and the port, so a failed read leaves nothing
    // behind for the next row. Exit code 99 marks a reader that returned.
    EXPECT_EXIT(
        {
          droptest::StartAsDoor(path, ctx);
          TestPushKeys({'y'});
          droptest::RunTicking([&] { ReadDropFile(ctx, *DropFileKindFor(path)); });
          std::fprintf(stderr, "RETURNED\n");
          std::_Exit(99);
        },
        ::testing::ExitedWithCode(0), d.pattern);
  }
}

}  // namespace
