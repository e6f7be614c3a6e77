// The frames between a node and ghoulrun-monitor, and the node's monitor
// server with its renderer and keyboard, in process (under the thread
// sanitizer too): a monitor gets the screen, its keys reach the BIOS
// keyboard, the end frame closes it, and the socket goes; the server alone
// tells the wing above it of an attach and of each new size.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <utility>
#include <cstring>
#include <string>
#include <thread>

#include "platform/devices/keyboard.h"
#include "platform/devices/video.h"
#include "platform/machine/machine.h"
#include "platform/monitor/monitor_protocol.h"
#include "platform/monitor/monitor_server.h"
#include "platform/terminal/terminal_internal.h"

namespace {

using namespace monitor;

// Feeds one stream of four frames to a fresh reader in two pieces, for each possible cut, and
// expects the same types and payload sizes. A cut at 10, for example, falls inside the hello's
// 18-byte payload, so the first drain finds no frame and the second finds all four. The cuts at 0
// and at the full length feed an empty piece.
TEST(MonitorFrames, ReadWhereverTheStreamIsCut) {
  const std::string stream = Frame(FrameHello, MonitorHello) + SizeFrame(80, 24) + Frame(FrameKeys, "") +
                             Frame(FrameKeys, std::string(300, 'k'));
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    FrameReader reader(MaxMonitorFrame);
    std::string types, sizes;
    auto drain = [&] {
      uint8_t type;
      std::string payload;
      while (reader.Next(type, payload) == 1) {
        types.push_back(static_cast<char>(type));
        sizes += std::to_string(payload.size()) + ",";
      }
    };
    reader.Feed(stream.data(), cut);
    drain();
    reader.Feed(stream.data() + cut, stream.size() - cut);
    drain();
    EXPECT_EQ(types, "HSKK") << cut;
    EXPECT_EQ(sizes, "18,4,0,300,") << cut;
    EXPECT_FALSE(reader.Partial()) << cut;
  }
  FrameReader reader(MaxMonitorFrame);
  const std::string tooLong = std::string("K\x10\x01", 3);  // 4097 bytes
  // Only the type and the length go in: 0x1001 is 4097, high byte first, and Next refuses it with
  // -1 without waiting for a payload.
  reader.Feed(tooLong.data(), tooLong.size());
  uint8_t type;
  std::string payload;
  EXPECT_EQ(reader.Next(type, payload), -1);
}

// Plays the monitor's side of the socket with one connection, fd, and one reader kept between
// waits. TearDown stops the server before the client closes, and unlinks the socket before rmdir,
// which needs an empty directory.
class MonitorServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ghoulrun-monitor-XXXXXX";
    dir = mkdtemp(tmpl);
    path = dir + "/node.sock";
    MachineStartForTest();
  }
  void TearDown() override {
    machine::LocalTerminalStop();
    if (fd >= 0) close(fd);
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
  bool Connect() {
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  // A short write counts as a failure. The ASSERT leaves only this helper; the calling test goes
  // on.
  void Send(const std::string& bytes) { ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // Frames until one of `type` whose payload holds `text` (the output
  // frames' payloads gathered in `output`), or the time is up.
  bool WaitFrame(uint8_t want, const std::string& text = "") {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      uint8_t type;
      std::string payload;
      // Frames already buffered are taken before polling, as one read can bring several. Those
      // behind a match stay in the reader for the next call.
      while (reader.Next(type, payload) == 1) {
        if (type == FrameOutput) output += payload;
        // Output is searched as gathered so far, because a text may be split between frames. Text
        // from earlier waits stays in it, so each wait needs a text not drawn before.
        if (type == want && (type == FrameOutput ? output : payload).find(text) != std::string::npos) return true;
      }
      pollfd p{fd, POLLIN, 0};
      // The short poll lets the loop check its deadline again while the node is silent.
      if (poll(&p, 1, 20) <= 0) continue;
      char buf[8192];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return false;
      reader.Feed(buf, static_cast<size_t>(n));
    }
    return false;
  }

  std::string dir, path, output;
  int fd = -1;
  FrameReader reader{MaxFrame};
};

TEST_F(MonitorServerTest, AMonitorGetsTheScreenTypesKeysAndIsToldOfTheEnd) {
  // Drawn before the server starts: the monitor must get the screen as it stands, not just later
  // changes.
  GotoXY(1, 25);
  VideoWrite("status for the monitor");
  std::string error;
  ASSERT_TRUE(machine::LocalMonitorStart(path, error)) << error;
  EXPECT_FALSE(machine::LocalTerminalPresent()) << "a headless node runs as with no terminal";
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  ASSERT_TRUE(Connect());
  Send(Frame(FrameHello, MonitorHello) + SizeFrame(80, 25));
  ASSERT_TRUE(WaitFrame(FrameHello));
  ASSERT_TRUE(WaitFrame(FrameOutput, "status for the monitor")) << output;
  GotoXY(10, 5);
  VideoWrite("drawn later");
  ASSERT_TRUE(WaitFrame(FrameOutput, "drawn later")) << output;

  // Keys as the terminal sends them, F1 split between two frames.
  Send(Frame(FrameKeys, "x\x1bO") + Frame(FrameKeys, "P"));
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::string keys;
  while (keys.size() < 3 && std::chrono::steady_clock::now() < until) {
    // KeyPressed is asked first so that a lost key ends in the timeout and not in a ReadKey that
    // waits.
    if (KeyPressed())
      keys.push_back(static_cast<char>(ReadKey()));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // F1 arrives as ESC O P and is read as two bytes, 0 and then 3B, so with the x there are three.
  // The explicit length keeps the NUL in the expected string.
  EXPECT_EQ(keys, std::string("x\0\x3b", 3));

  machine::LocalTerminalStop();
  // The end frame is read after the stop has returned; the socket still holds what was sent before
  // the node closed its side.
  ASSERT_TRUE(WaitFrame(FrameEnd, "the node has ended"));
  EXPECT_NE(lstat(path.c_str(), &st), 0) << "the socket stays behind";
}

// The hook the terminal hands the server: called when a monitor greets
// and again for each size it tells afterwards (the renderer above then
// draws all again for it).
std::atomic<int> changes{0};
void CountChange() { changes.fetch_add(1); }

// Waits until the hook has been called more than `seen` times.
bool ChangesPass(int seen) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (changes.load() <= seen && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return changes.load() > seen;
}

TEST_F(MonitorServerTest, TheServerTellsOfAnAttachAndEachNewSizeThroughItsHook) {
  changes.store(0);
  std::string error;
  ASSERT_TRUE(machine::MonitorServerStart(path, CountChange, error)) << error;
  ASSERT_TRUE(Connect());
  Send(Frame(FrameHello, MonitorHello));
  ASSERT_TRUE(WaitFrame(FrameHello));
  EXPECT_TRUE(ChangesPass(0)) << "an attach";
  for (const auto& [cols, rows] : {std::pair{80, 25}, std::pair{100, 30}, std::pair{132, 43}}) {
    const int seen = changes.load();
    Send(SizeFrame(cols, rows));
    EXPECT_TRUE(ChangesPass(seen)) << cols << "x" << rows;
    int c = 0, r = 0;
    EXPECT_TRUE(machine::MonitorSize(c, r));
    EXPECT_EQ(c, cols);
    EXPECT_EQ(r, rows);
  }
  machine::MonitorServerStop("the test is over");
  ASSERT_TRUE(WaitFrame(FrameEnd, "the test is over"));
}

}  // namespace
