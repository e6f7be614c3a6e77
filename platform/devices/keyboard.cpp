// The BIOS keyboard: a buffer of key codes, filled by the decoder of the
// bytes that the sysop's terminal sends in raw mode. The decoder is one
// state machine fed byte by byte, so a sequence split across reads decodes
// the same as one read whole.
#include "platform/devices/keyboard.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <string>

#include "platform/devices/devices_internal.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"
#include "platform/tools/cp437.h"
#include "platform/tools/syscalls.h"

namespace {

// The buffer is larger than a PC's 15 keys, so a pasted line survives, but
// bounded: past it, keys are dropped, as the BIOS drops them when full.
constexpr size_t KeyBufferLimit = 1024;

std::mutex keyMutex;
std::deque<uint8_t> keys;
// Keys pushed so far, for the call guard's inactivity limit.
std::atomic<uint32_t> keysTyped{0};
// The last code ReadKey gave was the 0 of a key without a character code:
// the code at the front of the buffer is that key's scan code.
bool scanCodeNext = false;

constexpr uint8_t Esc = 0x1B;

// The reader waits 50 ms for the rest of a sequence. Past that, a lone ESC
// is the Escape key; but a CSI or SS3 that has begun is some key's sequence
// cut by a slow link or a busy terminal, and its rest (";5A" of a Ctrl-Up)
// must not pass as keys: a ';' there would be the sysop's F1. So such a
// sequence is waited for up to LateSequenceMs after it opened; whatever of
// it arrives late is dropped up to and with its final byte.
constexpr uint64_t LateSequenceMs = 1000;

// The wait runs by the machine's now, which a test may set.
using sys::NowMs;
constexpr uint8_t Del = 0x7F;

// PC scan codes of the keys without a character code.
constexpr uint8_t ScanF1 = 0x3B, ScanHome = 0x47, ScanUp = 0x48, ScanPgUp = 0x49, ScanLeft = 0x4B,
                  ScanRight = 0x4D, ScanEnd = 0x4F, ScanDown = 0x50, ScanPgDn = 0x51, ScanIns = 0x52,
                  ScanDel = 0x53;

enum class DecodeState {
  Ground,      // plain bytes
  Escape,      // ESC seen
  Csi,         // ESC [ and parameters / intermediates
  CsiBracket,  // ESC [ [ (the Linux console's F1-F5)
  Ss3,         // ESC O
  String,      // OSC, DCS, SOS, PM, APC: up to ST or BEL
  StringEsc,   // ESC inside such a string
  Utf8,        // inside a UTF-8 character typed by the sysop
};

struct Decoder {
  DecodeState state = DecodeState::Ground;
  std::string params;       // parameter bytes of a CSI or SS3
  bool intermediate = false;
  bool late = false;        // the wait ran out inside this CSI or SS3
  uint64_t openedMs = 0;    // when its ESC [ or ESC O came
  char32_t codePoint = 0;   // UTF-8 being assembled
  int utf8Left = 0;
  uint8_t utf8Bytes[4] = {};
  int utf8Count = 0;
};

std::mutex decoderMutex;
Decoder decoder;

// Appends codes to the buffer as one entry (a function key's 0 and scan
// code are never split by the limit).
void PushCodes(const uint8_t* codes, int count) {
  keysTyped.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard lock(keyMutex);
    if (keys.size() + count > KeyBufferLimit) return;
    keys.insert(keys.end(), codes, codes + count);
  }
  machine::NotifyEvent();
}

void PushKey(uint8_t code) { PushCodes(&code, 1); }

void PushScan(uint8_t scan) {
  const uint8_t codes[2] = {0, scan};
  PushCodes(codes, 2);
}

// ESC [ ... final. Only the plain forms are keys; with a modifier
// parameter (ESC[1;5A), a private marker or an intermediate the sequence
// is some other key or a report, and is dropped.
void FinishCsi(Decoder& d, uint8_t final) {
  if (d.intermediate) return;
  const std::string& p = d.params;
  auto plainMove = [&](uint8_t scan) {
    if (p.empty() || p == "1") PushScan(scan);
  };
  switch (final) {
    case 'A': plainMove(ScanUp); return;
    case 'B': plainMove(ScanDown); return;
    case 'C': plainMove(ScanRight); return;
    case 'D': plainMove(ScanLeft); return;
    case 'H': plainMove(ScanHome); return;
    case 'F': plainMove(ScanEnd); return;
    case '~': break;
    default: return;
  }
  if (p.empty() || p.size() > 2 || p.find_first_not_of("0123456789") != std::string::npos) return;
  switch (std::stoi(p)) {
    case 1: case 7: PushScan(ScanHome); return;
    case 2: PushScan(ScanIns); return;
    case 3: PushScan(ScanDel); return;
    case 4: case 8: PushScan(ScanEnd); return;
    case 5: PushScan(ScanPgUp); return;
    case 6: PushScan(ScanPgDn); return;
    case 11: case 12: case 13: case 14: case 15:
      PushScan(static_cast<uint8_t>(ScanF1 + std::stoi(p) - 11)); return;
    case 17: case 18: case 19: case 20: case 21:
      PushScan(static_cast<uint8_t>(ScanF1 + 5 + std::stoi(p) - 17)); return;
    default: return;
  }
}

void FinishSs3(Decoder& d, uint8_t final) {
  if (!d.params.empty()) return;  // ESC O 5 P and the like: modified keys
  switch (final) {
    case 'P': case 'Q': case 'R': case 'S': PushScan(static_cast<uint8_t>(ScanF1 + final - 'P')); return;
    case 'A': PushScan(ScanUp); return;
    case 'B': PushScan(ScanDown); return;
    case 'C': PushScan(ScanRight); return;
    case 'D': PushScan(ScanLeft); return;
    case 'H': PushScan(ScanHome); return;
    case 'F': PushScan(ScanEnd); return;
    default: return;
  }
}

void StartSequence(Decoder& d, DecodeState state) {
  d.state = state;
  d.params.clear();
  d.intermediate = false;
  d.late = false;
  d.openedMs = NowMs();
}

// A byte that does not fit a UTF-8 character: the bytes gathered so far
// pass as themselves.
void FlushUtf8(Decoder& d) {
  for (int i = 0; i < d.utf8Count; ++i) PushKey(d.utf8Bytes[i]);
  d.utf8Count = 0;
  d.state = DecodeState::Ground;
}

void Ground(Decoder& d, uint8_t b) {
  if (b == Esc) {
    StartSequence(d, DecodeState::Escape);
  } else if (b == Del) {
    PushKey(0x08);  // the Backspace key of most terminals
  } else if (b == 0x00) {
    // Ctrl-@ (Ctrl-Space, Ctrl-2): the BIOS gives it as an extended key,
    // 0 and scan code 03h. A lone 0 would make the next key a scan code.
    PushScan(0x03);
  } else if (b >= 0xC2 && b <= 0xF4) {
    // The sysop's terminal speaks UTF-8: a character that CP437 has
    // becomes its CP437 code; a byte that starts no valid character
    // passes as itself.
    d.state = DecodeState::Utf8;
    d.utf8Left = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    d.codePoint = b & (b >= 0xF0 ? 0x07 : b >= 0xE0 ? 0x0F : 0x1F);
    d.utf8Bytes[0] = b;
    d.utf8Count = 1;
  } else {
    PushKey(b);
  }
}

void Feed(Decoder& d, uint8_t b);

// Inside a sequence, a control byte or a byte of 80h and above ends the
// sequence unfinished; it then counts as a key of its own (ESC starts a
// new sequence).
bool AbortsSequence(Decoder& d, uint8_t b) {
  if (b >= 0x20 && b < 0x7F) return false;
  d.state = DecodeState::Ground;
  Feed(d, b);
  return true;
}

void Feed(Decoder& d, uint8_t b) {
  switch (d.state) {
    case DecodeState::Ground:
      Ground(d, b);
      return;
    case DecodeState::Escape:
      if (b == '[') { StartSequence(d, DecodeState::Csi); return; }
      if (b == 'O') { StartSequence(d, DecodeState::Ss3); return; }
      if (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_') {
        d.state = DecodeState::String;
        return;
      }
      if (b == Esc || b < 0x20 || b >= 0x80) {
        // The first ESC was the Escape key on its own.
        d.state = DecodeState::Ground;
        PushKey(Esc);
        Feed(d, b);
        return;
      }
      // ESC and one more byte: an Alt-modified key, dropped whole.
      d.state = DecodeState::Ground;
      return;
    case DecodeState::Csi:
      if (AbortsSequence(d, b)) return;
      if (b == '[' && d.params.empty() && !d.intermediate) { d.state = DecodeState::CsiBracket; return; }
      if (b >= 0x30 && b <= 0x3F) {
        if (d.params.size() < 16) d.params.push_back(static_cast<char>(b));
        return;
      }
      if (b >= 0x20 && b <= 0x2F && b != '$') { d.intermediate = true; return; }
      // 40h-7Eh ends the sequence; so does '$', which rxvt uses to end its
      // Shift-modified keys (ESC[2$), so they do not swallow the next key.
      d.state = DecodeState::Ground;
      if (b == '$' || d.late) return;
      FinishCsi(d, b);
      return;
    case DecodeState::CsiBracket:
      if (AbortsSequence(d, b)) return;
      d.state = DecodeState::Ground;
      if (d.late) return;
      if (b >= 'A' && b <= 'E') PushScan(static_cast<uint8_t>(ScanF1 + b - 'A'));
      return;
    case DecodeState::Ss3:
      if (AbortsSequence(d, b)) return;
      if ((b >= '0' && b <= '9') || b == ';') {
        if (d.params.size() < 16) d.params.push_back(static_cast<char>(b));
        return;
      }
      d.state = DecodeState::Ground;
      if (!d.late) FinishSs3(d, b);
      return;
    case DecodeState::String:
      if (b == 0x07) d.state = DecodeState::Ground;
      else if (b == Esc) d.state = DecodeState::StringEsc;
      return;
    case DecodeState::StringEsc:
      if (b == '\\') { d.state = DecodeState::Ground; return; }
      // ESC ends the string in any case; this byte follows that ESC.
      d.state = DecodeState::Escape;
      Feed(d, b);
      return;
    case DecodeState::Utf8:
      if ((b & 0xC0) != 0x80) {
        FlushUtf8(d);
        Feed(d, b);
        return;
      }
      d.utf8Bytes[d.utf8Count++] = b;
      d.codePoint = (d.codePoint << 6) | (b & 0x3F);
      if (--d.utf8Left > 0) return;
      {
        int code = Cp437FromCodePoint(d.codePoint);
        d.utf8Count = 0;
        d.state = DecodeState::Ground;
        if (code >= 0) PushKey(static_cast<uint8_t>(code));
        // A character CP437 does not have is no key.
      }
      return;
  }
}

}  // namespace

bool KeyPressed() {
  machine::CheckPendingSignal();
  machine::LookAtClock();
  std::lock_guard lock(keyMutex);
  return !keys.empty();
}

uint8_t ReadKey() {
  for (;;) {
    {
      std::lock_guard lock(keyMutex);
      if (!keys.empty()) {
        uint8_t k = keys.front();
        keys.pop_front();
        scanCodeNext = !scanCodeNext && k == 0;
        return k;
      }
    }
    Idle();
  }
}

uint32_t KeysTyped() { return keysTyped.load(std::memory_order_relaxed); }

uint16_t ReadWholeKey() {
  for (;;) {
    {
      std::lock_guard lock(keyMutex);
      if (!keys.empty()) {
        uint8_t k = keys.front();
        keys.pop_front();
        if (scanCodeNext) {
          // A ReadKey before took only the 0 of this key.
          scanCodeNext = false;
          return static_cast<uint16_t>(ExtendedKey | k);
        }
        if (k != 0) return k;
        uint8_t scan = 0;
        if (!keys.empty()) {
          scan = keys.front();
          keys.pop_front();
        }
        return static_cast<uint16_t>(ExtendedKey | scan);
      }
    }
    Idle();
  }
}

uint16_t PeekWholeKey() {
  std::lock_guard lock(keyMutex);
  if (keys.empty()) return 0;
  uint8_t k = keys.front();
  if (scanCodeNext) return static_cast<uint16_t>(ExtendedKey | k);
  if (k != 0) return k;
  return static_cast<uint16_t>(ExtendedKey | (keys.size() > 1 ? keys[1] : 0));
}

namespace machine {

void KeyboardFeed(const uint8_t* bytes, int count) {
  std::lock_guard lock(decoderMutex);
  for (int i = 0; i < count; ++i) Feed(decoder, bytes[i]);
}

bool KeyboardDecoderPending() {
  std::lock_guard lock(decoderMutex);
  return decoder.state != DecodeState::Ground;
}

void KeyboardTimeout() {
  std::lock_guard lock(decoderMutex);
  switch (decoder.state) {
    case DecodeState::Escape:
      PushKey(Esc);
      break;
    case DecodeState::Utf8:
      FlushUtf8(decoder);
      break;
    case DecodeState::Csi:
    case DecodeState::CsiBracket:
    case DecodeState::Ss3:
      // Still pending, so the reader comes back every 50 ms until the
      // rest arrives or the longer wait is over.
      if (NowMs() - decoder.openedMs < LateSequenceMs) {
        decoder.late = true;
        return;
      }
      break;  // given up: what comes next is keys again
    default:
      break;  // an unfinished sequence is dropped
  }
  decoder = Decoder{};
}

void KeyboardPush(uint8_t code) { PushKey(code); }

void KeyboardClear() {
  {
    std::lock_guard lock(decoderMutex);
    decoder = Decoder{};
  }
  std::lock_guard lock(keyMutex);
  keys.clear();
  scanCodeNext = false;
}

}  // namespace machine
