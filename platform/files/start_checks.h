// The checks at start for what would fail later in a call, told in the
// sysop's log before a caller meets them.
#pragma once

#include <string>
#include <vector>

// Logs a warning for each file of `mustRead` that cannot be read, and for
// each file of `mustReplace` that the door could not rewrite (the folder
// does not let it create the temporary file and rename it over the old one,
// or the old one cannot be read). Names are found as the door finds them
// (exactly, else in any case).
void LogStartChecks(const std::vector<std::string>& mustRead,
                    const std::vector<std::string>& mustReplace);
