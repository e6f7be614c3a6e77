// Runs the real door binary as a sysop would: behind a pseudo-terminal that
// is its controlling terminal (the sysop's screen and keyboard), in a work
// directory of its own holding copies of the bundled data.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace e2e {

// The bundled data files by name, sorted: the level and the screens.
std::vector<std::string> BundledFiles();
// A fresh directory under /tmp with the bundled data files copied in from
// the build's data folder.
std::string MakeWorkDir(bool withData = true);
void RemoveTree(const std::string& path);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// How many children the process `parent` has now (a server's doors).
int ChildCount(pid_t parent);
// Waits until `parent` has no children left (true) or the time is up.
bool NoChildrenWithin(pid_t parent, std::chrono::milliseconds patience);

struct DoorProcess {
  pid_t pid = -1;
  int master = -1;          // the sysop's terminal, master side
  std::string output;       // everything the door wrote to it so far
  int exitStatus = -1;      // exit code once it has ended, else -1
  bool signalled = false;
  std::string dumpPath;     // GHOULRUN_SCREEN_DUMP
};

struct DoorOptions {
  std::vector<std::string> args;                // after the program name
  std::map<std::string, std::string> env;       // added to a clean env
  std::string workDir;                          // current directory
  int rows = 25, cols = 80;                     // the sysop's terminal size
  std::vector<int> keepFds;                     // inherited as they are
  // A program that runs the door (its path first, then its arguments; the
  // door's path and arguments follow), such as a tracer. Empty: none.
  std::vector<std::string> wrapper;
  std::string binary;  // the door's program; empty: the door that is built
};

DoorProcess StartDoor(const DoorOptions& options);
// Starts the door as most Linux BBSes start a native door: its stdin and
// stdout (and controlling terminal) are the caller's terminal `callerSlave`,
// in the mode the BBS left it, standard error goes nowhere. The sysop's
// screen is whatever GHOULRUN_LOCAL in `options.env` says (unset: that same
// terminal); `localMaster` (or -1) is read for its output.
DoorProcess StartDoorOnTerminal(const DoorOptions& options, int callerSlave, int localMaster);
// Sends bytes as if typed at the sysop's keyboard.
void SendKeys(DoorProcess& door, const std::string& bytes);
// Reads what the door writes until `text` has appeared in the output (true)
// or the time is up (false).
bool WaitForOutput(DoorProcess& door, const std::string& text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
// The sysop's terminal as the output so far leaves it: the rows of a
// 25x80 screen (each cell's glyph as UTF-8), joined by newlines. The
// terminal is redrawn from differences, so a line of text may reach it in
// pieces, with cursor moves between them; this reads it as it shows.
std::string ShownScreen(const std::string& output);
// Whether the output has drawn `text` on the sysop's terminal: in one run
// of cells once the escape sequences are removed, or on the screen it
// leaves. The output may be the tail of the door's since a clear().
bool Shows(const std::string& output, const std::string& text);
// Waits until the output Shows `text` (true) or the time is up.
bool WaitForShown(DoorProcess& door, const std::string& text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
// The bundled intro ends with a pause under "press any key": waits until
// that text has been drawn on the sysop's terminal, then types a blank (no
// menu key) at the sysop's keyboard. False if the text did not come in time.
bool PassIntro(DoorProcess& door, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// A DOOR.SYS as BBSes write it: 52 lines of "0" but for the port (COM1:),
// the speed (38400), the data bits (8), the echo (Y), the caller (line 10),
// the seconds left (line 18, 3600) and the graphics (line 20, GR); `lines`
// sets others by their number from 1. Each line ends in `end`.
std::string DoorSysText(const std::map<int, std::string>& lines = {}, const std::string& end = "\r\n");
// A level of one zombie walled in beside the player, built by the level
// tool into `dir`/GHOULLV1.SCN: a move left against it sets the firing
// direction, and a shot kills it and clears the level (a score of 10).
void WriteOneZombieLevel(const std::string& dir);

// A caller on the raw end of its line (a socket or a pty master): reads
// into `seen` until `text` is in it (true) or the time is up (false).
bool CallerWaitFor(int fd, std::string& seen, const std::string& text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Reads for a while, collecting output.
void Pump(DoorProcess& door, std::chrono::milliseconds duration);
// Waits for the door to end; its exit code, or -1 on time-out (the door is
// then killed).
int WaitForExit(DoorProcess& door, std::chrono::milliseconds timeout = std::chrono::seconds(10));
void Kill(DoorProcess& door);

// The screen dump written at exit: 25 rows of 80 (char, attribute) cells.
struct ScreenImage {
  unsigned char cells[25][80][2] = {};
  bool valid = false;
  std::string Row(int row) const;         // 1-based, characters only, CP437 bytes
  unsigned char Attr(int col, int row) const;  // 1-based
};
ScreenImage ReadScreenDump(const std::string& path);

}  // namespace e2e
