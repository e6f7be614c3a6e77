// The line chat between the nodes through the shared chat file.
#pragma once

#include "main/door_context.h"

void NodeChat(DoorContext& ctx);
