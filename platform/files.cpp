// STUB: replaced by the platform core.
#include "platform/files.h"

#include "platform/dos.h"

// Serves text and byte files with no disk behind them: opening for reading reports failure,
// creating or appending ends in a run-time error, and end-of-file is true from the start, so a
// loop that tests it first never reads.
bool TextOpenRead(TextFile&, const PString&) { return false; }
void TextCreate(TextFile&, const PString&) { RunError(ErrorAccessDenied); }
void TextAppend(TextFile&, const PString&) { RunError(ErrorAccessDenied); }
PString TextReadLine(TextFile&) { return PString{}; }
void TextSkipLine(TextFile&) {}
int32_t TextReadNumber(TextFile&) { return 0; }
int32_t TextReadNumberLine(TextFile&) { return 0; }
bool TextEof(TextFile&) { return true; }
void TextWrite(TextFile&, std::string_view) {}
void TextWriteLine(TextFile&, std::string_view) {}
void TextFlush(TextFile&) {}
void TextClose(TextFile&) {}
bool ByteOpenRead(ByteFile&, const PString&) { return false; }
// Has no return statement, so it relies on RunError never coming back; callers must test ByteEof
// first.
uint8_t ByteRead(ByteFile&) { RunError(ErrorReadPastEnd); }
bool ByteEof(ByteFile&) { return true; }
int64_t ByteFileSize(ByteFile&) { return 0; }
void ByteSeek(ByteFile&, int64_t) {}
void ByteClose(ByteFile&) {}
void FileErase(const PString&) {}
// Refuses even "12" and leaves the output number untouched, so callers must check the result
// before using it.
bool ValNumber(std::string_view, int32_t&) { return false; }
bool ValNumber64(std::string_view, int64_t&) { return false; }
#include "platform/internal.h"
namespace machine { std::string ResolveFileName(const std::string& name) { return name; } }
