// The web page over Debian's websocketd, driven in Debian's Chromium,
// headless (tests/node/web.js): a name, the intro (saved as a screenshot),
// the menu, a game with the cursor keys, the list with the web's tag, the
// page's word that the call has ended; and WebSocket callers that send
// nothing or flood, which leave no door behind; tools/tryout --web.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/caller.h"
#include "tests/e2e/harness.h"
#include "tests/exec_door.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string WebDir = std::string(GHOULRUN_SOURCE_DIR) + "/web";
const std::string WebScript = std::string(GHOULRUN_SOURCE_DIR) + "/tests/node/web.js";

// websocketd serving the page and a door per WebSocket, in its own folder.
class WebServer {
 public:
  WebServer() : dir(e2e::MakeWorkDir()) {
    e2e::WriteFile(dir + "/ghoulrun.ini", "local = none\nspeaker = none\n");
    for (int attempt = 0; attempt < 5 && port == 0; ++attempt) Start();
  }
  ~WebServer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    e2e::RemoveTree(dir);
  }
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // The doors still running (websocketd's children).
  int Doors() const { return e2e::ChildCount(pid); }
  bool NoDoorsWithin(std::chrono::seconds patience) const { return e2e::NoChildrenWithin(pid, patience); }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

  // Runs the page's caller: its one JSON line.
  std::string Run(const std::vector<std::string>& args) const {
    std::string command = "cd '" + std::string(GHOULRUN_SOURCE_DIR) + "/tests/node' && node '" + WebScript + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
  }

  std::string dir;
  pid_t pid = -1;
  int port = 0;

 private:
  void Start() {
    const int candidate = e2e::FreePort();
    if (candidate == 0) return;
    const std::string said = dir + "/websocketd.txt";
    pid_t child = fork();
    if (child == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      int out = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (out < 0) _exit(127);
      dup2(out, 1);
      dup2(out, 2);
      ExecWith({"/usr/bin/websocketd", "--port=" + std::to_string(candidate), "--address=127.0.0.1",
                "--staticdir=" + WebDir, "--binary=true", GHOULRUN_BINARY, "--line", "stdio,utf8,rlogin"},
               {"PATH=/usr/bin:/bin"});
    }
    const auto until = Clock::now() + 10s;
    while (e2e::ReadFile(said).find("Serving") == std::string::npos && Clock::now() < until &&
           waitpid(child, nullptr, WNOHANG) == 0)
      std::this_thread::sleep_for(10ms);
    if (e2e::ReadFile(said).find("Serving") == std::string::npos) {
      kill(child, SIGTERM);
      waitpid(child, nullptr, 0);
      return;
    }
    pid = child;
    port = candidate;
  }
};

// The PNG's width and height from its IHDR chunk.
bool PngSize(const std::string& png, unsigned& width, unsigned& height) {
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0)
    return false;
  auto be32 = [&](size_t at) {
    return (static_cast<unsigned>(static_cast<uint8_t>(png[at])) << 24) |
           (static_cast<unsigned>(static_cast<uint8_t>(png[at + 1])) << 16) |
           (static_cast<unsigned>(static_cast<uint8_t>(png[at + 2])) << 8) |
           static_cast<unsigned>(static_cast<uint8_t>(png[at + 3]));
  };
  width = be32(16);
  height = be32(20);
  return true;
}

int JsonNumber(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\":");
  return at == std::string::npos ? -1 : std::atoi(json.c_str() + at + key.size() + 3);
}

}  // namespace

TEST(WebPage, APlayerInChromiumPlaysAGameAndSeesTheCallEnd) {
  WebServer server;
  ASSERT_GT(server.port, 0) << "websocketd did not serve";
  const std::string shot = server.dir + "/web.png";
  const std::string json = server.Run({server.Url(), shot, "Webby"});
  EXPECT_NE(json.find("\"steps\":[\"intro\",\"menu\",\"game\",\"ranked\",\"menu again\",\"list\",\"menu at last\","
                      "\"ended\"]"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"error\":\"\""), std::string::npos) << json;
  // The intro's art in xterm's buffer: its block glyphs, its words, CP437
  // turned to Unicode by the door's UTF-8 line.
  EXPECT_NE(json.find("The cemetery gate creaks open...  press any key"), std::string::npos) << json;
  EXPECT_NE(json.find("\u2588\u2588\u2588\u2588 \u2588   \u2588"), std::string::npos) << json;
  EXPECT_GT(JsonNumber(json, "nonBlankCells"), 400) << json;
  // The list holds the web caller under the web's own tag.
  EXPECT_NE(json.find("1 Webby [WEB]...."), std::string::npos) << json;
  EXPECT_NE(json.find("The call has ended."), std::string::npos) << json;
  const std::string png = e2e::ReadFile(shot);
  unsigned width = 0, height = 0;
  ASSERT_TRUE(PngSize(png, width, height)) << "no PNG at " << shot;
  EXPECT_EQ(width, 840u);
  EXPECT_EQ(height, 600u);
  EXPECT_GT(png.size(), 20000u);  // a screen of art, not a blank page
  EXPECT_TRUE(server.NoDoorsWithin(20s));
  const std::string log = e2e::ReadFile(server.dir + "/ghoulrun.log");
  EXPECT_NE(log.find("RLogin from web 127.0.0.1 for [WEB]"), std::string::npos) << log;
  EXPECT_NE(log.find("end: the caller quit"), std::string::npos) << log;
}

TEST(WebPage, ASocketThatSendsNothingOrFloodsLeavesNoDoorBehind) {
  WebServer server;
  ASSERT_GT(server.port, 0) << "websocketd did not serve";
  // Nothing: the door gives up on the hand-shake, says so and ends.
  const std::string silent = server.Run({server.Url(), "-", "silent"});
  EXPECT_NE(silent.find("\"got\":\"\\u0001Ghoulrun: no RLogin hand-shake.\\r\\n\""), std::string::npos) << silent;
  EXPECT_NE(silent.find("\"closed\":true"), std::string::npos) << silent;
  EXPECT_TRUE(server.NoDoorsWithin(20s));
  // A flood after the hand-shake: the call is answered and goes on (the
  // flood's bytes are keys: the menu, the chat, a game), and the door ends,
  // by a key or when the caller goes.
  const std::string flood = server.Run({server.Url(), "-", "flood"});
  const std::string head = flood.substr(0, 300);
  EXPECT_NE(flood.find("\"got\":\"\\u0000\\u001b"), std::string::npos) << head;
  EXPECT_NE(flood.find("\"sent\":4194304"), std::string::npos) << head;
  EXPECT_NE(flood.find("\"closed\":true"), std::string::npos) << head;
  EXPECT_TRUE(server.NoDoorsWithin(20s));
  const std::string log = e2e::ReadFile(server.dir + "/ghoulrun.log");
  EXPECT_NE(log.find("did not finish the hand-shake in time"), std::string::npos) << log;
  EXPECT_NE(log.find("user flood"), std::string::npos) << log;
  EXPECT_NE(log.find("end: "), std::string::npos) << log;
}

// The README's web try-out: tools/tryout --web PORT serves the page and its
// WebSocket on 127.0.0.1, says where, and a browser there plays.
TEST(WebPage, TheTryOutServesThePageWhereItSays) {
  const std::string port = std::to_string(e2e::FreePort());
  e2e::DoorOptions options;
  options.binary = std::string(GHOULRUN_SOURCE_DIR) + "/tools/tryout";
  options.args = {"--web", port};
  options.env["BUILD_DIR"] = GHOULRUN_BUILD_DIR;
  // The try-out's folder keeps its high-score list from run to run: one
  // left full by earlier runs would not rank this caller.
  unlink((std::string(GHOULRUN_BUILD_DIR) + "/tryout/GHOULRUN.HIG").c_str());
  e2e::DoorProcess tryout = e2e::StartDoor(options);
  const std::string url = "http://127.0.0.1:" + port + "/";
  ASSERT_TRUE(e2e::WaitForOutput(tryout, "play in a browser at:  " + url, 120s)) << tryout.output;
  ASSERT_TRUE(e2e::WaitForOutput(tryout, "Serving CGI or static files", 20s)) << tryout.output;
  std::string json;
  {
    const std::string command = "cd '" + std::string(GHOULRUN_SOURCE_DIR) + "/tests/node' && node '" + WebScript +
                                "' '" + url + "' /dev/null Tryer";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) json.append(buffer, n);
    pclose(p);
  }
  EXPECT_NE(json.find("\"ended\"]"), std::string::npos) << json;
  EXPECT_NE(json.find("Tryer [WEB]"), std::string::npos) << json;
  e2e::Kill(tryout);
}
