// Door set-up: the DOOR.SYS and DORINFO readers, the port set-up and the
// questions to the caller's terminal.
#pragma once

#include <cstdint>

#include "services/door_context.h"
#include "platform/pstring.h"

void ReadDoorSys(DoorContext& ctx);
void ReadDorinfo(DoorContext& ctx);
void SetUpPort(uint16_t port, uint16_t speed);
void CheckAnsi(DoorContext& ctx, uint16_t waitTicks, const PString& goodbye);
uint8_t AskYesNo(DoorContext& ctx);
