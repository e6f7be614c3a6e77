// The line side shared by every back end, and the scripted line of the
// tests.
#include "platform/line.h"

#include <chrono>

namespace machine {

// Moves bytes between the program and a back end through two queues, `in` and `out`, both guarded
// by the mutex `m`. Send fills `out` and OutputAdded tells the back end, while OutputTakenLocked
// removes what was taken; received bytes wait in `in` for TakeReceived. Methods ending in Locked
// expect `m` to be held already. A lost carrier shows late: its text is queued first, and Modem
// lowers DCD afterwards.
uint64_t MonotonicMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch()).count());
}

bool Line::TakeReceived(uint8_t& byte) {
  std::lock_guard<std::mutex> guard(m);
  if (in.empty()) return false;
  byte = in.front();
  in.pop_front();
  // The whole NO CARRIER text is in the UART: the carrier drop is due now.
  if (in.empty() && carrierDropPending) carrierDropAt = MonotonicMs();
  return true;
}

bool Line::Send(uint8_t byte, bool later) {
  std::lock_guard<std::mutex> guard(m);
  if (hungUp) return true;  // nobody listens any more
  if (!AcceptLocked()) return false;
  if (outBound != 0 && out.size() >= outBound) return false;
  bool wasEmpty = out.empty();
  out.push_back(byte);
  if (outBound != 0 && out.size() >= outBound) lines.cts = false;
  // The back end takes all that is there once woken: one wake per burst.
  if (wasEmpty) {
    if (later)
      wakeOwed = true;
    else
      OutputAdded();
  }
  return true;
}

// Needed after Sends with `later` set: once `out` holds a byte, further Sends wake nobody.
void Line::WakeBackEnd() {
  std::lock_guard<std::mutex> guard(m);
  if (!wakeOwed) return;
  wakeOwed = false;
  if (!out.empty()) OutputAdded();
}

ModemLines Line::Modem() {
  std::lock_guard<std::mutex> guard(m);
  // DCD stays up until the reader has emptied `in` or the time limit has passed, so a reader that
  // stops reading cannot hold it up forever.
  if (carrierDropPending && (in.empty() || MonotonicMs() >= carrierDropAt)) {
    carrierDropPending = false;
    lines.dcd = false;
  }
  return lines;
}

uint64_t Line::Deadline() {
  std::lock_guard<std::mutex> guard(m);
  if (!carrierDropPending) return 0;
  // 0 means no deadline, so a due time of 0 is returned as 1.
  return carrierDropAt != 0 ? carrierDropAt : 1;
}

void Line::Control(bool newDtr, bool newRts) {
  std::lock_guard<std::mutex> guard(m);
  if (newDtr == dtr && newRts == rts) return;
  bool dropped = dtr && !newDtr;
  dtr = newDtr;
  rts = newRts;
  // Both hooks run with `m` held, so they must not lock it again.
  ControlChanged(dtr, rts);
  if (dropped) DtrDropped();
}

void Line::ReceivedLocked(const uint8_t* bytes, size_t count) {
  if (hungUp) return;
  in.insert(in.end(), bytes, bytes + count);
}

// `hungUp` makes a repeated loss return at once, so the text is queued once per call.
void Line::CarrierLostLocked() {
  if (hungUp) return;
  hungUp = true;
  const char* text = NoCarrierText;
  while (*text) in.push_back(static_cast<uint8_t>(*text++));
  carrierDropPending = true;
  carrierDropAt = MonotonicMs() + CarrierDropLimitMs;
  out.clear();
  if (outBound != 0) lines.cts = true;
}

void Line::OutputTakenLocked(size_t count) {
  if (count > out.size()) count = out.size();
  out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(count));
  // CTS falls at the bound and rises at half of it: with a bound of 10 it drops at 10 queued bytes
  // and returns at 5.
  if (outBound != 0 && !lines.cts && out.size() <= outBound / 2) lines.cts = true;
}

// ---- the scripted line ----------------------------------------------------

ScriptedLine::ScriptedLine() { lines = ModemLines{true, true, true, false}; }

void ScriptedLine::Receive(const std::string& bytes) {
  std::lock_guard<std::mutex> guard(m);
  ReceivedLocked(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void ScriptedLine::SetModem(bool cts, bool dcd, bool dsr, bool ri) {
  std::lock_guard<std::mutex> guard(m);
  lines.cts = cts;
  lines.dsr = dsr;
  lines.ri = ri;
  if (!carrierDropPending) lines.dcd = dcd;
  if (dcd) hungUp = false;  // a new call
}

void ScriptedLine::Hangup() {
  std::lock_guard<std::mutex> guard(m);
  CarrierLostLocked();
}

std::string ScriptedLine::TakeSent() {
  std::lock_guard<std::mutex> guard(m);
  std::string result;
  result.swap(sent);
  return result;
}

void ScriptedLine::HoldOutput(bool h) {
  std::lock_guard<std::mutex> guard(m);
  hold = h;
}

bool ScriptedLine::Dtr() {
  std::lock_guard<std::mutex> guard(m);
  return dtr;
}

bool ScriptedLine::Rts() {
  std::lock_guard<std::mutex> guard(m);
  return rts;
}

// Called with `m` held; leaving `out` empty makes the next Send call it again.
void ScriptedLine::OutputAdded() {
  // The far end takes every byte at once.
  while (!out.empty()) {
    sent.push_back(static_cast<char>(out.front()));
    out.pop_front();
  }
}

void ScriptedLine::DtrDropped() { CarrierLostLocked(); }

}  // namespace machine
