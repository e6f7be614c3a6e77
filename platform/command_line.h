// What the command line gives beyond the drop file's parameter: -D's drop
// file, the caller's socket handle (-H), the line binding (-L) and the
// node number (-N). main() hands them to the drop-file set-up.
#pragma once

#include <string>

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
