// Fuzz target: ranking a score into the high-score list, file in, file
// out. The first byte chooses the input: a list as the door writes it
// (best first, at most ten, names of any bytes but line ends), or any
// bytes at all. After ranking a well-formed list, the list is well-formed,
// sorted, at most ten entries, and holds the new score exactly when it
// belongs; any other list is ranked, or left as it is (a score line that
// is no number), without a crash. Then the list screen shows the list to a
// caller with no control byte of a name or score line on the line.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/console.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "platform/devices/speaker_record.h"
#include "platform/devices/video.h"
#include "scores/scores.h"
#include "services/tick_clock.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/score_list.h"

namespace {

const char ListFile[] = "GHOULRUN.HIG";
const char Player[] = "Fuzz Player";

std::string ReadAll() {
  std::ifstream in(ListFile, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& bytes) {
  std::ofstream out(ListFile, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The list screen of whatever list is there now, as a caller who presses H
// gets it: the only control bytes on the line are the screen's own (CR, LF
// and its escape sequences); a name's or a score line's never arrive.
void CheckListScreen(DoorContext& ctx) {
  SendRecord sent;
  sendRecord = &sent;
  TimeLeftTicks.store(1 << 20);
  TestPushKeys({' '});  // the key that ends the list
  try {
    ShowHighScores(ctx);
  } catch (const FuzzHalted&) {
    sendRecord = nullptr;
    FUZZ_CHECK(false, "the list screen ended the program");
  }
  sendRecord = nullptr;
  TestClearKeys();
  const std::basic_string<uint8_t>& b = sent.bytes;
  for (size_t i = 0; i < b.size(); ++i) {
    const uint8_t c = b[i];
    if (c == '\r' || c == '\n' || (c >= 0x20 && c != 0x7F)) continue;
    FUZZ_CHECK(c == 0x1B, "a control byte from the list reached the caller");
    // The screen's own sequences: ESC [ digits and semicolons, then m, J, H or C.
    size_t j = i + 1;
    FUZZ_CHECK(j < b.size() && b[j] == '[', "an escape from the list reached the caller");
    for (++j; j < b.size() && ((b[j] >= '0' && b[j] <= '9') || b[j] == ';'); ++j) {
    }
    FUZZ_CHECK(j < b.size() && (b[j] == 'm' || b[j] == 'J' || b[j] == 'H' || b[j] == 'C'),
               "an escape sequence from the list reached the caller");
    i = j;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  FuzzMachine();
  FuzzDirectory();
  TestResetVideo();
  SpeakerRecordStart();
  const bool wellFormed = (data[0] & 1) == 0;
  const long score = 10L * ((data[1] | (data[2] << 8)) % 1000);
  data += 3;
  size -= 3;

  std::vector<ScoreEntry> before;
  if (wellFormed) {
    // Entries from the bytes: a name's length, its bytes, then how far the
    // score falls below the one before.
    long last = 100000;
    size_t at = 0;
    while (at < size && before.size() < 10) {
      size_t length = 1 + data[at++] % 16;
      std::string name;
      for (; length > 0 && at < size; --length, ++at) {
        char c = static_cast<char>(data[at]);
        name += (c == '\r' || c == '\n' || c == 0x1A) ? '_' : c;
      }
      if (at >= size) break;
      last -= 10L * (data[at++] % 50);
      if (last < 0) break;
      if (name.empty() || name == Player) name += "_";
      before.push_back({name, last});
    }
    if (before.empty()) return 0;
    std::string text;
    for (const ScoreEntry& e : before) text += e.name + "\r\n" + std::to_string(e.score) + "\r\n";
    WriteAll(text);
  } else {
    WriteAll(std::string(reinterpret_cast<const char*>(data), size));
  }

  static DoorContext ctx;
  ctx = DoorContext{};
  ctx.userName = PS(Player);
  try {
    RankScore(ctx, static_cast<int32_t>(score));
  } catch (const FuzzHalted& halted) {
    FUZZ_CHECK(!wellFormed, "a well-formed list was refused");
    FUZZ_CHECK(halted.runtimeError && halted.code == ErrorBadNumber, "a list refused other than with 106");
    CheckListScreen(ctx);
    return 0;
  }
  CheckListScreen(ctx);
  SpeakerRecordTake();
  if (!wellFormed) return 0;

  std::vector<ScoreEntry> after;
  FUZZ_CHECK(ReadScoreList(ReadAll(), after), "the ranked list is not a list");
  FUZZ_CHECK(after.size() <= 10, "more than ten entries");
  FUZZ_CHECK(std::is_sorted(after.begin(), after.end(), [](const ScoreEntry& a, const ScoreEntry& b) { return a.score > b.score; }),
             "the list is not best first");
  const bool belongs = before.size() < 10 || score > before.back().score;
  const bool holds = std::any_of(after.begin(), after.end(),
                                 [&](const ScoreEntry& e) { return e.name == Player && e.score == score; });
  FUZZ_CHECK(holds == belongs, belongs ? "the new score is missing" : "a score that does not belong was added");
  // Every old entry at least as good as the new score keeps its place.
  for (size_t i = 0; i < before.size() && before[i].score >= score; ++i)
    FUZZ_CHECK(i < after.size() && after[i].name == before[i].name && after[i].score == before[i].score,
               "an old entry was lost or moved");
  FUZZ_CHECK(after.size() == std::min<size_t>(10, before.size() + (belongs ? 1 : 0)), "entries lost or doubled");
  return 0;
}
