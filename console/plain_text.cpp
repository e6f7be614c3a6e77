// Outside text made safe for the callers' terminals: control bytes shown
// as a stand-in.
#include "console/plain_text.h"

bool IsControlByte(uint8_t ch) { return ch < 0x20 || ch == 0x7F; }

PString PlainText(const PString& text) {
  PString plain = text;
  for (int i = 0; i < plain.length; ++i) {
    if (IsControlByte(static_cast<uint8_t>(plain.chars[i]))) plain.chars[i] = ControlStandIn;
  }
  return plain;
}
