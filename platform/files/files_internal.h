// What the files wing (files.cpp) offers the wings above it beyond the
// door's file interface. The door's code never includes this.
#pragma once

#include <string>

namespace machine {

// ---- file names (files.cpp) ----------------------------------------------
// The name as it exists: exactly, or else a case-insensitive match of its
// last component in its directory; the name unchanged when neither exists.
std::string ResolveFileName(const std::string& name);

}  // namespace machine
