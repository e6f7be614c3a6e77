// ANSI music on the local speaker: "\e[M" opens a music text, the
// character 14 ends and plays it. The interpreter hands over every echoed
// character while musicMode is set.
#include "console/music.h"

#include <cstdint>

#include "platform/speaker.h"
#include "platform/video.h"

bool musicMode = false;
PString musicText;

namespace {

constexpr uint8_t CharMusicEnd = 14;

enum class MusicStateT : uint8_t { Ready, Octave, Length1, Length2, Pause1, Pause2 };

// The player, fresh for each PlayMusic.
struct Player {
  int16_t octave = 4;
  int16_t noteLength = 4;
  int16_t pauseLength = 0;  // 0: no length given yet in this text
  MusicStateT state = MusicStateT::Ready;
};
Player player;

// Note base frequencies in hundredths of a hertz, C to B, so that base x
// octave rounds exactly.
constexpr uint32_t NoteBaseCentiHz[7] = {13081, 14683, 16481, 17461, 19600, 22000, 24694};
constexpr uint8_t NoteOrder[7] = {'C', 'D', 'E', 'F', 'G', 'A', 'B'};

bool IsDigit(uint8_t ch) { return ch >= '0' && ch <= '9'; }

// Music digits count one more than their face: the character code minus 47.
int16_t DigitValue(uint8_t ch) { return static_cast<int16_t>(ch - 47); }

// A second length digit multiplies the length held so far, which a "L" or
// "P" without a first digit leaves from before: "Lx1Lx1Lx1..." would grow
// it past 16 bits and wrap it to zero or below, a division by zero. The
// length stops at the largest 16-bit value instead (a note of 0 ms).
int16_t TwoDigitLength(int16_t held, uint8_t ch) {
  int value = held * 10 + DigitValue(ch);
  return static_cast<int16_t>(value > INT16_MAX ? INT16_MAX : value);
}

uint16_t NoteFrequency(uint8_t note) {
  for (int i = 0; i < 7; ++i) {
    if (NoteOrder[i] == note) {
      uint32_t centi = NoteBaseCentiHz[i] * static_cast<uint32_t>(player.octave);
      return static_cast<uint16_t>((centi + 50) / 100);
    }
  }
  return 0;
}

// A pause needs a length; before the text has given one (a "P" not followed
// by a digit) there is nothing to divide by, and no pause is made.
void Pause() {
  if (player.pauseLength <= 0) return;
  if (!SpeakerAudible()) return;
  NoSound();
  Delay(static_cast<uint16_t>(1024 / player.pauseLength));
}

}  // namespace

void StartMusic() {
  musicText = PString{};
  musicMode = true;
}

void CollectMusic(uint8_t ch) {
  if (ch == CharMusicEnd) {
    PlayMusic();
  } else {
    Append(musicText, static_cast<char>(ch));
  }
  if (musicText.length >= PStringMax) {
    // Not music after all: show what was collected as plain text. The
    // caller's terminal has had these characters already.
    VideoWrite(View(musicText));
    musicText = PString{};
    musicMode = false;
  }
}

void PlayMusic() {
  musicMode = false;
  player = Player{};
  // Nobody hears a tune without a speaker, so it then takes no time.
  const bool audible = SpeakerAudible();
  for (int i = 1; i <= musicText.length; ++i) {
    uint16_t hz = MusicStep(CharAt(musicText, i));
    if (hz != 0 && audible) {
      Sound(hz);
      Delay(static_cast<uint16_t>(1024 / player.noteLength));
      NoSound();
    }
  }
}

uint16_t MusicStep(uint8_t ch) {
  uint16_t answer = 0;
  const bool digit = IsDigit(ch);
  switch (player.state) {
    case MusicStateT::Ready:
      break;
    case MusicStateT::Octave:
      if (ch >= '0' && ch <= '7') player.octave = DigitValue(ch);
      player.state = MusicStateT::Ready;
      break;
    case MusicStateT::Length1:
      if (digit) player.noteLength = DigitValue(ch);
      player.state = MusicStateT::Length2;
      break;
    case MusicStateT::Length2:
      if (digit) player.noteLength = TwoDigitLength(player.noteLength, ch);
      player.state = MusicStateT::Ready;
      break;
    case MusicStateT::Pause1:
      if (digit) player.pauseLength = DigitValue(ch);
      player.state = MusicStateT::Pause2;
      break;
    case MusicStateT::Pause2:
      // Without a first digit there is still no length: only a digit
      // right after "P" gives one.
      if (digit && player.pauseLength > 0) player.pauseLength = TwoDigitLength(player.pauseLength, ch);
      Pause();
      player.state = MusicStateT::Ready;
      break;
  }
  switch (ch) {
    case 'A': case 'B': case 'C': case 'D': case 'E': case 'F': case 'G':
      answer = NoteFrequency(ch);
      break;
    case 'O':
      player.state = MusicStateT::Octave;
      break;
    case 'L':
      player.state = MusicStateT::Length1;
      break;
    case 'P':
      player.state = MusicStateT::Pause1;
      break;
    case '>':
      if (player.octave < 7) ++player.octave;
      break;
    case '<':
      if (player.octave > 1) --player.octave;
      break;
    default:
      break;
  }
  return answer;
}
