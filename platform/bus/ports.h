// Port I/O: the bus with the 8259 interrupt controller at 20h/21h and the
// 16450 UARTs of COM1-COM4 at 3F8h, 2F8h, 3E8h and 2E8h. An address where
// nothing answers reads FFh and ignores writes.
#pragma once

#include <cstdint>
#include <string>

uint8_t InPort(uint16_t address);
void OutPort(uint16_t address, uint8_t value);

// ---- the caller's line, bound while the door runs ----------------------------
// At start every COM port is bound as its GHOULRUN_COMn setting says (or to
// /dev/ttyS(n-1) when unset). A drop file that names the caller's line (a
// socket or terminal handle) hands it over here before the port is opened.

// What an inherited handle is: not open, a connected stream socket, a
// terminal device, or something else (a regular file, a pipe).
enum class HandleKind { Closed, Socket, Terminal, Other };
HandleKind DescribeHandle(int fd);
// The sysop gave COMn's binding explicitly (GHOULRUN_COMn, or the command
// line's binding), so it wins over what a drop file says.
bool ComBindingGiven(int com);
// What stands behind COMn, for the log: its binding as given ("stdio",
// "fd:5,telnet", "/dev/ttyS0"), or "(none)".
std::string ComLineBinding(int com);
// Why COMn has no line, for the log: its binding and the system's reason
// it could not be opened ("/dev/ttyS0: No such file or directory"); "" when
// a line is bound.
std::string ComLineProblem(int com);
// Binds COMn now to `binding`, in the syntax of GHOULRUN_COMn (fd:5,telnet,
// stdio, a device path...); an empty binding leaves the port with no line.
// The line bound before is given back first. A terminal that was the
// sysop's screen and is now the caller's stops being the sysop's screen.
// False, with `why`, when the binding cannot be opened: the port then
// answers as a missing UART.
bool BindComLine(int com, const std::string& binding, std::string& why);
