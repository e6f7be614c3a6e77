// The local ANSI interpreter: every character the console echoes passes
// through LocalWrite, which acts on the escape sequences the door and its
// screen files use and leaves plain characters to the console, which writes
// them to the local screen itself. The parser is resumable at every byte:
// all of its state lives in one record here between calls.
#include "console/local_ansi.h"

#include "console/music.h"
#include "platform/video.h"

namespace {

LocalAnsiState state;

// ANSI colour number -> PC text colour (the PC swaps red and blue).
constexpr uint8_t AnsiToPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The current attribute that "m" reads and changes: the video BIOS's own
// attribute byte, in which the local screen writes and clears.
uint8_t& screenAttr = TextAttr;

constexpr uint8_t CharEscape = 27;
constexpr uint8_t CharFormFeed = 12;
constexpr int ParamSlots = LocalAnsiState::ParamSlots;
constexpr uint16_t ParamCountMax = 0xFFFF;

// A sequence may carry more parameters than there are slots (a long quoted
// string, a run of ";"). They are still counted, so the finals that look at
// the count see how many there were, but only the first hundred are
// stored; the rest read as 0 and are never written.
void StoreParam(uint8_t value) {
  if (state.paramCount < ParamSlots) state.params[state.paramCount] = value;
}

uint8_t ParamAt(int index) { return index < ParamSlots ? state.params[index] : 0; }

// The count stops at its top instead of wrapping round to a small number,
// which would make a flood of parameters look like a short sequence.
void NextParam() {
  if (state.paramCount < ParamCountMax) ++state.paramCount;
}

// "r", "H" and "f": missing parameters count as 1.
void FillPosition() {
  while (state.paramCount < 2) {
    state.params[state.paramCount] = 1;
    ++state.paramCount;
  }
}

// "A" to "D": no parameter means a move of one.
int MoveCount() {
  if (state.paramCount == 0) state.params[0] = 1;
  return state.params[0];
}

void ApplyAttribute(uint8_t p) {
  uint8_t attr = screenAttr;
  if (p == 0) {
    attr = 0x07;
  } else if (p == 1) {
    attr |= 0x08;
  } else if (p == 5 || p == 6) {
    attr |= 0x80;
  } else if (p == 7) {
    // Reverse: background and foreground swap, blink stays, intensity goes.
    attr = static_cast<uint8_t>((attr & 0x80) | ((attr >> 4) & 0x07) | ((attr & 0x07) << 4));
  } else if (p == 8) {
    attr = 0x00;
  } else if (p >= 30 && p <= 37) {
    attr = static_cast<uint8_t>((attr & 0xF8) | AnsiToPcColour[p - 30]);
  } else if (p >= 40 && p <= 47) {
    attr = static_cast<uint8_t>((attr & 0x8F) | (AnsiToPcColour[p - 40] << 4));
  }
  screenAttr = attr;
}

bool IsDigit(uint8_t ch) { return ch >= '0' && ch <= '9'; }

bool ExecuteSequence(uint8_t final);

// State Params: between parameters of a control sequence. Answers whether
// the character was taken.
bool InParams(uint8_t ch) {
  if ((ch == '=' || ch == '?') && state.paramCount == 0) return true;
  if (IsDigit(ch)) {
    StoreParam(static_cast<uint8_t>(ch - '0'));
    state.parserState = ParserStateT::Number;
    return true;
  }
  if (ch == ';') {
    StoreParam(0);
    NextParam();
    return true;
  }
  if (ch == '"' || ch == '\'') {
    state.quoteChar = ch;
    state.parserState = ParserStateT::Quoted;
    return true;
  }
  // Any other character is the final. The sequence ends there whether or
  // not it is one the interpreter knows, so an unknown one such as the "h"
  // of "\e[?7h" does not swallow the text after it.
  bool handled = ExecuteSequence(ch);
  state.parserState = ParserStateT::Text;
  return handled;
}

bool ExecuteSequence(uint8_t final) {
  // Sums and differences in int, wider than the byte parameters.
  const int col = WhereX();
  const int row = WhereY();
  switch (final) {
    case 'M':  // ANSI music: the notes follow, up to the character 14
      StartMusic();
      return true;
    case 'r':  // column;row (the door's own order for this final)
      FillPosition();
      GotoXY(state.params[0], state.params[1]);
      return true;
    case 'H':  // CUP row;column
    case 'f':  // HVP row;column
      FillPosition();
      GotoXY(state.params[1], state.params[0]);
      return true;
    case 'A': {  // CUU
      int n = MoveCount();
      GotoXY(col, row - n > 0 ? row - n : 1);
      return true;
    }
    case 'B': {  // CUD
      int n = MoveCount();
      GotoXY(col, row + n > ScreenRows ? ScreenRows : row + n);
      return true;
    }
    case 'C': {  // CUF
      int n = MoveCount();
      GotoXY(col + n > ScreenCols ? ScreenCols : col + n, row);
      return true;
    }
    case 'D': {  // CUB
      int n = MoveCount();
      GotoXY(col - n > 0 ? col - n : 1, row);
      return true;
    }
    case 'n':  // DSR: the caller's terminal answers it; nothing to show here
      return true;
    case 's':  // save the cursor position
      if (state.paramCount == 0) {
        state.savedCol = static_cast<uint8_t>(col);
        state.savedRow = static_cast<uint8_t>(row);
      }
      return true;
    case 'u':  // restore it
      if (state.paramCount == 0) GotoXY(state.savedCol, state.savedRow);
      return true;
    case 'J':  // only "2J", the whole screen, is acted on
      if (state.paramCount == 1 && state.params[0] == 2) ClrScr();
      return true;
    case 'K':  // every form erases from the cursor to the end of the line
      if (state.paramCount < 2) ClrEol();
      return true;
    case 'm': {  // SGR
      const int stored = state.paramCount < ParamSlots ? state.paramCount : ParamSlots;
      for (int i = 0; i < stored; ++i) ApplyAttribute(ParamAt(i));
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

bool LocalWrite(uint8_t ch) {
  bool taken = false;
  if (musicMode) {
    taken = true;
    CollectMusic(ch);
  }
  if (ch == CharEscape) {
    state.parserState = ParserStateT::Escape;
    return true;
  }
  switch (state.parserState) {
    case ParserStateT::Text:
      if (ch == CharFormFeed) {
        ClrScr();
        return true;
      }
      return taken;
    case ParserStateT::Escape:
      if (ch == '[') {
        state.paramCount = 0;
        state.parserState = ParserStateT::Params;
        return true;
      }
      state.parserState = ParserStateT::Text;
      return taken;
    case ParserStateT::Params:
      return InParams(ch) || taken;
    case ParserStateT::Number:
      if (IsDigit(ch)) {
        if (state.paramCount < ParamSlots)
          state.params[state.paramCount] =
              static_cast<uint8_t>((state.params[state.paramCount] * 10 + (ch - '0')) % 256);
        return true;
      }
      NextParam();
      state.parserState = ParserStateT::Params;
      if (ch == ';') return true;
      // The number ends here and ch is read again as in state Params. The
      // music collection already has it, so it is not handed over twice.
      return InParams(ch) || taken;
    case ParserStateT::Quoted:
      if (ch == state.quoteChar) {
        state.parserState = ParserStateT::Params;
      } else {
        StoreParam(ch);
        NextParam();
      }
      return true;
  }
  return taken;
}

void LocalAnsiInit() {
  state = LocalAnsiState{};
  musicMode = false;
  musicText = PString{};
}

const LocalAnsiState& LocalAnsiStateNow() { return state; }
