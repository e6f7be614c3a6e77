// STUB: replaced by the local keyboard work.
#include "platform/keyboard.h"

#include <deque>
#include <mutex>

#include "platform/dos.h"
#include "platform/internal.h"

namespace {
// A first-in, first-out queue of key codes under one mutex; a reader that finds it empty calls
// Idle with the lock released, so that a push can get in.
std::mutex keyMutex;
std::deque<uint8_t> keys;
}  // namespace

bool KeyPressed() { std::lock_guard lock(keyMutex); return !keys.empty(); }
uint8_t ReadKey() {
  for (;;) {
    { std::lock_guard lock(keyMutex);
      if (!keys.empty()) { uint8_t k = keys.front(); keys.pop_front(); return k; } }
    Idle();
  }
}
namespace machine {
void KeyboardFeed(const uint8_t* bytes, int count) { for (int i = 0; i < count; ++i) KeyboardPush(bytes[i]); }
// The inner block releases the lock before NotifyEvent runs.
void KeyboardPush(uint8_t code) { { std::lock_guard lock(keyMutex); keys.push_back(code); } NotifyEvent(); }
void KeyboardClear() { std::lock_guard lock(keyMutex); keys.clear(); }
}  // namespace machine
