// Port scripts for the UART and 8259 tests, over scripted lines. A script is one command a line:
//   bind N            COM N answers over a scripted line (DCD, CTS, DSR high);
//                     later commands act on COM N (also: com N)
//   handler Q KIND    vector 8+Q: "count" (only counts), "eoi" (counts, EOI),
//                     "lazy" (reads RBR every other run), "order3"/"order4"
//                     (log the IRQ, EOI, read RBR of COM2/COM1),
//                     "serve" (a small driver: serves every identity of COM1
//                     or COM2, logs received bytes and DCTS/DDCD, then EOI)
//   out AAAA VV       OutPort
//   in AAAA = VV      InPort must read VV
//   rx "TEXT"         the caller sends TEXT (\r \n \xNN escapes)
//   cts|dcd|dsr|ri 0|1, hold 0|1, lserr VV
//   sent "TEXT"       the line got exactly TEXT since the last check
//   irq N             N handler runs since the last check
//   log "TEXT"        the serve handler's log since the last check
//   order "DIGITS"    the IRQs the order handlers ran for since the last check
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "platform/bus/ports.h"
#include "platform/bus/uart.h"

namespace portscript {

inline int handlerRuns = 0;  // changed only under the interrupt lock
inline std::string serveLog;
inline uint16_t serveBase = 0x3F8;
inline std::string order;  // vectors run, as digits of the IRQ

inline void CountHandler() { ++handlerRuns; }
inline void Irq3Handler() { ++handlerRuns; order += '3'; OutPort(0x20, 0x20); InPort(0x2F8); }
inline void Irq4Handler() { ++handlerRuns; order += '4'; OutPort(0x20, 0x20); InPort(0x3F8); }
inline void EoiHandler() {
  ++handlerRuns;
  OutPort(0x20, 0x20);
}
// Leaves the cause alone on every other run: the line stays high.
inline void LazyHandler() {
  if (++handlerRuns % 2 == 0) InPort(0x3F8);
  OutPort(0x20, 0x20);
}
inline void ServeHandler() {
  ++handlerRuns;
  for (uint8_t iir = InPort(serveBase + 2); !(iir & 1); iir = InPort(serveBase + 2)) {
    switch ((iir >> 1) & 3) {
      case 2:
        serveLog.push_back(static_cast<char>(InPort(serveBase)));
        break;
      case 1:
        OutPort(serveBase + 1, InPort(serveBase + 1) & ~0x02);
        break;
      case 0: {
        uint8_t msr = InPort(serveBase + 6);
        if (msr & 0x01) serveLog += "<cts>";
        if (msr & 0x08) serveLog += (msr & 0x80) ? "<dcd+>" : "<dcd->";
        break;
      }
      default:
        InPort(serveBase + 5);
        break;
    }
  }
  OutPort(0x20, 0x20);
}

inline std::string Unescape(const std::string& quoted) {
  std::string text = quoted.substr(1, quoted.size() - 2), out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    char c = text[++i];
    if (c == 'r') out.push_back('\r');
    else if (c == 'n') out.push_back('\n');
    else if (c == 'x') {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else out.push_back(c);
  }
  return out;
}

inline int Hex(const std::string& s) { return std::stoi(s, nullptr, 16); }

inline int TakeRuns() {
  DisableInterrupts();
  int n = handlerRuns;
  handlerRuns = 0;
  EnableInterrupts();
  return n;
}

inline std::string TakeLog() {
  DisableInterrupts();
  std::string s;
  s.swap(serveLog);
  EnableInterrupts();
  return s;
}

inline void RunScript(const std::vector<std::string>& script) {
  int com = 1;
  for (const std::string& line : script) {
    SCOPED_TRACE(line);
    std::istringstream words(line);
    std::string op, a, b, c;
    words >> op >> a >> b >> c;
    std::string rest = line.substr(line.find(' ') + 1);
    if (op == "bind") {
      com = std::stoi(a);
      TestBindScriptedLine(com);
    } else if (op == "com") {
      com = std::stoi(a);
    } else if (op == "handler") {
      InterruptHandler h = b == "count" ? CountHandler
                           : b == "eoi"  ? EoiHandler
                           : b == "lazy" ? LazyHandler
                           : b == "order3" ? Irq3Handler
                           : b == "order4" ? Irq4Handler
                                         : ServeHandler;
      SetIntVec(static_cast<uint8_t>(8 + std::stoi(a)), h);
    } else if (op == "out") {
      OutPort(static_cast<uint16_t>(Hex(a)), static_cast<uint8_t>(Hex(b)));
    } else if (op == "in") {
      EXPECT_EQ(InPort(static_cast<uint16_t>(Hex(a))), Hex(c));
    } else if (op == "rx") {
      TestLineReceive(com, Unescape(rest));
    } else if (op == "cts") {
      TestLineSetCts(com, a == "1");
    } else if (op == "dcd") {
      TestLineSetCarrier(com, a == "1");
    } else if (op == "dsr") {
      TestLineSetDsr(com, a == "1");
    } else if (op == "ri") {
      TestLineSetRing(com, a == "1");
    } else if (op == "hold") {
      TestLineHoldOutput(com, a == "1");
    } else if (op == "lserr") {
      TestLineStatusError(com, static_cast<uint8_t>(Hex(a)));
    } else if (op == "hangup") {
      TestLineHangup(com);
    } else if (op == "sent") {
      EXPECT_EQ(TestLineSent(com), Unescape(rest));
    } else if (op == "irq") {
      EXPECT_EQ(TakeRuns(), std::stoi(a));
    } else if (op == "order") {
      DisableInterrupts();
      EXPECT_EQ(order, Unescape(rest));
      order.clear();
      EnableInterrupts();
    } else if (op == "log") {
      EXPECT_EQ(TakeLog(), Unescape(rest));
    } else if (op == "dtr") {
      EXPECT_EQ(TestLineDtr(com), a == "1");
    } else if (op == "rts") {
      EXPECT_EQ(TestLineRts(com), a == "1");
    } else {
      FAIL() << "unknown script command";
    }
  }
}

struct ScriptCase {
  const char* name;
  std::vector<std::string> script;
};
inline void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }
inline std::string CaseName(const ::testing::TestParamInfo<ScriptCase>& info) { return info.param.name; }

// Every test starts from a bus with no line bound, the 8259 at power-on
// and do-nothing handlers on the 8259's vectors.
class PortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MachineStartForTest();
    TestUnbindLines();
    for (uint8_t v = 8; v < 16; ++v) SetIntVec(v, nullptr);
    serveBase = 0x3F8;
    TakeRuns();
    TakeLog();
    order.clear();
  }
  void TearDown() override {
    TestUnbindLines();
    for (uint8_t v = 8; v < 16; ++v) SetIntVec(v, nullptr);
  }
};

}  // namespace portscript
