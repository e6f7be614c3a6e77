// The game: the board and its cell codes, the level file, the cursor and
// number helpers, the play loop, the zombies and the missiles.
#pragma once

#include <cstdint>

#include "platform/pstring.h"
#include "services/door_context.h"

// ---- the board and its cell codes -------------------------------------------
constexpr int BoardRows = 21;
constexpr int BoardCols = 75;

// 21 rows by 75 columns of cell codes; BoardCell addresses them from 1.
struct Board {
  uint8_t cells[BoardRows][BoardCols] = {};
};

// ---- cell codes ------------------------------------------------------------
constexpr uint8_t CellEmpty = 0;
constexpr uint8_t CellPlayer = 200;
constexpr uint8_t ZombieCodeBase = 200;  // zombie k stands as 200 + k
constexpr uint8_t CellWall = 255;
constexpr int MaxZombies = 54;
constexpr int MissileSlotCount = 55;
// The play loop's rates: the zombies step once StepTicks has reached 10,
// the missiles once MissileTicks has reached 1 (every tick).
constexpr uint16_t ZombieStepTicks = 10;
constexpr uint16_t MissileStepTicks = 1;

extern const char PlayerColour[];  // "32"
extern const char ZombieColour[];  // "33"

// The board cell at (row 1..21, col 1..75). Any other position is a fault
// of the program: run-time error 201, never an access outside the board.
uint8_t& BoardCell(Board& board, int row, int col);
uint8_t BoardCell(const Board& board, int row, int col);

// ---- game state --------------------------------------------------------------
enum Direction : uint8_t { DirNone = 0, DirUp = 1, DirDown = 2, DirLeft = 3, DirRight = 4 };

struct MissileSlot {
  uint8_t row = 0;  // 0: free
  uint8_t col = 0;
  uint8_t dir = 0;
};
struct ZombieSlot {
  uint8_t row = 0;  // 0: dead
  uint8_t col = 0;
};

// One game, owned by PlayGame from the level load to its end.
struct GameState {
  Board board;              // the level's playing field
  uint8_t playerRow = 0;    // 1..21
  uint8_t playerCol = 0;    // 1..75
  uint8_t zombieCount = 0;  // zombies on the level
  uint16_t killCount = 0;   // zombies killed in this game
  int32_t gameScore = 0;    // killCount * 10, set when the game ends
  MissileSlot missiles[MissileSlotCount + 1];  // [1..55]
  ZombieSlot zombies[MaxZombies + 1];          // [1..54]
  uint8_t moveDir = DirNone;
  bool playerStill = false;
  bool zombieFrame = false;
  uint8_t fromRow = 0, fromCol = 0;
  uint16_t pausedTicks = 0;
};

// How a game ended: refused (a slow link: nothing to rank), hit by a
// missile (the prompt goes where the cursor stands), or ended otherwise.
enum class GameEnd : uint8_t { Refused, Hit, Ended };
struct GameResult {
  GameEnd end = GameEnd::Refused;
  int32_t score = 0;
};

// ---- decisions: what happens, apart from how it is drawn ---------------------
// A position on the board, or one just off it, counted from 1.
struct Spot {
  int row = 0;
  int col = 0;
  bool operator==(const Spot&) const = default;
};
bool InBoard(Spot at);
// One cell from `at` in `dir` (on the board or not); DirNone stays.
Spot Step(Spot at, uint8_t dir);

// The move keys (upper case) and the direction each one moves the player.
struct MoveKey {
  uint8_t key;
  uint8_t dir;
};
extern const MoveKey MoveKeys[12];
// The direction a key moves the player, DirNone for any other key.
uint8_t MoveKeyDirection(uint8_t upperKey);
// Where a move in dir takes the player: one cell on, or the same cell at
// the edge of the board.
Spot PlayerMoveTarget(Spot from, uint8_t dir);

// Where a shot from `shooter` in `dir` is launched: the next cell, unless
// that is off the board or a wall (false: no launch).
bool LaunchSpot(const GameState& game, Spot shooter, uint8_t dir, Spot& at);

// The zombies' random step codes (0 left, 1 right, 2 up, 3 down) and the
// draw of one; ZombieStep takes its draws from a StepDraw.
using StepDraw = int (*)();
int RandomStep();
uint8_t StepCodeDirection(int stepCode);
// Where step code s takes a zombie: one cell on, or the same cell when the
// step points off the board (the zombie then draws again).
Spot ZombieStepTarget(Spot from, int stepCode);
// What a zombie does with the cell it steps onto.
enum class ZombieMove : uint8_t { Enters, Blocked, DiesOnMissile };
ZombieMove ZombieMoveInto(const GameState& game, uint8_t code);
// The direction in which a zombie at `from` sees the player along its row
// or its column (only walls block the view), DirNone when it does not.
uint8_t SightOfPlayer(const GameState& game, Spot from);

// What a missile does at its next step.
enum class MissileFate : uint8_t { FliesOn, Leaves, StrikesWall, KillsZombie, HitsPlayer };
struct MissileMove {
  MissileFate fate = MissileFate::FliesOn;
  bool onItsCell = false;  // the target stands on the missile's own cell (a shot from beside)
  Spot to;                 // the cell it flies onto or strikes
};
MissileMove NextMissileMove(const GameState& game, const MissileSlot& missile);

// ---- board and level file ----------------------------------------------------
void LoadLevel(GameState& game);
void DrawBoard(const GameState& game);
// The game's screen drawn anew from its state (after the sysop's chat): the
// board with the player and the zombies, the missiles in flight and the
// kill count.
void RedrawGame(DoorContext& ctx, const GameState& game);

// ---- cursor and number helpers ----------------------------------------------
void CursorUp(DoorContext& ctx);
void CursorDown(DoorContext& ctx);
void GotoCell(DoorContext& ctx, uint8_t row, uint8_t col);
// One cell on in dir, from a cell just blanked with " \b": up and down in
// the caller's cursor language, left by a backspace, right by a blank.
void StepCursor(DoorContext& ctx, uint8_t dir);
PString ElapsedText(uint16_t ticks);
void AddKill(GameState& game);

// ---- play, zombies, missiles -------------------------------------------------
// Plays one game up to its ending text and answers how it ended; the menu
// ranks the score, then FinishGame prompts and waits for Enter. The second
// form plays into a state its caller keeps (for the tests).
GameResult PlayGame(DoorContext& ctx);
GameResult PlayGame(DoorContext& ctx, GameState& game);
void FinishGame(DoorContext& ctx, const GameResult& result);
void ZombieStep(DoorContext& ctx, GameState& game, StepDraw draw = RandomStep);
void ZombieFire(GameState& game, int k, uint8_t dir);
bool MissileStep(DoorContext& ctx, GameState& game);
// What a cell holds once the player or a zombie has left it, or a zombie
// has died on it: the code of another zombie still standing there (two
// zombies may start on one cell), else the slot number of a missile in
// flight that stands there (one launched onto it from right beside), else
// CellEmpty. So the missile stays marked, and whoever enters the cell next
// meets it at once.
uint8_t CellLeftBehind(const GameState& game, int row, int col);
// After a zombie has left a cell, or died on it: when another zombie still
// stands there, it is drawn again (in this step's glyph), so the screen
// keeps showing it.
void RedrawZombieLeftOn(DoorContext& ctx, const GameState& game, Spot at);

// ---- the play loop's parts, for the loop and its tests -----------------------
// Acts on the upper-case form of lastKey by the key table: moves, fire,
// pause, redraw.
void ActOnKey(DoorContext& ctx, GameState& game);
// After every key: walking into a missile ends the game (lastKey 'q'), a
// zombie or a wall rings the caller's bell and keeps the player in place,
// a move is drawn.
void PlayerStep(DoorContext& ctx, GameState& game);
// The player's shot in moveDir; nothing while the player's missile flies.
void PlayerFire(GameState& game);
