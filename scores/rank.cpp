// Ranking a finished game into the top-ten file "GHOULRUN.HIG".
//
// Several nodes may rank at the same moment, in the same directory or in
// several door folders that share one list through a symbolic link. The
// list is the file the name stands for (a link's target), and the whole
// file work of a ranking runs under an exclusive lock on "GHOULRUN.LCK"
// beside that file, which every node that shares it takes. The list is read
// once, under the lock. Every new list, an appended one too, is built
// complete in "HIGH.TMP" beside it, with the old file's mode, owner and
// group, written through to the disk and renamed over it: a reader, another
// node or a crash only ever finds the old list or the new one. Nodes on
// several machines may share the folder over a network file system: the
// lock file holds a note of the list last put in place, and a node whose
// client still shows an older one looks again until it finds that one. The box and
// the place text go to the caller after the lock is released, so a
// caller's stopped output never keeps another node waiting for the list.
//
// A list that cannot be ranked into (a score line that is no number, or a
// file that may not be replaced: a FIFO, a device, a second name, a link to
// nothing) is left exactly as it is: the game is not ranked, nothing is
// drawn, the sysop's log says which file and line and why, and the call
// goes on. A failing system call (a full or read-only disk) ends the
// program with the run-time error report before the rename, so the old
// list stands whole.
#include <string>
#include <vector>

#include "console/console.h"
#include "console/plain_text.h"
#include "console/terminal_codes.h"
#include "platform/dos.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/log.h"
#include "scores/scores.h"

namespace {

constexpr std::string_view ListName = "GHOULRUN.HIG";
constexpr std::string_view TempName = "HIGH.TMP";
constexpr std::string_view LockName = "GHOULRUN.LCK";

// The lowest score of a list that holds no entry (no file, an empty one):
// a first score above it is first, one up to it is appended without a
// place. No file and an empty file are one and the same empty list.
constexpr int32_t EmptyListLow = 0;
constexpr int ListEntries = 10;
// How often the lock is taken again when the list's link was changed to
// another directory while this node waited for the lock.
constexpr int LockTries = 3;

struct ScoreEntry {
  PString name;
  int32_t score = 0;
};

// The entries at the start of a list that have both their lines, as the
// file holds them: how many, the bytes they fill (their last line end
// included), and whether those bytes end with a line end (not so when the
// file ends right after the last score).
struct IntactHead {
  int entries = 0;
  int64_t bytes = 0;
  bool endsLine = true;
};

void WriteEntry(TextFile& f, const ScoreEntry& e) {
  TextWriteLine(f, View(e.name));
  TextWriteLine(f, View(IntStr(e.score)));
}

// Reads every entry of the list: the name line, then the score read as a
// number with the rest of its line skipped, until the file ends. A last
// entry with an empty name whose file ends before any score (a line end
// left at the end by an editor, or an empty file) is no entry. `intact`
// tells how many entries from the first have both their lines in the file
// and what bytes they fill. False with `why` set when a score line is no
// number.
bool ReadEntries(TextFile& f, std::vector<ScoreEntry>& entries, IntactHead& intact, std::string& why) {
  intact = IntactHead{};
  while (!TextEof(f)) {
    ScoreEntry e;
    e.name = TextReadLine(f);
    PString token;
    const int read = TextTryReadNumber(f, e.score, token);
    if (read == NumberBad) {
      why = std::string(f.name) + " line " + std::to_string(TextLineNumber(f)) + ": \"" + Std(PlainText(token)) +
            "\" is not a score";
      return false;
    }
    if (read == NumberAtEnd && e.name.length == 0) break;
    TextSkipLine(f);
    entries.push_back(e);
    if (read == NumberRead) {
      intact.entries = static_cast<int>(entries.size());
      intact.bytes = TextTaken(f);
      intact.endsLine = TextTakenEndsLine(f);
    }
  }
  return true;
}

// Finds the list, takes the lock beside it and makes sure the list still
// stands there (its link may have been changed while this node waited).
bool FindAndLock(KeptFile& kept, FileLock& lock) {
  for (int tries = 0;; ++tries) {
    if (!KeptFind(PS(ListName), TempName, LockName, kept)) return false;
    FileLockTake(lock, kept.lockPath);
    KeptFile again;
    if (!KeptFind(PS(ListName), TempName, LockName, again)) {
      FileUnlock(lock);
      kept = again;
      return false;
    }
    if (again.lockPath == kept.lockPath || tries + 1 == LockTries) {
      kept = again;
      return true;
    }
    FileUnlock(lock);
  }
}

void NotRanked(FileLock& lock, const DoorContext& ctx, int32_t score, const std::string& why) {
  FileUnlock(lock);
  LogEventF("the score %d of %s is not ranked: %s; the list is left as it is", score,
            Std(PlainText(ctx.userName)).c_str(), why.c_str());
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

// Builds the new list in the temporary file and puts it in place of the
// old one: `head` of the old list (`list`, open for reading when the list
// exists; it is closed here) first, byte for byte, then `entries` in
// normal form.
void WriteList(KeptFile& kept, const FileLock& lock, TextFile* list, const IntactHead& head,
               const std::vector<ScoreEntry>& entries) {
  TextFile temp;
  KeptCreateTemp(temp, kept);
  if (head.bytes > 0) {
    TextWriteHead(temp, *list, head.bytes);
    // A last score line without its line end (the file ended there) gets
    // one, so the next name starts a line of its own.
    if (!head.endsLine) TextWrite(temp, "\r\n");
  }
  for (const ScoreEntry& e : entries) WriteEntry(temp, e);
  TextSync(temp);
  TextClose(temp);
  // The old list is closed before it is replaced: a network client may
  // only now open a file it had served from its cache, which would then be
  // gone.
  if (list->fd >= 0) TextClose(*list);
  KeptReplace(kept);
  FileLockNote(lock, kept);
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
  KeptFile kept;
  FileLock lock;
  if (!FindAndLock(kept, lock)) {
    NotRanked(lock, ctx, score, kept.refusal);
    return;
  }

  // 1. Survey: every entry, read once under the lock. The list stays open
  // for an append, which keeps its intact entries' bytes.
  std::vector<ScoreEntry> entries;
  TextFile list;
  IntactHead intact;
  if (!KeptOpenNewest(list, kept, lock, PS(ListName), TempName, LockName)) {
    NotRanked(lock, ctx, score, kept.refusal);
    return;
  }
  if (kept.exists) {
    std::string why;
    const bool readable = ReadEntries(list, entries, intact, why);
    if (!readable) {
      TextClose(list);
      NotRanked(lock, ctx, score, why);
      return;
    }
  }
  const int count = static_cast<int>(entries.size());
  const int32_t low = entries.empty() ? EmptyListLow : entries.back().score;

  // 2. Decide: the file stays as it is when the score does not enter.
  if (!(score > low || count < ListEntries)) {
    if (list.fd >= 0) TextClose(list);
    FileUnlock(lock);
    LogEventF("score: %s scored %d, not in the top ten", Std(PlainText(ctx.userName)).c_str(), static_cast<int>(score));
    return;
  }

  ScoreEntry added;
  added.name = ctx.userName;
  added.score = score;
  int place = 0;  // 0: appended, no place text
  std::vector<ScoreEntry> ranked;
  if (score > low) {
    // 5. Insert after every entry with a score at least as high; behind
    // the new entry, old ones only while fewer than ten are written.
    place = 1;
    while (place <= count && !(score > entries[static_cast<size_t>(place - 1)].score)) ++place;
    ranked.assign(entries.begin(), entries.begin() + (place - 1));
    ranked.push_back(added);
    for (int i = place - 1; i < count && static_cast<int>(ranked.size()) < ListEntries; ++i)
      ranked.push_back(entries[static_cast<size_t>(i)]);
    WriteList(kept, lock, &list, IntactHead{}, ranked);
  } else {
    // 6. Append as the new last entry (the list has fewer than ten): the
    // old list's bytes stay as they are up to the end of its last entry
    // with both lines (what follows it is a nameless line end or lies past
    // a Ctrl-Z, out of every reader's reach), then a last entry without its
    // score line, then the new one.
    ranked.assign(entries.begin() + intact.entries, entries.end());
    ranked.push_back(added);
    WriteList(kept, lock, &list, intact, ranked);
  }
  if (list.fd >= 0) TextClose(list);
  FileUnlock(lock);
  if (place > 0) {
    LogEventF("%s ranked %d in place %d", Std(PlainText(ctx.userName)).c_str(), score, place);
  } else {
    LogEventF("%s ranked %d in place %d, as the last entry", Std(PlainText(ctx.userName)).c_str(), score,
              count + 1);
  }

  // 3. and 5.2. The box, then the place text at row 17, column 35. They
  // go to the caller only now that the lock is free: a caller whose flow
  // control holds the output back holds up no other node's ranking.
  SendBox();
  if (place > 0) SendString(PlaceText(place));
}
