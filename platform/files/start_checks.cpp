// The checks at start: the files a call will read or replace, looked at
// before a caller comes, each problem a warning in the log.
#include "platform/files/start_checks.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/file_lock.h"
#include "platform/files/files_internal.h"
#include "platform/tools/log.h"

void LogStartChecks(const std::vector<std::string>& mustRead,
                    const std::vector<std::string>& mustReplace) {
  size_t unreadable = 0;
  for (const std::string& name : mustRead) {
    const std::string found = machine::ResolveFileName(name);
    if (access(found.c_str(), R_OK) != 0) {
      LogEventF("warning: %s cannot be read: %s", name.c_str(), std::strerror(errno));
      ++unreadable;
    }
  }
  // None of them at all: the door was started outside its folder.
  if (!mustRead.empty() && unreadable == mustRead.size()) {
    char here[4096];
    const std::string folder = getcwd(here, sizeof here) != nullptr ? here : ".";
    LogEventF("warning: the folder %s holds none of the door's files: start the door in its door "
              "folder (ghoulrun-setup FOLDER makes one, or give --door-dir FOLDER)",
              folder.c_str());
  }
  for (const std::string& name : mustReplace) {
    // A name that is a link to a file shared by several door folders is
    // replaced in that file's folder.
    KeptFile kept;
    if (!KeptFind(PS(name), "", "", kept)) {
      LogEventF("warning: %s cannot be replaced: %s", name.c_str(), kept.refusal.c_str());
      continue;
    }
    const std::string found = kept.path;
    const size_t slash = found.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : found.substr(0, slash + 1);
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
      LogEventF("warning: %s cannot be written: the folder %s: %s", name.c_str(), folder.c_str(),
                std::strerror(errno));
    } else if (access(found.c_str(), F_OK) == 0 && access(found.c_str(), R_OK) != 0) {
      LogEventF("warning: %s cannot be read: %s", name.c_str(), std::strerror(errno));
    }
  }
}
