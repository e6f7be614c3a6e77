// What the command line gives beyond the drop file's parameter: -D's drop
// file, the caller's socket handle (-H), the line binding (-L), the
// node number (-N) and the drop file's kind (--drop-type). main() hands them to the drop-file set-up.
#pragma once

#include <string>
#include <vector>

// -D's path; false when -D was not given.
bool CommandLineDropFile(std::string& path);
// -H's handle; -1 when none was given (or -1 was).
int CommandLineHandle();
// -H was given, whatever its number (BBSes write -1 for "no socket").
bool CommandLineHandleGiven();
// -L's binding, in the syntax of GHOULRUN_COMn; "" when none was given.
std::string CommandLineLine();
// -N's node number; 0 when none was given.
int CommandLineNode();
// --drop-type's kind, as given; "" when none was given.
std::string CommandLineDropType();
// The kinds --drop-type accepts, in any case: the door names them before
// the machine starts and reads its command line.
void CommandLineDropTypes(const std::vector<std::string>& names);
