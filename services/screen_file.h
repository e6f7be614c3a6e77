// The sysop's ANSI screen files, sent byte for byte; 01h is a pause.
#pragma once

#include "services/door_context.h"
#include "platform/pstring.h"

void ShowScreen(DoorContext& ctx, PString baseName);
