// ghoulrun-replay: shows a call that the door recorded (`record = DIR`) on
// this terminal, at the pace it went or faster, without asciinema: the
// output events of the asciicast v2 file written out at their times, the
// waits shortened to a longest pause.
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace {

// Plays a recording in one pass: the options are read, the header line is checked, then each
// following line is parsed as an event and output events are written after a scaled, capped wait.
// A signal only sets a flag that the playing loop tests, so an interrupted replay still reaches
// the final reset of the terminal.
constexpr char Usage[] =
    "usage: ghoulrun-replay [-s SPEED] [-i SECONDS] [-c] FILE\n"
    "Shows a call that Ghoulrun recorded (an asciicast v2 file) on this terminal.\n"
    "  -s SPEED    play SPEED times as fast (default 1)\n"
    "  -i SECONDS  wait at most SECONDS between two events (default 2)\n"
    "  -c          write the whole call at once, without waiting\n";

volatile sig_atomic_t stopped = 0;
void OnSignal(int) { stopped = 1; }

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "ghoulrun-replay: %s\n", message.c_str());
  std::exit(1);
}

// The whole text must be a number: "2x", an empty string, 0, "nan" and anything from 1e6 up are
// refused. value is overwritten even on failure, so the caller must not go on with it.
bool Number(const char* text, double& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text, &end);
  return errno == 0 && end != text && *end == '\0' && value > 0 && value < 1e6;
}

void WriteAll(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::exit(1);  // the terminal has gone
    done += static_cast<size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  double speed = 1, longestWait = 2;
  bool atOnce = false;
  const char* file = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(Usage, stdout);
      return 0;
    }
    // An option given last, without its value, falls through to the usage message.
    if ((a == "-s" || a == "-i") && i + 1 < argc) {
      if (!Number(argv[++i], a == "-s" ? speed : longestWait))
        Fail(a + " must be a number above 0, not \"" + argv[i] + "\"");
    } else if (a == "-c") {
      atOnce = true;
    } else if (!a.empty() && a[0] != '-' && file == nullptr) {
      file = argv[i];
    } else {
      std::fputs(Usage, stderr);
      return 1;
    }
  }
  if (file == nullptr) {
    std::fputs(Usage, stderr);
    return 1;
  }

  std::ifstream in(file);
  if (!in) Fail(std::string(file) + ": " + std::strerror(errno));
  std::string line;
  if (!std::getline(in, line)) Fail(std::string(file) + ": empty, no recording");
  // With exceptions off, bad JSON yields a discarded value. The object test must precede value(),
  // which throws on other types; a missing version counts as 0 and is refused.
  const nlohmann::json header = nlohmann::json::parse(line, nullptr, false);
  if (header.is_discarded() || !header.is_object() || header.value("version", 0) != 2)
    Fail(std::string(file) + ": not an asciicast v2 recording");
  const int width = header.value("width", 80), height = header.value("height", 24);
  winsize ws{};
  // A smaller terminal only brings a warning; the replay goes on.
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col != 0 &&
      (ws.ws_col < width || ws.ws_row < height))
    std::fprintf(stderr, "ghoulrun-replay: the call had %dx%d, this terminal is %dx%d\n", width, height,
                 ws.ws_col, ws.ws_row);

  struct sigaction action{};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  double last = 0;
  int lineNumber = 1;
  while (!stopped && std::getline(in, line)) {
    ++lineNumber;
    if (line.empty()) continue;
    const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_discarded() || !event.is_array() || event.size() != 3 || !event[0].is_number() ||
        !event[1].is_string() || !event[2].is_string())
      Fail(std::string(file) + " line " + std::to_string(lineNumber) + ": not an event of a recording");
    // Skipped before last is updated, so the time up to a key press still counts towards the next
    // output's wait.
    if (event[1] != "o") continue;  // the caller's keys are not shown
    const double at = event[0].get<double>();
    if (!atOnce && at > last) {
      double wait = (at - last) / speed;
      // The cap applies after the speed, so it is in real seconds: from 4 to 10 at speed 2 gives
      // 3, cut to the default 2.
      if (wait > longestWait) wait = longestWait;
      std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    }
    // Time never runs backwards: after events at 5 and 3, one at 6 waits for 1 second, not 3, at
    // normal speed.
    last = at > last ? at : last;
    WriteAll(event[2].get<std::string>());
  }
  // The terminal as it was: colours, cursor, a line of its own for the prompt.
  WriteAll("\x1b[0m\x1b[?25h\r\n");
  // 130 is the shell's usual code for an end by SIGINT (128 + 2); SIGTERM gives it here too.
  return stopped ? 130 : 0;
}
