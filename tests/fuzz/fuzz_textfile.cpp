// Fuzz target: the text-file reading rules that every drop file, the list
// and the chat file are read by. Lines never pass 255 characters, reading
// always comes to the end, the lines never hold more than the file, and a
// number is either read or refused with run-time error 106.
#include <fstream>

#include "platform/dos/dos.h"
#include "platform/files/files.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

void WriteInput(const uint8_t* data, size_t size) {
  std::ofstream out("INPUT.TXT", std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzMachine();
  FuzzDirectory();
  WriteInput(data, size);

  TextFile lines;
  FUZZ_CHECK(TextOpenRead(lines, PS("INPUT.TXT")), "the input cannot be opened");
  size_t passes = 0, held = 0;
  while (!TextEof(lines)) {
    PString line = TextReadLine(lines);
    FUZZ_CHECK(line.length <= 255, "a line longer than 255 characters");
    held += line.length;
    FUZZ_CHECK(++passes <= size + 1, "reading lines does not come to the end");
  }
  FUZZ_CHECK(held <= size, "the lines hold more than the file");
  TextClose(lines);

  TextFile numbers;
  FUZZ_CHECK(TextOpenRead(numbers, PS("INPUT.TXT")), "the input cannot be opened");
  passes = 0;
  try {
    while (!TextEof(numbers)) {
      TextReadNumber(numbers);
      FUZZ_CHECK(++passes <= size + 1, "reading numbers does not come to the end");
    }
  } catch (const FuzzHalted& halted) {
    FUZZ_CHECK(halted.runtimeError && halted.code == ErrorBadNumber, "a number refused other than with 106");
  }
  TextClose(numbers);
  return 0;
}
