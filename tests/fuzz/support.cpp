// The fuzz targets' shared directory: made once under TMPDIR, entered, and
// removed when the process ends.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/fuzz/fuzz_target.h"

namespace {

std::string directory;

void RemoveDirectory() {
  std::error_code ignored;
  if (!directory.empty()) std::filesystem::remove_all(directory, ignored);
}

}  // namespace

std::string FuzzDirectory() {
  if (directory.empty()) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ghoulrun-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    directory = pattern;
    if (chdir(directory.c_str()) != 0) std::abort();
    atexit(RemoveDirectory);
  }
  return directory;
}
