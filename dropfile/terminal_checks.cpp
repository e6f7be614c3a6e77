// The questions to the caller's terminal that the set-up asks: the ANSI
// question after its cursor-position request, and the Y or N answer.
#include <string>

#include "console/console.h"
#include "console/terminal_codes.h"
#include "dropfile/dropfile.h"
#include "services/call_guard.h"
#include "services/tick_clock.h"
#include "platform/dos.h"
#include "platform/keyboard.h"

uint8_t AskYesNo(DoorContext& ctx) {
  // The caller or the sysop answers; the call guard runs meanwhile, as at
  // every wait: the time limit ends the call here too, the sysop's F1, F2
  // and F3 act, and a local Y or N reaches the answer through lastKey. A
  // caller who hangs up is noticed when GetKey takes a byte (the line then
  // delivers the modem's "NO CARRIER") and finds the carrier gone.
  for (;;) {
    uint8_t key = GetKey();
    ctx.lastKey = static_cast<uint8_t>(UpCase(static_cast<char>(key)));
    CheckCall(ctx);
    if (ctx.lastKey == 'Y' || ctx.lastKey == 'N') return ctx.lastKey;
    if (key == 0 && ReceiveEmpty() && !KeyPressed()) Idle();
  }
}

void CheckAnsi(DoorContext& ctx, uint16_t waitTicks, const PString& goodbye) {
  SendString("\n\n\n\n\r" + AnsiAskPosition() + " Ghoulrun needs ANSI emulation.");
  // Keeps the cursor-position report away from the answer: every byte that
  // arrives until its closing R (or for waitTicks + 1 ticks) is dropped.
  // Local keys wait for the question.
  StepTicks.store(0);
  TickWait probe = BeginTickWait(StepTicks, static_cast<uint16_t>(waitTicks + 1));
  for (;;) {
    CheckLineAndTime();
    ctx.lastKey = GetKey();
    if (TickWaitOver(probe) || ctx.lastKey == 'R') break;
    if (ctx.lastKey == 0) Idle();
  }
  EndTickWait(probe);
  SendString(PS(" Do you have it? (y/n) "));
  if (AskYesNo(ctx) == 'N') {
    SendString(goodbye);
    Halt(0);
  }
}
