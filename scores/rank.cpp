// Ranking a finished game into the top-ten file "GHOULRUN.HIG".
//
// Several nodes may rank at the same moment in the same directory, so the
// whole file work of a ranking, the survey included, runs under an
// exclusive lock on "GHOULRUN.LCK" that every node takes. The box and the
// place text go to the caller after the lock is released, so a caller's
// stopped output never keeps another node waiting for the list. Every new list, an appended one
// too, is built complete in "HIGH.TMP", written through to the disk and
// then renamed over "GHOULRUN.HIG": a reader, another node or a crash only
// ever finds the old list or the new one, never an empty or half-written
// one. A failure before the rename (a bad score line, a full or read-only
// disk) ends the program with the run-time error report and leaves the old
// list as it was.
#include <string>

#include "console/console.h"
#include "console/terminal_codes.h"
#include "platform/dos.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "scores/scores.h"

namespace {

constexpr std::string_view ListName = "GHOULRUN.HIG";
constexpr std::string_view TempName = "HIGH.TMP";
constexpr std::string_view LockName = "GHOULRUN.LCK";

// The lowest score taken for a list that does not exist yet: a first
// score up to it is appended without a place, one above it is first.
constexpr int32_t NoListLow = 30000;
constexpr int ListEntries = 10;

struct ScoreEntry {
  PString name;
  int32_t score = 0;
};

// An entry: the name line, then the score read as a number with the rest
// of its line skipped. Past the end: an empty name and 0.
ScoreEntry ReadEntry(TextFile& f) {
  ScoreEntry e;
  e.name = TextReadLine(f);
  e.score = TextReadNumberLine(f);
  return e;
}

void WriteEntry(TextFile& f, const PString& name, int32_t score) {
  TextWriteLine(f, View(name));
  TextWriteLine(f, View(IntStr(score)));
}

void OpenList(TextFile& f) {
  // The list exists: the survey found it or created it, under the lock.
  if (!TextOpenRead(f, PS(ListName))) RunError(ErrorFileNotFound);
}

std::string Repeat(char ch, int count) { return std::string(static_cast<size_t>(count), ch); }

void SendBox() {
  PString first = AnsiHome() + AnsiGoto(15, 1) + AnsiRight(18) + AnsiColour({0, 44}) + Repeat('\xDC', 40) +
                  AnsiGoto(16, 19) + AnsiColour({0}) + "\xDB      " + AnsiColour({1, 32}) + "You made the " +
                  AnsiColour({31}) + "TOP TEN " + AnsiColour({32}) + "list!      " + AnsiColour({0}) + "\xDB ";
  PString second = AnsiGoto(17, 19) + "\xDB " + AnsiColour({0, 1, 33}) + "Ranking you..." + Repeat(' ', 23) +
                   AnsiColour({0}) + "\xDB " + AnsiGoto(18, 19) + AnsiColour({44}) + "\xDF" + AnsiColour({0}) +
                   Repeat('\xDF', 39) + " " + AnsiGoto(17, 35);
  SendString(first);
  SendString(second);
}

// Builds the new list in "HIGH.TMP" and puts it in place of the old one.
// Inserting at `place`: the old entries before it, the new entry, then old
// entries while fewer than ten have been written. Appending (`place` 0):
// every old entry up to the end of the file, then the new one; an empty
// file holds none.
void RebuildList(DoorContext& ctx, int32_t score, int place) {
  TextFile temp;
  TextFile list;
  TextCreate(temp, PS(TempName));
  OpenList(list);
  if (place == 0) {
    while (!TextEof(list)) {
      ScoreEntry e = ReadEntry(list);
      WriteEntry(temp, e.name, e.score);
    }
    WriteEntry(temp, ctx.userName, score);
  } else {
    int written = 0;
    for (int i = 1; i < place; ++i) {
      ScoreEntry e = ReadEntry(list);
      WriteEntry(temp, e.name, e.score);
      ++written;
    }
    WriteEntry(temp, ctx.userName, score);
    ++written;
    while (written < ListEntries && !TextEof(list)) {
      ScoreEntry e = ReadEntry(list);
      WriteEntry(temp, e.name, e.score);
      ++written;
    }
  }
  TextSync(temp);
  TextClose(temp);
  TextClose(list);
  FileReplace(PS(TempName), PS(ListName));
}

}  // namespace

PString PlaceText(int place) {
  struct PlaceLook {
    int colour;
    std::string_view text;
  };
  static constexpr PlaceLook Looks[] = {
      {0, ""},          {33, "First Place! "}, {32, "Second Place! "}, {35, "Third Place! "}, {36, "Fourth "},
      {36, "Fifth "},   {36, "Sixth "},        {36, "Seventh "},       {36, "Eighth "},       {36, "Nineth "},
  };
  if (place < 1 || place > 9) return PString{};
  // First place blinks, and what follows it in the box is bold.
  if (place == 1) return AnsiColour({5, Looks[1].colour}) + Looks[1].text + AnsiColour({0, 1});
  return AnsiColour({Looks[place].colour}) + Looks[place].text;
}

void RankScore(DoorContext& ctx, int32_t score) {
  FileLock lock;
  FileLockTake(lock, PS(LockName));

  // 1. Survey. The end is tested only after each entry, so an empty file
  // counts as one entry with the score 0.
  TextFile list;
  int count = 0;
  int32_t low = NoListLow;
  if (!TextOpenRead(list, PS(ListName))) {
    // No list yet. A list that exists but could not be opened is a
    // run-time error here, never emptied.
    FileCreateMissing(PS(ListName));
  } else {
    do {
      low = ReadEntry(list).score;
      ++count;
    } while (!TextEof(list));
    TextClose(list);
  }

  // 2. Decide: the file stays as it is when the score does not enter.
  if (!(score > low || count < ListEntries)) {
    FileUnlock(lock);
    return;
  }

  int place = 0;  // 0: appended, no place text
  if (score > low) {
    // 5. Insert after every entry with a score at least as high.
    OpenList(list);
    ScoreEntry e;
    do {
      e = ReadEntry(list);
      ++place;
    } while (!(score > e.score) && !TextEof(list));
    TextClose(list);
    RebuildList(ctx, score, place);
  } else {
    // 6. Append as the new last entry (the list has fewer than ten).
    RebuildList(ctx, score, 0);
  }
  FileUnlock(lock);

  // 3. and 5.2. The box, then the place text at row 17, column 35. They
  // go to the caller only now that the lock is free: a caller whose flow
  // control holds the output back holds up no other node's ranking.
  SendBox();
  if (place > 0) SendString(PlaceText(place));
}
