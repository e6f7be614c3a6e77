// The line side of a COM port: what stands where a PC has the modem and the
// telephone line. A line keeps the bytes the caller sent until the UART's
// receive buffer is free, takes the bytes the UART sends, and reports the
// modem lines (DCD, CTS, DSR, RI). Its back end (a scripted line for tests,
// or a file descriptor: a serial device, a pty, stdio, a socket) moves the
// bytes in its own thread.
//
// Locks: the UART calls the "UART side" operations with the interrupt lock
// held; they take the line's own mutex inside it. A back end changes the
// line under the line's mutex only, releases it, and then calls Changed(),
// which tells the owner (the bus): the bus takes the interrupt lock to run
// the line's step, never the other way round. The line knows nothing of
// the bus but that one callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace machine {

struct ModemLines {
  bool dcd = false;
  bool cts = false;
  bool dsr = false;
  bool ri = false;
};

// What a modem reports when the call is lost.
inline constexpr char NoCarrierText[] = "\r\nNO CARRIER\r\n";
// After a hang-up DCD goes low once the text above has been handed to the
// UART, and at the latest this long after the hang-up.
inline constexpr uint64_t CarrierDropLimitMs = 1000;

class Line {
 public:
  virtual ~Line() = default;

  // ---- UART side (interrupt lock held) ----
  // The next received byte, if any.
  bool TakeReceived(uint8_t& byte);
  // Hands one byte to the line; false when it cannot take it now (the UART
  // then keeps it in THR and offers it again at the next change). With
  // `later`, the back end is not woken now: WakeBackEnd does it once for
  // all the bytes of a step.
  bool Send(uint8_t byte, bool later = false);
  void WakeBackEnd();
  // The modem lines as the UART should show them now.
  ModemLines Modem();
  // Milliseconds (MonotonicMs) at which Modem() will change by itself
  // (the carrier-drop limit); 0 when none is due.
  uint64_t Deadline();
  // MCR's DTR or RTS changed; a DTR drop hangs the caller up.
  void Control(bool dtr, bool rts);
  // The divisor or the LCR changed (baud = 115200 / divisor).
  virtual void Format(unsigned baud, uint8_t lcr) { (void)baud; (void)lcr; }

  // ---- owner side ----
  // Starts the back end's thread (none for a scripted line).
  virtual void Start() {}
  // Ends the thread and gives back what the back end changed (terminal
  // modes); called once before the line is deleted.
  virtual void Stop() {}
  // The line takes SIGHUP as the caller's hang-up.
  virtual bool TakesSighup() const { return false; }
  // SIGHUP arrived (async-signal-safe).
  virtual void SighupArrived() {}
  // The owner names the line's COM port and what Changed() calls; done
  // before Start.
  void Attach(int port, void (*changed)(int com)) {
    com = port;
    changedHook = changed;
  }

 protected:
  // The back end changed the line (bytes received, room made, a modem line
  // moved); called without `m` held.
  void Changed() {
    if (changedHook != nullptr) changedHook(com);
  }

  // The back end's hooks, called with `m` held.
  virtual bool AcceptLocked() { return true; }
  virtual void OutputAdded() {}
  virtual void DtrDropped() {}
  virtual void ControlChanged(bool dtr, bool rts) { (void)dtr; (void)rts; }

  // The caller sent bytes.
  void ReceivedLocked(const uint8_t* bytes, size_t count);
  // The call is lost: the NO CARRIER text follows the bytes already
  // received, then DCD drops; what the door still sends is discarded (and
  // CTS stays high, so it never waits for a line that is gone).
  void CarrierLostLocked();
  // The back end wrote `count` bytes from the front of `out`.
  void OutputTakenLocked(size_t count);

  std::mutex m;
  std::deque<uint8_t> in;   // received, not yet in RBR
  std::deque<uint8_t> out;  // taken from THR, not yet written
  // 0: CTS is what the back end says (`cts`); else CTS is low while `out`
  // holds this many bytes, and high again once it is down to half.
  size_t outBound = 0;
  ModemLines lines;
  bool dtr = true;
  bool rts = true;
  bool hungUp = false;          // the call is over
  bool wakeOwed = false;        // bytes added since the back end was last woken
  bool carrierDropPending = false;
  uint64_t carrierDropAt = 0;   // MonotonicMs limit for the DCD drop

 protected:
  int com = 0;  // the COM port the owner attached the line to

 private:
  void (*changedHook)(int com) = nullptr;
};

// Milliseconds of a monotonic clock.
uint64_t MonotonicMs();

// ---- the scripted line (tests) ----------------------------------------
class ScriptedLine : public Line {
 public:
  ScriptedLine();
  void Receive(const std::string& bytes);
  void SetModem(bool cts, bool dcd, bool dsr, bool ri);
  void Hangup();
  std::string TakeSent();
  void HoldOutput(bool hold);
  bool Dtr();
  bool Rts();

 protected:
  bool AcceptLocked() override { return !hold; }
  void OutputAdded() override;
  void DtrDropped() override;

 private:
  std::string sent;
  bool hold = false;
};

}  // namespace machine
