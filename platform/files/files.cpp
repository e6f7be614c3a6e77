// DOS files on Linux: text files by the door's reading and writing rules,
// files of bytes, erasing, the case-insensitive name lookup, and Val.
// Every system call goes through the table of syscalls.h.
#include "platform/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/files/files_internal.h"
#include "platform/tools/syscalls.h"

namespace {

constexpr uint8_t CarriageReturn = 13;
constexpr uint8_t LineFeed = 10;
constexpr uint8_t CtrlZ = 0x1A;
// Run-time errors of the wrong use of a file.
constexpr int ErrorNotOpenForInput = 104;
constexpr int ErrorNotOpenForOutput = 105;
// How far back from its end a file opened for appending is searched for a
// Ctrl-Z, as the run-time library does: the last 128-byte record.
constexpr off_t AppendSearch = 128;

// Ends the program with the run-time error of errno; the log line says
// what was being done, to which file, and the system's reason.
[[noreturn]] void FailOn(const std::string& doing, const char* name) {
  const int err = errno;
  RunErrorFor(DosErrorFromErrno(err), doing + " " + name + ": " + SystemReason(err));
}

std::string LineOf(int32_t linesDone) { return " line " + std::to_string(linesDone + 1); }

[[noreturn]] void FailReading(const TextFile& f) { FailOn("reading", (std::string(f.name) + LineOf(f.linesDone)).c_str()); }
[[noreturn]] void FailWriting(const TextFile& f) { FailOn("writing", (std::string(f.name) + LineOf(f.linesDone)).c_str()); }

void KeepName(char (&to)[256], const std::string& name) {
  const size_t n = std::min(name.size(), sizeof to - 1);
  std::memcpy(to, name.data(), n);
  to[n] = '\0';
}

bool IsRegular(int fd) {
  struct stat st{};
  return sys::Fstat(fd, st) == 0 && S_ISREG(st.st_mode);
}

void ClearNonblocking(int fd) {
  const int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
}

// Opens an existing file for reading; -1 when it cannot be opened (missing,
// no permission, a directory, a FIFO or a device...). The open never waits:
// a FIFO in a file's place would otherwise block it until a writer came.
std::string openRefusal;  // why the last open for reading failed

// What a descriptor holds that is not a regular file.
std::string NotRegular(int fd) {
  struct stat st{};
  if (sys::Fstat(fd, st) != 0) return SystemReason(errno);
  if (S_ISDIR(st.st_mode)) return "a directory, not a regular file";
  if (S_ISFIFO(st.st_mode)) return "a FIFO, not a regular file";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device, not a regular file";
  if (S_ISSOCK(st.st_mode)) return "a socket, not a regular file";
  return "not a regular file";
}

int OpenForReading(const std::string& name, std::string& resolved) {
  resolved = machine::ResolveFileName(name);
  int fd = sys::Open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    openRefusal = err == EMFILE || err == ENFILE ? "no descriptor left (" + SystemReason(err) + ")" : SystemReason(err);
    return -1;
  }
  if (!IsRegular(fd)) {
    openRefusal = NotRegular(fd);
    sys::Close(fd);
    return -1;
  }
  openRefusal.clear();
  ClearNonblocking(fd);
  return fd;
}

// ---- text reading ----

void RequireInput(TextFile& f) {
  if (f.fd < 0) RunError(ErrorFileNotOpen);
  if (f.writing) RunError(ErrorNotOpenForInput);
}

void RequireOutput(TextFile& f) {
  if (f.fd < 0) RunError(ErrorFileNotOpen);
  if (!f.writing) RunError(ErrorNotOpenForOutput);
}

// The next byte without taking it; -1 where the file has ended (Ctrl-Z,
// which is never taken, or the physical end).
int Peek(TextFile& f) {
  if (f.atEnd) return -1;
  if (f.bufferPos >= f.bufferLen) {
    const ssize_t n = sys::Read(f.fd, f.buffer, sizeof f.buffer);
    if (n < 0) FailReading(f);
    f.bufferPos = 0;
    f.bufferLen = static_cast<int>(n);
    if (n == 0) {
      f.atEnd = true;
      return -1;
    }
  }
  const uint8_t c = f.buffer[f.bufferPos];
  if (c == CtrlZ) {
    f.atEnd = true;
    return -1;
  }
  return c;
}

// Takes the byte Peek gave, counting the line ends (CR, LF, CR LF) passed.
void Take(TextFile& f) {
  const uint8_t c = f.buffer[f.bufferPos++];
  if (c == CarriageReturn || (c == LineFeed && f.lastTaken != CarriageReturn)) ++f.linesDone;
  f.lastTaken = c;
  ++f.taken;
}

// Takes one line end: CR, CR LF or LF alone. DOS software writes CR LF;
// BBS software on Linux writes LF alone, and its drop files must read the
// same. LF CR is two line ends (an empty line between them).
void TakeLineEnd(TextFile& f) {
  const int c = Peek(f);
  if (c == CarriageReturn) {
    Take(f);
    if (Peek(f) == LineFeed) Take(f);
  } else if (c == LineFeed) {
    Take(f);
  }
}

bool EndsLine(int c) { return c == CarriageReturn || c == LineFeed; }
bool Delimits(int c) { return c <= ' '; }  // a blank or a control character

// ---- text writing ----

void WriteAll(const TextFile& f, const uint8_t* data, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = sys::Write(f.fd, data + done, count - done);
    if (n < 0) FailWriting(f);
    if (n == 0) RunErrorFor(ErrorDiskFull, "writing " + std::string(f.name) + LineOf(f.linesDone) + ": nothing written");
    done += static_cast<size_t>(n);
  }
}

void FlushOut(TextFile& f) {
  if (f.outLen == 0) return;
  const int len = f.outLen;
  // Emptied first: an exit procedure that closes this file after a failed
  // write must not write the same bytes again.
  f.outLen = 0;
  WriteAll(f, f.out, static_cast<size_t>(len));
}

void Put(TextFile& f, std::string_view text) {
  for (char c : text) {
    if (f.outLen == static_cast<int>(sizeof f.out)) FlushOut(f);
    f.out[f.outLen++] = static_cast<uint8_t>(c);
  }
}

// Opens for writing; an open text file is closed first, as Rewrite and
// Append do. `flags` holds the access mode. The open never follows a
// symbolic link and never waits (a FIFO), and the file is used only when it
// is a regular file with one name; it is emptied, with `truncate`, only
// after that check, so a planted link, device or second name is never
// written through nor emptied: run-time error 5.
void OpenForWriting(TextFile& f, const PString& name, int flags, bool truncate) {
  if (f.fd >= 0) TextClose(f);
  f = TextFile{};
  const std::string resolved = machine::ResolveFileName(Std(name));
  const int fd = sys::Open(resolved.c_str(), O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK | flags, 0666);
  if (fd < 0) {
    if (errno == ELOOP) RunErrorFor(ErrorAccessDenied, "creating " + resolved + ": a symbolic link, refused");
    if (errno == ENXIO) RunErrorFor(ErrorAccessDenied, "creating " + resolved + ": a FIFO, refused");
    FailOn("creating", resolved.c_str());
  }
  struct stat st{};
  if (sys::Fstat(fd, st) != 0) FailOn("creating", resolved.c_str());
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    sys::Close(fd);
    RunErrorFor(ErrorAccessDenied, "creating " + resolved +
                                       (S_ISREG(st.st_mode) ? ": a file with a second name, refused"
                                                            : ": not a regular file, refused"));
  }
  ClearNonblocking(fd);
  f.fd = fd;
  f.writing = true;
  KeepName(f.name, resolved);
  if (truncate && sys::Ftruncate(fd, 0) != 0) FailOn("emptying", f.name);
}

void ReadExactly(const TextFile& f, off_t at, uint8_t* into, off_t count) {
  if (sys::Lseek(f.fd, at, SEEK_SET) < 0) FailOn("seeking in", f.name);
  off_t got = 0;
  while (got < count) {
    const ssize_t n = sys::Read(f.fd, into + got, static_cast<size_t>(count - got));
    if (n < 0) FailOn("reading", f.name);
    if (n == 0) RunErrorFor(ErrorReadPastEnd, "reading " + std::string(f.name) + ": it shrank");
    got += n;
  }
}

// The end of a file opened for appending: the first Ctrl-Z in its last 128
// bytes ends it (what followed would be out of every reader's reach), and
// the file is cut there. A last line without its line end gets one, so that
// the appended text starts a line of its own instead of running on into it.
void PrepareAppend(TextFile& f) {
  off_t end = sys::Lseek(f.fd, 0, SEEK_END);
  if (end < 0) FailOn("seeking in", f.name);
  if (end == 0) return;
  const off_t from = end > AppendSearch ? end - AppendSearch : 0;
  uint8_t tail[AppendSearch];
  ReadExactly(f, from, tail, end - from);
  for (off_t i = 0; i < end - from; ++i) {
    if (tail[i] == CtrlZ) {
      end = from + i;
      if (sys::Ftruncate(f.fd, end) != 0) FailOn("cutting", f.name);
      break;
    }
  }
  if (end > 0) {
    uint8_t last = 0;
    ReadExactly(f, end - 1, &last, 1);
    if (!EndsLine(last)) Put(f, "\r\n");
  }
  if (sys::Lseek(f.fd, 0, SEEK_END) < 0) FailOn("seeking in", f.name);
}

// ---- files of bytes ----

// False at the physical end.
bool FillBytes(ByteFile& f) {
  if (f.bufferPos < f.bufferLen) return true;
  if (f.physicalEnd) return false;
  const ssize_t n = sys::Read(f.fd, f.buffer, sizeof f.buffer);
  if (n < 0) FailOn("reading", f.name);
  f.bufferPos = 0;
  f.bufferLen = static_cast<int>(n);
  if (n == 0) f.physicalEnd = true;
  return n > 0;
}

void RequireOpen(ByteFile& f) {
  if (f.fd < 0) RunError(ErrorFileNotOpen);
}

// Val: optional blanks, an optional sign, decimal digits, nothing after
// them; false past `limit` (the magnitude of the largest value, the
// negative side one more).
bool ParseDecimal(std::string_view text, uint64_t limit, bool& negative, uint64_t& magnitude) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  magnitude = 0;
  const uint64_t max = negative ? limit + 1 : limit;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (magnitude > (max - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  return true;
}

}  // namespace

std::string OpenRefusal() { return openRefusal; }

// ---- text files ---------------------------------------------------------------

bool TextOpenRead(TextFile& f, const PString& name) {
  if (f.fd >= 0) TextClose(f);
  f = TextFile{};
  std::string resolved;
  const int fd = OpenForReading(Std(name), resolved);
  if (fd < 0) return false;
  f.fd = fd;
  KeepName(f.name, resolved);
  return true;
}

void TextCreate(TextFile& f, const PString& name) { OpenForWriting(f, name, O_WRONLY, true); }

void TextAppend(TextFile& f, const PString& name) {
  // Read access too, for the look at the file's end.
  OpenForWriting(f, name, O_RDWR, false);
  PrepareAppend(f);
}

PString TextReadLine(TextFile& f) {
  RequireInput(f);
  PString line;
  int c;
  while ((c = Peek(f)) >= 0 && !EndsLine(c)) {
    Append(line, static_cast<char>(c));  // past 255 the rest of the line is skipped
    Take(f);
  }
  TakeLineEnd(f);
  return line;
}

void TextSkipLine(TextFile& f) {
  RequireInput(f);
  int c;
  while ((c = Peek(f)) >= 0 && !EndsLine(c)) Take(f);
  TakeLineEnd(f);
}

int TextTryReadNumber(TextFile& f, int32_t& value, PString& token) {
  RequireInput(f);
  value = 0;
  token = PString{};
  int c;
  while ((c = Peek(f)) >= 0 && Delimits(c)) Take(f);
  if (c < 0) return NumberAtEnd;  // past the end numbers read 0
  bool tooLong = false;
  while ((c = Peek(f)) >= 0 && !Delimits(c)) {
    if (token.length < PStringMax) {
      Append(token, static_cast<char>(c));
    } else {
      tooLong = true;
    }
    Take(f);
  }
  if (tooLong || !ValNumber(View(token), value)) {
    value = 0;
    return NumberBad;
  }
  return NumberRead;
}

int32_t TextLineNumber(const TextFile& f) { return f.linesDone + 1; }

int64_t TextTaken(const TextFile& f) { return f.taken; }

bool TextTakenEndsLine(const TextFile& f) { return f.taken > 0 && EndsLine(f.lastTaken); }

void TextWriteHead(TextFile& to, TextFile& from, int64_t count) {
  RequireOutput(to);
  RequireInput(from);
  const off_t resume = sys::Lseek(from.fd, 0, SEEK_CUR);
  if (resume < 0) FailOn("seeking in", from.name);
  if (sys::Lseek(from.fd, 0, SEEK_SET) < 0) FailOn("seeking in", from.name);
  uint8_t chunk[4096];
  for (int64_t done = 0; done < count;) {
    const int64_t want = std::min<int64_t>(count - done, static_cast<int64_t>(sizeof chunk));
    const ssize_t n = sys::Read(from.fd, chunk, static_cast<size_t>(want));
    if (n < 0) FailReading(from);
    if (n == 0) RunErrorFor(ErrorReadPastEnd, "reading " + std::string(from.name) + ": it shrank");
    Put(to, std::string_view(reinterpret_cast<const char*>(chunk), static_cast<size_t>(n)));
    done += n;
  }
  if (sys::Lseek(from.fd, resume, SEEK_SET) < 0) FailOn("seeking in", from.name);
}

int32_t TextReadNumber(TextFile& f) {
  int32_t value = 0;
  PString token;
  if (TextTryReadNumber(f, value, token) == NumberBad) {
    RunErrorFor(ErrorBadNumber, std::string(f.name) + LineOf(f.linesDone) + ": \"" + Std(token) + "\" is not a number");
  }
  return value;
}

int32_t TextReadNumberLine(TextFile& f) {
  const int32_t value = TextReadNumber(f);
  TextSkipLine(f);
  return value;
}

bool TextEof(TextFile& f) {
  RequireInput(f);
  return Peek(f) < 0;
}

void TextWrite(TextFile& f, std::string_view text) {
  RequireOutput(f);
  Put(f, text);
}

void TextWriteLine(TextFile& f, std::string_view text) {
  RequireOutput(f);
  Put(f, text);
  Put(f, "\r\n");
  ++f.linesDone;
}

void TextFlush(TextFile& f) {
  RequireOutput(f);
  FlushOut(f);
}

void TextClose(TextFile& f) {
  if (f.fd < 0) RunError(ErrorFileNotOpen);
  if (f.writing) FlushOut(f);
  const int fd = f.fd;
  f.fd = -1;
  f.bufferPos = f.bufferLen = 0;
  f.atEnd = false;
  // A close can report a write that failed late (NFS, a full quota). A
  // file only read from loses nothing by a failing close (a network file
  // system's stale handle for a file replaced meanwhile, say).
  if (sys::Close(fd) != 0 && errno != EINTR && f.writing) FailOn("closing", f.name);
}

// ---- files of bytes -------------------------------------------------------------

bool ByteOpenRead(ByteFile& f, const PString& name) { return ByteOpenRead(f, View(name)); }

bool ByteOpenRead(ByteFile& f, std::string_view name) {
  if (f.fd >= 0) ByteClose(f);
  f = ByteFile{};
  std::string resolved;
  const int fd = OpenForReading(std::string(name), resolved);
  if (fd < 0) return false;
  f.fd = fd;
  KeepName(f.name, resolved);
  return true;
}

uint8_t ByteRead(ByteFile& f) {
  RequireOpen(f);
  if (!FillBytes(f)) RunErrorFor(ErrorReadPastEnd, "reading " + std::string(f.name) + ": past its end");
  return f.buffer[f.bufferPos++];
}

bool ByteEof(ByteFile& f) {
  RequireOpen(f);
  return !FillBytes(f);
}

int64_t ByteFileSize(ByteFile& f) {
  RequireOpen(f);
  struct stat st{};
  if (sys::Fstat(f.fd, st) != 0) FailOn("reading", f.name);
  return static_cast<int64_t>(st.st_size);
}

void ByteSeek(ByteFile& f, int64_t position) {
  RequireOpen(f);
  if (position < 0) RunErrorFor(ErrorReadPastEnd, "seeking in " + std::string(f.name) + ": before its start");
  if (sys::Lseek(f.fd, static_cast<off_t>(position), SEEK_SET) < 0) FailOn("seeking in", f.name);
  f.bufferPos = f.bufferLen = 0;
  f.physicalEnd = false;
}

void ByteClose(ByteFile& f) {
  if (f.fd < 0) RunError(ErrorFileNotOpen);
  const int fd = f.fd;
  char name[sizeof f.name];
  std::memcpy(name, f.name, sizeof name);
  f = ByteFile{};
  if (sys::Close(fd) != 0 && errno != EINTR) FailOn("closing", name);
}

void FileErase(const PString& name) {
  const std::string resolved = machine::ResolveFileName(Std(name));
  if (sys::Unlink(resolved.c_str()) != 0) FailOn("erasing", resolved.c_str());
}

// ---- Val ------------------------------------------------------------------------

bool ValNumber(std::string_view text, int32_t& value) {
  bool negative = false;
  uint64_t magnitude = 0;
  if (!ParseDecimal(text, 2147483647ull, negative, magnitude)) return false;
  value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
  return true;
}

bool ValNumber64(std::string_view text, int64_t& value) {
  bool negative = false;
  uint64_t magnitude = 0;
  if (!ParseDecimal(text, 9223372036854775807ull, negative, magnitude)) return false;
  // The most negative value has no positive counterpart: negate unsigned.
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// ---- names ----------------------------------------------------------------------

namespace {

// ASCII letters only, whatever the locale: DOS names are upper-cased so.
bool SameIgnoringCase(const char* a, const std::string& b) {
  size_t i = 0;
  for (; a[i] != '\0' && i < b.size(); ++i) {
    if (UpCase(a[i]) != UpCase(b[i])) return false;
  }
  return a[i] == '\0' && i == b.size();
}

}  // namespace

namespace machine {

std::string ResolveFileName(const std::string& name) {
  struct stat st{};
  if (name.empty() || lstat(name.c_str(), &st) == 0) return name;
  const size_t slash = name.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : name.substr(0, slash));
  const std::string prefix = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") return name;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return name;
  // Of several names that differ only in case, the first in byte order, so
  // that every run picks the same file.
  std::string found;
  while (dirent* e = readdir(d)) {
    if (SameIgnoringCase(e->d_name, base) && (found.empty() || found > e->d_name)) found = e->d_name;
  }
  closedir(d);
  return found.empty() ? name : prefix + found;
}

}  // namespace machine
