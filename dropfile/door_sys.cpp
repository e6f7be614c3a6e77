// STUB
#include "dropfile/dropfile.h"
void ReadDoorSys(DoorContext&) {}
