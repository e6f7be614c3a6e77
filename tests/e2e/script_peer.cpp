// A node script as the peer of a test: commands in on its standard input,
// answers out on its standard output.
#include "tests/e2e/script_peer.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace e2e {

// Runs a node script as a child process and talks to it over two pipes, one line at a time. Line
// collects the script's output in `pending`, and Answer reads through it, noting and skipping
// CLOSED. Wait and Send each write a command and then read one answer, so replies are matched to
// commands by order alone.
bool ScriptPeer::Start(const std::string& script, const std::vector<std::string>& args, int passFd) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return false;
  pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    if (passFd >= 0) dup2(passFd, 3);
    // An inherited copy of the write end of `in` would keep the script from seeing end of input
    // when Stop closes `toScript`.
    for (int fd = passFd >= 0 ? 4 : 3; fd < 1024; ++fd) close(fd);
    std::vector<std::string> argStrings = {"node", script};
    for (const auto& a : args) argStrings.push_back(a);
    std::vector<char*> argv;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);
    execvp("node", argv.data());
    _exit(127);
  }
  close(in[0]);
  // While this copy stays open, read cannot report end of file after the script exits.
  close(out[1]);
  toScript = in[1];
  fromScript = out[0];
  return pid > 0;
}

std::string ScriptPeer::Line(std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    size_t nl = pending.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending.substr(0, nl);
      // The rest is kept: "OK\nCLOSED\n" read at once gives "OK" now and "CLOSED" next call.
      pending.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    struct pollfd p{fromScript, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[65536];
    ssize_t n = read(fromScript, buf, sizeof buf);
    if (n <= 0) return "";
    pending.append(buf, static_cast<size_t>(n));
  }
}

std::string ScriptPeer::Answer(std::chrono::milliseconds timeout) {
  std::string line = Line(timeout);
  while (line == "CLOSED") {
    closedSeen = true;
    // Each CLOSED starts the full time-out again.
    line = Line(timeout);
  }
  return line;
}

void ScriptPeer::Command(const std::string& line) {
  std::string l = line + "\n";
  if (write(toScript, l.data(), l.size()) < 0) return;
}

bool ScriptPeer::Wait(const std::string& verb, const std::string& text, int ms) {
  Command(verb + " " + Json(text) + " " + std::to_string(ms));
  // With `ms` 2000 this waits up to 7000, leaving time to read a late TIMEOUT.
  return Answer(std::chrono::milliseconds(ms + 5000)) == "OK";
}

void ScriptPeer::Send(const std::string& text) {
  Command("send " + Json(text));
  Answer();
}

void ScriptPeer::Stop() {
  if (toScript >= 0) close(toScript);
  toScript = -1;
  if (pid > 0) {
    int status = 0;
    // Allows about one second, 100 rounds of 10 ms, for an exit.
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    pid = -1;
  }
  if (fromScript >= 0) close(fromScript);
  fromScript = -1;
}

std::string ScriptPeer::Json(const std::string& text) {
  std::string j = "\"";
  // Unsigned, so UTF-8 bytes from 0x80 up do not count as below 0x20.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      j += '\\';
      j += static_cast<char>(c);
    } else if (c < 0x20) {
      char b[8];
      snprintf(b, sizeof b, "\\u%04x", c);
      j += b;
    } else {
      j += static_cast<char>(c);
    }
  }
  return j + "\"";
}

}  // namespace e2e
