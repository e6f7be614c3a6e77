// The line side of a COM port: what stands where a PC has the modem and the
// telephone line. A line keeps the bytes the caller sent until the UART's
// receive buffer is free, takes the bytes the UART sends, and reports the
// modem lines (DCD, CTS, DSR, RI). Its back end (a scripted line for tests,
// or a file descriptor: a serial device, a pty, stdio, a socket) moves the
// bytes in its own thread.
//
// Who writes the bytes the UART sends: the bytes a platform thread's step
// sends (a paced THR served by the bus, a handler run for a received byte)
// wake the back end's thread at the end of the step. The bytes the door's
// own thread sends are owed to the line until that thread writes them
// itself, without waking anyone: the first byte of the answer to a byte
// received and every FlushChunk bytes at the end of the port access that
// sent them, the rest before the door's thread sleeps in Idle. Bytes owed
// for longer than OwedLimitNs (the door busy elsewhere) go to the back end
// by the bus's timer.
//
// Locks: the UART calls the "UART side" operations with the interrupt lock
// held; they take the line's own mutex inside it. A back end changes the
// line under the line's mutex only, releases it, and then calls Changed(),
// which tells the owner (the bus): the bus takes the interrupt lock to run
// the line's step, never the other way round. The line knows nothing of
// the bus but that one callback.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "platform/tools/syscalls.h"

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
// The door's thread writes what it owes once this many bytes wait.
inline constexpr size_t FlushChunk = 1024;
// Bytes the door's thread owes for longer than this go to the back end.
inline constexpr int64_t OwedLimitNs = 10'000'000;

class Line {
 public:
  virtual ~Line() = default;

  // ---- UART side (interrupt lock held) ----
  // The next received byte, if any.
  bool TakeReceived(uint8_t& byte);
  // Hands one byte to the line; false when it cannot take it now (the UART
  // then keeps it in THR and offers it again at the next change). `paced`:
  // the UART paces its bytes, so an answer's first byte is not written
  // alone.
  bool Send(uint8_t byte, bool paced);
  // The back end's thread takes every byte waiting (the end of a platform
  // thread's step, or owed bytes the door's thread did not write).
  void WakeBackEnd();
  // The modem lines as the UART should show them now.
  ModemLines Modem();
  // Milliseconds (MonotonicMs) at which Modem() will change by itself
  // (the carrier-drop limit); 0 when none is due. A load: asked after
  // every port access.
  uint64_t Deadline() const { return dropDeadline.load(std::memory_order_relaxed); }
  // MCR's DTR or RTS changed; a DTR drop hangs the caller up.
  void Control(bool dtr, bool rts);
  // The divisor or the LCR changed (baud = 115200 / divisor).
  virtual void Format(unsigned baud, uint8_t lcr) { (void)baud; (void)lcr; }

  // ---- owner side ----
  // A platform thread's step sent bytes, or the door's thread owes some:
  // the end of a step on a platform thread calls WakeBackEnd.
  bool WriterNeeded() const { return writerNeeded.load(std::memory_order_relaxed); }
  // The door's thread owes bytes it should write now (the end of its port
  // access); taking the flag clears it. Asked after every port access: a
  // load, and a write only when it is set.
  bool TakeFlushWanted() {
    return flushWanted.load(std::memory_order_relaxed) && flushWanted.exchange(false, std::memory_order_relaxed);
  }
  // sys::MonotonicNs of the oldest byte the door's thread owes; 0 when none.
  int64_t OwedSinceNs() const { return owedSinceNs.load(std::memory_order_relaxed); }
  // Writes the owed bytes on the calling thread (the door's, holding no
  // interrupt lock) where the back end can do so without blocking; else
  // hands them to the back end's thread.
  virtual void Flush() { WakeBackEnd(); }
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
  // Whether bytes sent wait for a writer (an fd line) or are taken at
  // once (a scripted line).
  virtual bool DefersOutputLocked() const { return false; }
  virtual void OutputAdded() {}
  virtual void DtrDropped() {}
  virtual void ControlChanged(bool dtr, bool rts) { (void)dtr; (void)rts; }

  // The caller sent bytes.
  void ReceivedLocked(const uint8_t* bytes, size_t count);
  // The call is lost: the NO CARRIER text follows the bytes already
  // received, then DCD drops; what the door still sends is discarded (and
  // CTS stays high, so it never waits for a line that is gone).
  void CarrierLostLocked();
  // The back end took `count` bytes from the front of `out` to write them.
  void OutputTakenLocked(size_t count);
  // The owed bytes are the writer's now (the back end's, or the door's
  // thread writing them itself).
  void OwedTakenLocked();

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
  bool wakeOwed = false;        // a platform thread's step sent bytes, the back end not yet woken
  bool handed = false;          // the back end's thread writes what `out` holds
  size_t owed = 0;              // bytes the door's thread sent and has not written
  bool answerDue = false;       // bytes received since the door's thread last sent one
  bool carrierDropPending = false;
  uint64_t carrierDropAt = 0;   // MonotonicMs limit for the DCD drop
  // Deadline()'s value, set anew whenever the two above change (m held).
  void DropDeadlineChangedLocked() {
    dropDeadline.store(!carrierDropPending ? 0 : carrierDropAt != 0 ? carrierDropAt : 1,
                       std::memory_order_relaxed);
  }

 protected:
  int com = 0;  // the COM port the owner attached the line to

 private:
  void (*changedHook)(int com) = nullptr;
  std::atomic<uint64_t> dropDeadline{0};
  std::atomic<bool> writerNeeded{false};
  std::atomic<bool> flushWanted{false};
  std::atomic<int64_t> owedSinceNs{0};
};

// The lines' times are the platform's monotonic clock, in milliseconds.
using sys::MonotonicMs;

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
