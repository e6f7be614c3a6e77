// The line back ends over file descriptors: a serial device or pty, the
// door's stdin/stdout, an inherited fd, a TCP connection the door makes and
// a port it listens on. One thread per line reads with poll(2) and writes
// what the door's thread hands it, woken by an eventfd when it is handed
// bytes, DTR drops or SIGHUP arrives; the door's thread writes its own
// bytes where a write cannot block.
#include "platform/bus/line_fd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/bus/line.h"
#include "platform/bus/line_charset.h"
#include "platform/bus/line_telnet.h"
#include "platform/bus/rlogin.h"
#include "platform/devices/video.h"
#include "platform/dos/dos_internal.h"
#include "platform/tools/syscalls.h"

namespace machine {
namespace {

// The line's own output buffer: CTS drops while it holds this many bytes.
constexpr size_t OutputBound = 4096;
// Received bytes the line holds for the UART before it stops reading (the
// kernel and the peer then hold the rest: nothing is dropped).
constexpr size_t InputLimit = 1 << 20;
constexpr int ModemPollMs = 20;
constexpr uint64_t StopDrainMs = 2000;

enum class Kind { Device, Stdio, Fd, Tcp, Listen };

struct Binding {
  Kind kind = Kind::Device;
  std::string path;
  std::string host;
  int fd = -1;
  int port = 0;
  bool telnet = false;
  bool rlogin = false;  // the call begins with an RLogin hand-shake
  Charset charset = Charset::Cp437;
};

const char BindingRule[] =
    "must be a device path (/dev/ttyS0), stdio, fd:N, tcp:HOST:PORT or listen:[HOST:]PORT; "
    "fd:, tcp: and listen: may end in ,telnet; stdio, fd: and listen: in ,rlogin (not with ,telnet); "
    "any of them in one of ,cp437, ,utf8 or ,auto";

bool ParseNumber(const std::string& text, int low, int high, int& value) {
  if (text.empty() || text.size() > 6) return false;
  long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < low || n > high) return false;
  value = static_cast<int>(n);
  return true;
}

// "HOST:PORT" or "[V6]:PORT"; with hostOptional, "PORT" alone too.
bool ParseHostPort(const std::string& text, bool hostOptional, std::string& host, int& port) {
  std::string portText;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return false;
    host = text.substr(1, close - 1);
    portText = text.substr(close + 2);
  } else {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
      if (!hostOptional) return false;
      host.clear();
      portText = text;
    } else {
      host = text.substr(0, colon);
      portText = text.substr(colon + 1);
      if (host.empty() || host.find(':') != std::string::npos) return false;
    }
  }
  if (host.empty() && !hostOptional) return false;
  return ParseNumber(portText, 1, 65535, port);
}

// The options at the end of a binding, each at most once and in any
// order: ,telnet, ,rlogin and one character set. Unset, listen: is auto and every
// other line cp437.
bool ParseOptions(std::string& body, Binding& b, bool& charsetSet) {
  static const struct {
    const char* name;
    bool telnet;
    bool rlogin;
    Charset charset;
  } options[] = {{",telnet", true, false, Charset::Cp437},
                 {",rlogin", false, true, Charset::Cp437},
                 {",cp437", false, false, Charset::Cp437},
                 {",utf8", false, false, Charset::Utf8},
                 {",auto", false, false, Charset::Auto}};
  for (bool found = true; found;) {
    found = false;
    for (const auto& o : options) {
      const std::string name = o.name;
      if (body.size() <= name.size() || body.compare(body.size() - name.size(), name.size(), name) != 0)
        continue;
      if (o.telnet ? b.telnet : o.rlogin ? b.rlogin : charsetSet) return false;  // twice
      if (o.telnet)
        b.telnet = true;
      else if (o.rlogin)
        b.rlogin = true;
      else
        charsetSet = true, b.charset = o.charset;
      body.resize(body.size() - name.size());
      found = true;
    }
  }
  return true;
}

bool ParseBinding(const std::string& value, Binding& b) {
  std::string body = value;
  bool charsetSet = false;
  if (!ParseOptions(body, b, charsetSet)) return false;
  // An RLogin line is a plain byte stream after its hand-shake: no telnet.
  if (b.rlogin && b.telnet) return false;
  if (body == "stdio") {
    b.kind = Kind::Stdio;
    return !b.telnet;
  }
  if (body.rfind("fd:", 0) == 0) {
    b.kind = Kind::Fd;
    return ParseNumber(body.substr(3), 0, 65535, b.fd);
  }
  if (body.rfind("tcp:", 0) == 0) {
    b.kind = Kind::Tcp;
    if (b.rlogin) return false;  // the door answers RLogin calls, it makes none
    return ParseHostPort(body.substr(4), false, b.host, b.port);
  }
  if (body.rfind("listen:", 0) == 0) {
    b.kind = Kind::Listen;
    b.telnet = !b.rlogin;
    if (!charsetSet) b.charset = Charset::Auto;
    if (!ParseHostPort(body.substr(7), true, b.host, b.port)) return false;
    if (b.host.empty()) b.host = "127.0.0.1";
    return true;
  }
  if (!body.empty() && body[0] == '/' && !b.telnet && !b.rlogin && body.find(',') == std::string::npos) {
    b.kind = Kind::Device;
    b.path = body;
    return true;
  }
  return false;
}

bool IsSocket(int fd) {
  struct stat st;
  return sys::Fstat(sys::Area::Line, fd, st) == 0 && S_ISSOCK(st.st_mode);
}

bool IsControllingTerminal(int fd) {
  pid_t session = getsid(0);
  return session > 0 && isatty(fd) && tcgetsid(fd) == session;
}

speed_t SpeedFor(unsigned baud) {
  static const struct {
    unsigned rate;
    speed_t speed;
  } table[] = {{115200, B115200}, {57600, B57600}, {38400, B38400}, {19200, B19200},
               {9600, B9600},     {4800, B4800},   {2400, B2400},   {1800, B1800},
               {1200, B1200},     {600, B600},     {300, B300},     {200, B200},
               {150, B150},       {134, B134},     {110, B110},     {75, B75}};
  for (const auto& row : table)
    if (baud >= row.rate) return row.speed;
  return B50;
}

void MakeRaw(termios& t) {
  cfmakeraw(&t);  // no echo, no line editing, no CR/LF mapping, no signals, 8 bits
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

class FdLine : public Line {
 public:
  struct Setup {
    Kind kind = Kind::Device;
    int inFd = -1, outFd = -1;
    bool own = false;        // the door opened it and closes it
    bool socket = false;
    bool telnet = false;
    Charset charset = Charset::Cp437;
    bool modemLines = false;  // a serial device with real DCD/CTS/DTR/RTS
    bool sighup = false;
    bool restoreTerminal = false;  // saved holds the terminal's mode
    // A write never blocks (a socket, or a descriptor the door opened
    // non-blocking): the door's thread may write its bytes itself. A
    // blocking descriptor the door shares with the BBS is written by the
    // line's thread alone, after poll says it takes bytes.
    bool directWrite = false;
    int terminalFd = -1;
    termios saved{};
  };

  // `wake`: the line thread's wake-up, an eventfd the line now owns.
  FdLine(const Setup& s, int wake) : setup(s), charset(s.charset) {
    wakeFd = wake;
    bool device = s.kind == Kind::Device;
    if (!device) outBound = OutputBound;
    connected = true;
    if (s.modemLines) {
      ReadModemLinesLocked(true);
    } else {
      lines.dcd = connected;
      lines.dsr = connected;
      lines.cts = true;
    }
  }

  ~FdLine() override {
    if (wakeFd >= 0) close(wakeFd);
  }

  void Start() override {
    std::unique_lock<std::mutex> writing(io);
    if (connected && setup.telnet) {
      std::vector<uint8_t> offer = TelnetOffer();
      wire.insert(wire.end(), offer.begin(), offer.end());
    }
    if (connected && setup.charset == Charset::Auto) {
      std::vector<uint8_t> probe;
      charset.BeginCall(MonotonicMs(), probe);
      AppendToWire(probe.data(), probe.size());
    }
    writing.unlock();
    thread = std::thread([this] {
      ShieldThreadFromSignals();
      char name[16];
      std::snprintf(name, sizeof name, "com%d-line", com);
      NameThread(name);
      Run();
    });
  }

  // What the UART has already sent is on its way to the caller (the
  // goodbye before the door ends): the thread writes it out first, for at
  // most StopDrainMs. The caller stays connected: an inherited socket or
  // terminal goes back to the BBS as it is, in the mode it was found in.
  void Stop() override {
    stopDeadline.store(MonotonicMs() + StopDrainMs);
    {
      std::lock_guard<std::mutex> guard(m);
      handed = true;  // whatever is owed goes out with the rest
    }
    stopping.store(true);
    Wake();
    if (thread.joinable()) thread.join();
    if (setup.restoreTerminal) sys::Tcsetattr(sys::Area::Line, setup.terminalFd, TCSANOW, setup.saved);
    if (setup.own) CloseConnection();
  }

  bool TakesSighup() const override { return setup.sighup; }

  void SighupArrived() override {
    sighup.store(true);
    Wake();
  }

  void Format(unsigned baud, uint8_t lcr) override {
    if (setup.kind != Kind::Device || setup.inFd < 0) return;
    termios t;
    if (tcgetattr(setup.inFd, &t) != 0) return;
    cfsetspeed(&t, SpeedFor(baud));
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD);
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= sizes[lcr & 3];
    if (lcr & 0x04) t.c_cflag |= CSTOPB;
    if (lcr & 0x08) {
      t.c_cflag |= PARENB;
      if (!(lcr & 0x10)) t.c_cflag |= PARODD;
    }
    sys::Tcsetattr(sys::Area::Line, setup.inFd, TCSANOW, t);
  }

 protected:
  bool AcceptLocked() override { return outBound != 0 || out.size() < OutputBound; }
  bool DefersOutputLocked() const override { return true; }

  // The door's thread writes what it owes. The line's thread may be
  // writing or reading meanwhile: then (and for a descriptor that could
  // block, or what the connection does not take now) the bytes are handed
  // to it.
  void Flush() override {
    std::unique_lock<std::mutex> writing(io, std::try_to_lock);
    if (!setup.directWrite || !writing.owns_lock() || setup.outFd < 0) {
      if (writing.owns_lock()) writing.unlock();
      WakeBackEnd();
      return;
    }
    {
      std::lock_guard<std::mutex> guard(m);
      if (owed == 0) return;
      OwedTakenLocked();
    }
    bool roomChanged = false;
    bool ok = true;
    for (int round = 0; ok && round < 4; ++round) {
      ok = WriteOutputLocked(roomChanged);
      if (!ok || !wire.empty()) break;  // what the connection did not take waits for poll
      std::lock_guard<std::mutex> guard(m);
      if (out.empty()) break;
    }
    bool rest;
    {
      std::lock_guard<std::mutex> guard(m);
      rest = !wire.empty() || !out.empty() || !ok;
      if (rest && !out.empty()) handed = true;
    }
    writing.unlock();
    // What the connection did not take (or a failed write, which the
    // line's thread finds as the connection's end) is the thread's to do.
    if (rest) {
      if (!ok) writeFailed.store(true);
      Wake();
    }
    if (roomChanged) Changed();
  }
  void OutputAdded() override { Wake(); }
  void DtrDropped() override {
    dtrDropped.store(true);
    Wake();
  }
  void ControlChanged(bool newDtr, bool newRts) override {
    if (!setup.modemLines || setup.inFd < 0) return;
    int dtrBit = TIOCM_DTR, rtsBit = TIOCM_RTS;
    sys::Ioctl(sys::Area::Line, setup.inFd, newDtr ? TIOCMBIS : TIOCMBIC, &dtrBit);
    sys::Ioctl(sys::Area::Line, setup.inFd, newRts ? TIOCMBIS : TIOCMBIC, &rtsBit);
  }

 private:
  void Wake() {
    uint64_t one = 1;
    if (wakeFd >= 0) {
      ssize_t r = write(wakeFd, &one, sizeof one);
      (void)r;
    }
  }

  // DCD, CTS, DSR and RI of a serial device; a fall of DCD is the hang-up.
  // Returns whether anything changed.
  bool ReadModemLinesLocked(bool initial) {
    int bits = 0;
    if (setup.inFd < 0 || sys::Ioctl(sys::Area::Line, setup.inFd, TIOCMGET, &bits) != 0) return false;
    ModemLines now;
    now.dcd = (bits & TIOCM_CAR) != 0;
    now.cts = (bits & TIOCM_CTS) != 0;
    now.dsr = (bits & TIOCM_DSR) != 0;
    now.ri = (bits & TIOCM_RNG) != 0;
    ModemLines before = lines;
    lines.cts = now.cts;
    lines.dsr = now.dsr;
    lines.ri = now.ri;
    if (initial) {
      lines.dcd = now.dcd;
    } else if (!hungUp) {
      if (before.dcd && !now.dcd)
        CarrierLostLocked();
      else
        lines.dcd = now.dcd;
    }
    return before.cts != lines.cts || before.dsr != lines.dsr || before.ri != lines.ri ||
           before.dcd != lines.dcd || hungUp;
  }

  void CloseConnection() {
    if (setup.socket && setup.inFd >= 0) shutdown(setup.inFd, SHUT_RDWR);
    if (setup.own) {
      if (setup.inFd >= 0) sys::Close(sys::Area::Line, setup.inFd);
      if (setup.outFd >= 0 && setup.outFd != setup.inFd) sys::Close(sys::Area::Line, setup.outFd);
    }
    setup.inFd = setup.outFd = -1;
  }

  // The caller is gone (or the door hung up): NO CARRIER, and the line
  // stops using the connection.
  void HangUp() {
    {
      std::lock_guard<std::mutex> writing(io);
      {
        std::lock_guard<std::mutex> guard(m);
        CarrierLostLocked();
      }
      wire.clear();
      // A device stays open until Stop (the UART side still sets its modem
      // lines and speed through it); a connection is closed now, so the
      // peer learns of the hang-up.
      if (setup.kind != Kind::Device) {
        if (setup.restoreTerminal) {
          sys::Tcsetattr(sys::Area::Line, setup.terminalFd, TCSANOW, setup.saved);
          setup.restoreTerminal = false;
        }
        CloseConnection();
      }
    }
    connected = false;
    Changed();
  }

  // Reads what is there; false when the connection ended.
  bool ReadInput() {
    uint8_t buffer[4096];
    ssize_t n;
    if (setup.socket)
      n = sys::Recv(sys::Area::Line, setup.inFd, buffer, sizeof buffer, MSG_DONTWAIT);
    else
      n = sys::Read(sys::Area::Line, setup.inFd, buffer, sizeof buffer);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (n == 0) return false;
    const uint8_t* data = buffer;
    size_t count = static_cast<size_t>(n);
    std::vector<uint8_t> filtered;
    std::vector<uint8_t> decoded;
    {
      // The telnet filter answers into the wire; the character set is
      // shared with the writer.
      std::lock_guard<std::mutex> writing(io);
      if (setup.telnet) {
        filter.Feed(buffer, count, filtered, wire);
        data = filtered.data();
        count = filtered.size();
      }
      if (setup.charset != Charset::Cp437) {
        charset.Incoming(data, count, MonotonicMs(), decoded);
        data = decoded.data();
        count = decoded.size();
      }
    }
    Deliver(data, count);
    return true;
  }

  void Deliver(const uint8_t* data, size_t count) {
    if (count == 0) return;
    {
      std::lock_guard<std::mutex> guard(m);
      ReceivedLocked(data, count);
    }
    Changed();
  }

  // What the character set let go of by time alone.
  void CharsetTick() {
    if (setup.charset == Charset::Cp437) return;
    std::vector<uint8_t> sent, received;
    {
      std::lock_guard<std::mutex> writing(io);
      charset.Tick(MonotonicMs(), sent, received);
      AppendToWire(sent.data(), sent.size());
    }
    Deliver(received.data(), received.size());
  }

  // `io` held.
  void AppendToWire(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      if (setup.telnet)
        TelnetEscape(bytes[i], wire);
      else
        wire.push_back(bytes[i]);
    }
  }

  // Moves bytes from the line's buffer to the wire and writes once; false
  // when the connection ended. `roomChanged`: bytes were taken from the
  // line's buffer (CTS may rise, a byte kept in THR may go). `io` held.
  bool WriteOutputLocked(bool& roomChanged) {
    // An fd the door shares with the BBS stays blocking; after POLLOUT a
    // small write does not block.
    size_t chunk = setup.own || setup.socket ? 4096 : 256;
    if (wire.size() < chunk) {
      std::lock_guard<std::mutex> guard(m);
      size_t take = std::min(out.size(), chunk - wire.size());
      if (setup.telnet && take > chunk / 2) take = chunk / 2;
      if (setup.charset == Charset::Cp437) {
        for (size_t i = 0; i < take; ++i) AppendToWire(&out[i], 1);
      } else {
        // UTF-8 takes up to three bytes a character.
        if (take > chunk / 3) take = chunk / 3;
        std::vector<uint8_t> bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(take));
        std::vector<uint8_t> translated;
        take = charset.Outgoing(bytes.data(), bytes.size(), MonotonicMs(), translated);
        AppendToWire(translated.data(), translated.size());
      }
      OutputTakenLocked(take);
      if (take != 0) roomChanged = true;
    }
    if (!wire.empty()) {
      size_t count = std::min(wire.size(), chunk);
      ssize_t n;
      if (setup.socket)
        n = sys::Send(sys::Area::Line, setup.outFd, wire.data(), count, MSG_DONTWAIT | MSG_NOSIGNAL);
      else
        n = sys::Write(sys::Area::Line, setup.outFd, wire.data(), count);
      if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
      } else {
        wire.erase(wire.begin(), wire.begin() + n);
      }
    }
    return true;
  }

  bool WriteOutput() {
    bool roomChanged = false;
    bool ok;
    {
      std::lock_guard<std::mutex> writing(io);
      ok = WriteOutputLocked(roomChanged);
    }
    if (roomChanged) Changed();
    return ok;
  }

  // Whether the line's thread has bytes to write: those on the wire, and
  // those handed to it (at the end, all of them).
  bool OutputWaiting() {
    std::lock_guard<std::mutex> writing(io);
    if (!wire.empty()) return true;
    std::lock_guard<std::mutex> guard(m);
    // A byte that waits for the caller's terminal to be known is not
    // ready to go.
    return (handed || stopping.load()) && !out.empty() && !charset.Holds(out.front());
  }

  bool InputRoom() {
    std::lock_guard<std::mutex> guard(m);
    return in.size() < InputLimit;
  }

  bool StopNow() {
    if (!stopping.load()) return false;
    return !connected || setup.inFd < 0 || !OutputWaiting() || MonotonicMs() >= stopDeadline.load();
  }

  void Run() {
    while (!StopNow()) {
      bool dtrDrop = dtrDropped.exchange(false);
      bool hup = sighup.exchange(false);
      // A modem hangs up on a DTR drop itself, and its DCD tells the rest.
      if (connected && (hup || (dtrDrop && !setup.modemLines))) {
        HangUp();
        continue;
      }
      pollfd fds[3];
      int count = 0;
      fds[count++] = pollfd{wakeFd, POLLIN, 0};
      int inIndex = -1, outIndex = -1;
      bool room = InputRoom();
      if (connected && setup.inFd >= 0) {
        bool writing = OutputWaiting();
        if (setup.outFd == setup.inFd) {
          inIndex = outIndex = count;
          short events = static_cast<short>((room ? POLLIN : 0) | (writing ? POLLOUT : 0));
          fds[count++] = pollfd{setup.inFd, events, 0};
        } else {
          inIndex = count;
          fds[count++] = pollfd{setup.inFd, static_cast<short>(room ? POLLIN : 0), 0};
          if (writing) {
            outIndex = count;
            fds[count++] = pollfd{setup.outFd, POLLOUT, 0};
          }
        }
      }
      int timeout = -1;
      if (setup.modemLines && connected) timeout = ModemPollMs;
      if (!room || stopping.load()) timeout = 20;
      uint64_t due;
      {
        std::lock_guard<std::mutex> writing(io);
        due = charset.Deadline();
      }
      if (due != 0 && connected) {
        uint64_t now = MonotonicMs();
        int wait = due <= now ? 0 : static_cast<int>(std::min<uint64_t>(due - now, 1000));
        if (timeout < 0 || wait < timeout) timeout = wait;
      }
      int ready = sys::Poll(sys::Area::Line, fds, static_cast<nfds_t>(count), timeout);
      if (ready < 0 && errno != EINTR) {
        // The line can no longer be watched: the call is lost, as on any
        // other failure of the connection, and the thread ends.
        if (connected) HangUp();
        break;
      }
      if (fds[0].revents & POLLIN) {
        uint64_t drained;
        ssize_t r = read(wakeFd, &drained, sizeof drained);
        (void)r;
      }
      if (StopNow()) break;
      if (connected) CharsetTick();
      bool ended = false;
      if (inIndex >= 0) {
        short ev = fds[inIndex].revents;
        if (ev & POLLNVAL) ended = true;
        else if (ev & (POLLIN | POLLHUP | POLLERR)) ended = !ReadInput();
      }
      if (!ended && outIndex >= 0) {
        short ev = fds[outIndex].revents;
        if (outIndex != inIndex && (ev & (POLLHUP | POLLERR | POLLNVAL))) ended = true;
        else if (ev & POLLOUT) ended = !WriteOutput();
      }
      if (writeFailed.exchange(false) && connected) ended = true;  // the door's thread's write
      if (ended) {
        HangUp();
        continue;
      }
      if (setup.modemLines && connected) {
        bool changed;
        {
          std::lock_guard<std::mutex> guard(m);
          changed = ReadModemLinesLocked(false);
          if (hungUp) connected = false;
        }
        if (changed) Changed();
      }
    }
  }

  Setup setup;
  int wakeFd = -1;
  std::thread thread;
  std::atomic<bool> stopping{false};
  std::atomic<uint64_t> stopDeadline{0};
  std::atomic<bool> dtrDropped{false};
  std::atomic<bool> sighup{false};
  std::atomic<bool> writeFailed{false};
  bool connected = false;          // line thread (and Start) only: not hung up
  // The writer's state, under `io`: the line's thread and the door's
  // thread writing its own bytes (which only tries the lock, so it never
  // waits for the line's thread).
  std::mutex io;
  std::vector<uint8_t> wire;       // bytes on their way out
  TelnetFilter filter;
  LineCharset charset;
};

// The process (or the system) has no descriptor left to give.
bool OutOfDescriptors(int err) { return err == EMFILE || err == ENFILE; }

// The preamble that connecting and listening share: resolves HOST:PORT
// (`passive`: an address to listen on), makes a non-blocking stream socket
// for each address in turn and hands it to `use`, which keeps it (true) or
// says why not (false; the socket is then closed). The first socket kept,
// or -1 with `why` from the last address tried.
template <typename Use>
int FirstSocket(const std::string& host, int port, bool passive, std::string& why, Use use) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (passive) hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    why = gai_strerror(rc);
    return -1;
  }
  int result = -1;
  for (addrinfo* a = found; a; a = a->ai_next) {
    int fd = sys::Socket(sys::Area::Line, a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      if (OutOfDescriptors(errno)) NoDescriptor("the line's socket", errno);
      why = std::strerror(errno);
      continue;
    }
    if (use(fd, *a, why)) {
      result = fd;
      break;
    }
    sys::Close(sys::Area::Line, fd);
  }
  freeaddrinfo(found);
  return result;
}

int ConnectTcp(const std::string& host, int port, std::string& why) {
  int result = FirstSocket(host, port, false, why, [](int fd, const addrinfo& a, std::string& why) {
    if (sys::Connect(sys::Area::Line, fd, a.ai_addr, a.ai_addrlen) != 0 && errno != EINPROGRESS) {
      why = std::strerror(errno);
      return false;
    }
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    if (sys::Poll(sys::Area::Line, &p, 1, 10000) == 1 &&
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
      return true;
    why = error ? std::strerror(error) : "no answer";
    return false;
  });
  if (result >= 0) {
    int one = 1;
    setsockopt(result, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return result;
}

int Listen(const std::string& host, int port, std::string& why) {
  return FirstSocket(host, port, true, why, [](int fd, const addrinfo& a, std::string& why) {
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (sys::Bind(sys::Area::Line, fd, a.ai_addr, a.ai_addrlen) == 0 && sys::Listen(sys::Area::Line, fd, 1) == 0)
      return true;
    why = std::strerror(errno);
    return false;
  });
}

// Where a listening socket waits, as a caller would dial it: "127.0.0.1
// port 2323", "[::1] port 2323".
std::string ListeningAt(int listener) {
  sockaddr_storage at{};
  socklen_t length = sizeof at;
  char host[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) == 0) {
    if (at.ss_family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&at);
      inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
      port = ntohs(in->sin_port);
    } else if (at.ss_family == AF_INET6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&at);
      inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
      port = ntohs(in6->sin6_port);
      return std::string("[") + host + "] port " + std::to_string(port);
    }
  }
  return std::string(host) + " port " + std::to_string(port);
}

// The door answers the first call, as a modem does before a BBS starts its
// door: it waits here, acting on SIGTERM, SIGINT and SIGHUP meanwhile.
int AwaitCaller(int listener) {
  for (;;) {
    pollfd p{listener, POLLIN, 0};
    int ready = sys::Poll(sys::Area::Line, &p, 1, 100);
    CheckPendingSignal();
    if (ready < 0 && errno != EINTR) return -1;
    if (ready <= 0) continue;
    int fd = sys::Accept4(sys::Area::Line, listener, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return fd;
    }
    if (OutOfDescriptors(errno)) NoDescriptor("the caller's connection", errno);
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
      return -1;
  }
}

// Raw mode on a terminal the door shares, with the mode kept for the end.
void TakeTerminal(FdLine::Setup& s, int fd) {
  termios t;
  if (!isatty(fd) || tcgetattr(fd, &t) != 0) return;
  s.saved = t;
  s.terminalFd = fd;
  s.restoreTerminal = true;
  MakeRaw(t);
  sys::Tcsetattr(sys::Area::Line, fd, TCSANOW, t);
}

}  // namespace

bool BindingSyntaxValid(const std::string& value, std::string& error) {
  Binding b;
  if (value.empty() || ParseBinding(value, b)) return true;
  error = BindingRule;
  return false;
}

Line* OpenBinding(const std::string& value, std::string& why) {
  Binding b;
  if (!ParseBinding(value, b)) {
    why = BindingRule;
    return nullptr;
  }
  FdLine::Setup s;
  s.kind = b.kind;
  s.telnet = b.telnet;
  s.charset = b.charset;
  switch (b.kind) {
    case Kind::Device: {
      int fd = sys::Open(sys::Area::Line, b.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        why = std::strerror(errno);
        return nullptr;
      }
      termios t;
      if (!isatty(fd) || tcgetattr(fd, &t) != 0) {
        why = "not a terminal device";
        sys::Close(sys::Area::Line, fd);
        return nullptr;
      }
      s.inFd = s.outFd = fd;
      s.own = true;
      s.saved = t;
      s.terminalFd = fd;
      s.restoreTerminal = true;
      MakeRaw(t);
      // The door watches DCD itself and must not hang the caller up when it
      // closes the port; CTS is the door's own flow control.
      t.c_cflag |= CLOCAL | CREAD;
      t.c_cflag &= ~static_cast<tcflag_t>(HUPCL | CRTSCTS);
      cfsetspeed(&t, B9600);
      sys::Tcsetattr(sys::Area::Line, fd, TCSANOW, t);
      int bits = 0;
      s.modemLines = sys::Ioctl(sys::Area::Line, fd, TIOCMGET, &bits) == 0;
      s.sighup = IsControllingTerminal(fd);
      break;
    }
    case Kind::Stdio:
      s.inFd = 0;
      s.outFd = 1;
      if (sys::Fcntl(sys::Area::Line, 0, F_GETFD) < 0 || sys::Fcntl(sys::Area::Line, 1, F_GETFD) < 0) {
        why = "standard input or output is closed";
        return nullptr;
      }
      TakeTerminal(s, 0);
      s.sighup = true;
      break;
    case Kind::Fd:
      if (sys::Fcntl(sys::Area::Line, b.fd, F_GETFD) < 0) {
        why = "fd " + std::to_string(b.fd) + " is not open";
        return nullptr;
      }
      s.inFd = s.outFd = b.fd;
      s.socket = IsSocket(b.fd);
      TakeTerminal(s, b.fd);
      s.sighup = IsControllingTerminal(b.fd);
      break;
    case Kind::Tcp: {
      int fd = ConnectTcp(b.host, b.port, why);
      if (fd < 0) return nullptr;
      s.inFd = s.outFd = fd;
      s.own = true;
      s.socket = true;
      break;
    }
    case Kind::Listen: {
      int listener = Listen(b.host, b.port, why);
      if (listener < 0) return nullptr;
      // The sysop's screen (or the log) says where the door waits.
      WriteLocalLine(std::string(b.rlogin ? "Waiting for an RLogin caller on " : "Waiting for a telnet caller on ") +
                     ListeningAt(listener));
      int fd = AwaitCaller(listener);
      sys::Close(sys::Area::Line, listener);  // one caller per run: nobody else is let in
      if (fd < 0) {
        why = std::strerror(errno);
        return nullptr;
      }
      s.inFd = s.outFd = fd;
      s.own = true;
      s.socket = true;
      break;
    }
  }
  // A call that arrives with its caller is answered before the line runs:
  // a refused one has had its one line, and its connection is closed.
  if (b.rlogin && !AnswerRlogin(s.inFd, s.outFd, b.charset == Charset::Utf8, why)) {
    if (s.restoreTerminal) sys::Tcsetattr(sys::Area::Line, s.terminalFd, TCSANOW, s.saved);
    if (s.socket && s.inFd >= 0) shutdown(s.inFd, SHUT_RDWR);
    if (s.own) sys::Close(sys::Area::Line, s.inFd);
    return nullptr;
  }
  // A socket is written with MSG_DONTWAIT; a device was opened non-blocking.
  s.directWrite = s.socket || s.kind == Kind::Device;
  // The line thread's wake-up, once the line is open (made earlier, it
  // could take the number of an fd:N binding that is not open); a node
  // without a descriptor for it ends here.
  const int wake = sys::Eventfd(sys::Area::Line, 0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) NoDescriptor("the line's wake-up", errno);
  return new FdLine(s, wake);
}

bool SameTerminalAsBinding(int fd, const std::string& value) {
  Binding b;
  if (!ParseBinding(value, b)) return false;
  struct stat mine;
  if (sys::Fstat(sys::Area::Line, fd, mine) != 0 || !S_ISCHR(mine.st_mode)) return false;
  auto same = [&](int other) {
    struct stat st;
    if (sys::Fstat(sys::Area::Line, other, st) != 0 || !S_ISCHR(st.st_mode)) return false;
    if (st.st_rdev == mine.st_rdev) return true;
    // /dev/tty stands for the controlling terminal under its own number.
    return IsControllingTerminal(fd) && IsControllingTerminal(other);
  };
  switch (b.kind) {
    case Kind::Stdio:
      return same(0) || same(1);
    case Kind::Fd:
      return same(b.fd);
    case Kind::Device: {
      struct stat st;
      return sys::Stat(sys::Area::Line, b.path.c_str(), st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == mine.st_rdev;
    }
    default:
      return false;
  }
}

}  // namespace machine
