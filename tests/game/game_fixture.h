// What the game's tests share: a board drawn from a small picture, the bytes
// the game sent (with the echo flag of each), and a clock the test ticks.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "game/game.h"
#include "services/tick_clock.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "platform/devices/video.h"

namespace gametest {

// The clock the tests tick by hand (TestTicks): the counters the game reads,
// saturating as the door's clock does.
inline void TestTickHandler() {
  for (auto* counter : {&StepTicks, &MissileTicks, &GuardTicks, &PlayTicks}) {
    uint16_t v = counter->load();
    while (v != 65535 && !counter->compare_exchange_weak(v, static_cast<uint16_t>(v + 1))) {
    }
  }
  TimeLeftTicks.fetch_sub(1);
}

// Lays a picture over the top-left corner of an empty board: '#' wall, '.'
// floor, '@' the player, 'Z' a zombie (numbered in reading order), '1'-'9'
// a missile mark of that slot (the slot itself is set by PutMissile).
inline void Lay(GameState& game, const std::vector<std::string>& picture) {
  game.board = Board{};
  game.zombieCount = 0;
  game.playerRow = 0;
  game.playerCol = 0;
  for (auto& z : game.zombies) z = ZombieSlot{};
  for (auto& m : game.missiles) m = MissileSlot{};
  for (size_t r = 0; r < picture.size(); ++r) {
    for (size_t c = 0; c < picture[r].size(); ++c) {
      uint8_t& cell = BoardCell(game.board, static_cast<int>(r + 1), static_cast<int>(c + 1));
      char ch = picture[r][c];
      if (ch == '#') cell = CellWall;
      if (ch == '@') {
        cell = CellPlayer;
        game.playerRow = static_cast<uint8_t>(r + 1);
        game.playerCol = static_cast<uint8_t>(c + 1);
      }
      if (ch == 'Z') {
        ++game.zombieCount;
        cell = static_cast<uint8_t>(ZombieCodeBase + game.zombieCount);
        game.zombies[game.zombieCount] = ZombieSlot{static_cast<uint8_t>(r + 1), static_cast<uint8_t>(c + 1)};
      }
      if (ch >= '1' && ch <= '9') cell = static_cast<uint8_t>(ch - '0');
    }
  }
}

inline void PutMissile(GameState& game, int slot, int row, int col, uint8_t dir) {
  game.missiles[slot] = MissileSlot{static_cast<uint8_t>(row), static_cast<uint8_t>(col), dir};
  BoardCell(game.board, row, col) = static_cast<uint8_t>(slot);
}

// The zombies' draws, scripted: a ZombieStep given ScriptedStep takes the
// steps of Script in order. Past the end of the script a test has gone
// wrong; the draws then run round the four codes, so the step still ends.
inline std::vector<int> scriptedSteps;
inline size_t scriptedNext = 0;
inline void Script(std::vector<int> steps) {
  scriptedSteps = std::move(steps);
  scriptedNext = 0;
}
inline int ScriptedStep() {
  if (scriptedNext < scriptedSteps.size()) return scriptedSteps[scriptedNext++];
  ADD_FAILURE() << "a zombie drew more steps than the script holds";
  return static_cast<int>(scriptedNext++ % 4);
}
inline bool ScriptUsedUp() { return scriptedNext == scriptedSteps.size(); }

class GameTest : public ::testing::Test {
 protected:
  DoorContext ctx;
  GameState game;
  SendRecord capture;

  void SetUp() override {
    MachineStartForTest();
    TestResetVideo();
    TestClearKeys();
    SetIntVec(0x1C, TestTickHandler);
    StepTicks = 0;
    MissileTicks = 0;
    PlayTicks = 0;
    GuardTicks = 0;
    TimeLeftTicks = 1000000;
    localEcho = true;
    localKeys = false;  // as the door runs after start-up
    ctx = DoorContext{};
    game = GameState{};
    game.killCount = 0;
    sendRecord = &capture;
  }
  void TearDown() override { sendRecord = nullptr; }

  std::string Sent() const { return std::string(capture.bytes.begin(), capture.bytes.end()); }
  void ClearSent() {
    capture.bytes.clear();
    capture.echoed.clear();
  }
  uint8_t Cell(int row, int col) { return BoardCell(game.board, row, col); }
};

}  // namespace gametest
