// A fresh temporary directory for a test, shared by every test folder:
// made under the system's temporary directory with a name that says whose
// it is, optionally the current directory while it lives, and removed with
// everything in it at the end (the former current directory restored).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

class TestTempDir {
 public:
  // `purpose` becomes part of the name: /tmp/ghoulrun-PURPOSE-XXXXXX.
  explicit TestTempDir(const std::string& purpose, bool enter = false) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("ghoulrun-" + purpose + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "cannot make a temporary directory like " << pattern;
      return;
    }
    path_ = pattern;
    if (enter) Enter();
  }
  ~TestTempDir() {
    Leave();
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TestTempDir(const TestTempDir&) = delete;
  TestTempDir& operator=(const TestTempDir&) = delete;

  // Makes it the current directory (until Leave or the end).
  void Enter() {
    if (path_.empty() || entered_) return;
    std::error_code ec;
    home_ = std::filesystem::current_path(ec);
    std::filesystem::current_path(path_, ec);
    if (ec) {
      ADD_FAILURE() << "cannot enter " << path_ << ": " << ec.message();
      return;
    }
    entered_ = true;
  }
  // Goes back to the directory that was current before Enter.
  void Leave() {
    if (!entered_) return;
    std::error_code ec;
    std::filesystem::current_path(home_, ec);
    entered_ = false;
  }

  const std::string& path() const { return path_; }
  // The path of `name` inside it.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::filesystem::path home_;
  bool entered_ = false;
};
