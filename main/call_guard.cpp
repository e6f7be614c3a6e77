// STUB
#include "main/call_guard.h"
// Both checks return without effect, and the time text is empty for any argument.
void CheckCall(DoorContext&) {}
PString StatusTimeText(int32_t) { return PString{}; }
void CheckLineAndTime() {}
