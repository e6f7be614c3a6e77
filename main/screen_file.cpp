// STUB
#include "main/screen_file.h"
// Returns at once, ignoring both arguments, so a call shows nothing.
void ShowScreen(DoorContext&, PString) {}
