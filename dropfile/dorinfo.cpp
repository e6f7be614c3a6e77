// STUB
#include "dropfile/dropfile.h"
void ReadDorinfo(DoorContext&) {}
