// The line side shared by every back end, and the scripted line of the
// tests.
#include "platform/bus/line.h"

#include "platform/dos/dos_internal.h"
#include "platform/tools/syscalls.h"

namespace machine {

bool Line::TakeReceived(uint8_t& byte) {
  std::lock_guard<std::mutex> guard(m);
  if (in.empty()) return false;
  byte = in.front();
  in.pop_front();
  // The whole NO CARRIER text is in the UART: the carrier drop is due now.
  if (in.empty() && carrierDropPending) {
    carrierDropAt = MonotonicMs();
    DropDeadlineChangedLocked();
  }
  return true;
}

bool Line::Send(uint8_t byte, bool paced) {
  std::lock_guard<std::mutex> guard(m);
  if (hungUp) return true;  // nobody listens any more
  if (!AcceptLocked()) return false;
  if (outBound != 0 && out.size() >= outBound) return false;
  bool wasEmpty = out.empty();
  out.push_back(byte);
  if (outBound != 0 && out.size() >= outBound) lines.cts = false;
  if (!DefersOutputLocked()) {
    if (wasEmpty) OutputAdded();  // taken at once
    return true;
  }
  writerNeeded.store(true, std::memory_order_relaxed);
  if (OnPlatformThread()) {
    wakeOwed = true;  // the end of this step wakes the back end
    return true;
  }
  if (owed++ == 0) owedSinceNs.store(sys::MonotonicNs(), std::memory_order_relaxed);
  // The answer to what the caller sent starts at once; the rest of it
  // follows in chunks, or all at once when the door's thread waits.
  if ((answerDue && !paced) || owed >= FlushChunk) flushWanted.store(true, std::memory_order_relaxed);
  answerDue = false;
  return true;
}

void Line::WakeBackEnd() {
  std::lock_guard<std::mutex> guard(m);
  if (!wakeOwed && owed == 0) return;
  wakeOwed = false;
  OwedTakenLocked();
  if (out.empty()) return;
  handed = true;
  OutputAdded();
}

void Line::OwedTakenLocked() {
  owed = 0;
  owedSinceNs.store(0, std::memory_order_relaxed);
  flushWanted.store(false, std::memory_order_relaxed);
  writerNeeded.store(wakeOwed, std::memory_order_relaxed);
}

ModemLines Line::Modem() {
  std::lock_guard<std::mutex> guard(m);
  if (carrierDropPending && (in.empty() || MonotonicMs() >= carrierDropAt)) {
    carrierDropPending = false;
    DropDeadlineChangedLocked();
    lines.dcd = false;
  }
  return lines;
}

void Line::Control(bool newDtr, bool newRts) {
  std::lock_guard<std::mutex> guard(m);
  if (newDtr == dtr && newRts == rts) return;
  bool dropped = dtr && !newDtr;
  dtr = newDtr;
  rts = newRts;
  ControlChanged(dtr, rts);
  if (dropped) DtrDropped();
}

void Line::ReceivedLocked(const uint8_t* bytes, size_t count) {
  if (hungUp) return;
  in.insert(in.end(), bytes, bytes + count);
  if (count != 0) answerDue = true;
}

void Line::CarrierLostLocked() {
  if (hungUp) return;
  hungUp = true;
  const char* text = NoCarrierText;
  while (*text) in.push_back(static_cast<uint8_t>(*text++));
  carrierDropPending = true;
  carrierDropAt = MonotonicMs() + CarrierDropLimitMs;
  DropDeadlineChangedLocked();
  out.clear();
  wakeOwed = false;
  handed = false;
  OwedTakenLocked();
  if (outBound != 0) lines.cts = true;
}

void Line::OutputTakenLocked(size_t count) {
  if (count > out.size()) count = out.size();
  out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(count));
  if (outBound != 0 && !lines.cts && out.size() <= outBound / 2) lines.cts = true;
  // Whoever writes has taken all: nothing is owed, nothing handed over.
  if (out.empty()) {
    handed = false;
    wakeOwed = false;
    OwedTakenLocked();
  }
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

void ScriptedLine::OutputAdded() {
  // The far end takes every byte at once.
  while (!out.empty()) {
    sent.push_back(static_cast<char>(out.front()));
    out.pop_front();
  }
}

void ScriptedLine::DtrDropped() { CarrierLostLocked(); }

}  // namespace machine
