// STUB
#include "dropfile/dropfile.h"
void SetUpPort(uint16_t, uint16_t) {}
void CheckAnsi(DoorContext&, uint16_t, const PString&) {}
uint8_t AskYesNo(DoorContext&) { return 'Y'; }
