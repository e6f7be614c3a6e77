// DOS files: text files read and written by the door's rules, and files of
// single bytes. Every open names a file in the current directory or by a
// path; a name that does not exist exactly is looked up case-insensitively
// in its directory (sysops unpack archives in lower case), and an existing
// file found so is used under its own name; a new file is created under the
// name given.
//
// Opening for reading reports failure to the caller, which tests for it;
// only a regular file is opened (a FIFO, a device or a directory is one
// that cannot be opened), and no open waits. Creating or appending never
// follows a symbolic link and uses only a regular file with one name;
// anything else is refused as run-time error 5. Every other failure
// (create, append, read, write, close, erase) is a run-time error:
// "Runtime error N" and exit code N, with the file, the line and the
// system's reason in the sysop's log.
//
// Reading a text file: a line ends at CR, CR LF or LF alone; a line is read
// up to 255 characters and the rest of it skipped; Ctrl-Z or the physical
// end ends the file, past which lines read empty and numbers 0. A number
// skips blanks and control characters (line ends too) in front of it and
// runs to the next blank or control character; text there that is not a
// decimal integer with an optional sign is run-time error 106.
// Writing, lines end in CR LF. Appending goes after the text's end: a
// Ctrl-Z in the last 128 bytes is cut off, and a last line without its line
// end gets one first. Opening a file that is open closes it first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/tools/pstring.h"

struct TextFile {
  int fd = -1;
  bool writing = false;
  bool atEnd = false;         // Ctrl-Z or the physical end was reached
  // read buffer
  uint8_t buffer[4096] = {};
  int bufferPos = 0;
  int bufferLen = 0;
  // write buffer
  uint8_t out[4096] = {};
  int outLen = 0;
  char name[256] = {};
  // For the run-time error's log line: the line ends taken (reading) or
  // written so far, so the line being read or written is one more.
  int32_t linesDone = 0;
  uint8_t lastTaken = 0;
  int64_t taken = 0;          // reading: the bytes taken from the file's start
};

struct ByteFile {
  int fd = -1;
  uint8_t buffer[4096] = {};
  int bufferPos = 0;
  int bufferLen = 0;
  bool physicalEnd = false;
  char name[256] = {};
};

// Why the last TextOpenRead or ByteOpenRead that failed could not open its
// file, for the log: the system's text ("No such file or directory"), "no
// descriptor left (...)", "a FIFO, not a regular file", and so on.
std::string OpenRefusal();

// Text files.
bool TextOpenRead(TextFile& f, const PString& name);  // false: cannot open
void TextCreate(TextFile& f, const PString& name);    // create or empty
void TextAppend(TextFile& f, const PString& name);    // create if missing
PString TextReadLine(TextFile& f);                   // ReadLn into a string
void TextSkipLine(TextFile& f);                      // ReadLn without one
int32_t TextReadNumber(TextFile& f);                 // Read of a longint
int32_t TextReadNumberLine(TextFile& f);             // ReadLn of a longint
// Read of a longint that leaves a bad number to the caller: NumberRead with
// `value` set, NumberAtEnd when the file ended before any number (`value`
// 0), NumberBad when the text there is no number (`token` holds it, at most
// 255 characters, and it has been taken from the file).
constexpr int NumberRead = 0;
constexpr int NumberAtEnd = 1;
constexpr int NumberBad = 2;
int TextTryReadNumber(TextFile& f, int32_t& value, PString& token);
// The line that the file's reading is on (1 for the first).
int32_t TextLineNumber(const TextFile& f);
bool TextEof(TextFile& f);
// Reading: the bytes taken so far from the file's start (a Ctrl-Z that
// ended it is never taken), and whether the last of them ended a line.
int64_t TextTaken(const TextFile& f);
bool TextTakenEndsLine(const TextFile& f);
// Writes the first `count` bytes of the file `from` reads into `to` as they
// are (a text file open for writing); where `from` reads next is kept.
// Fewer bytes there than `count` is run-time error 100.
void TextWriteHead(TextFile& to, TextFile& from, int64_t count);
void TextWrite(TextFile& f, std::string_view text);
void TextWriteLine(TextFile& f, std::string_view text);  // text + CR LF
void TextFlush(TextFile& f);                         // written through to the file
void TextClose(TextFile& f);

// Files of bytes (read only: the door never writes one).
bool ByteOpenRead(ByteFile& f, const PString& name);
bool ByteOpenRead(ByteFile& f, std::string_view name);  // a name of any length
uint8_t ByteRead(ByteFile& f);  // past the end: run-time error 100
bool ByteEof(ByteFile& f);
int64_t ByteFileSize(ByteFile& f);
void ByteSeek(ByteFile& f, int64_t position);
void ByteClose(ByteFile& f);

void FileErase(const PString& name);

// Converts text to a number as the door's Val does: a decimal integer,
// optionally preceded by blanks and a sign, with nothing after the digits.
// False when the text is not such a number or does not fit 32 bits.
bool ValNumber(std::string_view text, int32_t& value);
// The same without the 32-bit limit (speeds and seconds larger than a
// longint are still numbers); false past 64 bits.
bool ValNumber64(std::string_view text, int64_t& value);
