// Files the real door creates or replaces, with something planted under
// their names: a symbolic link or a second name of another file is never
// written through or emptied, and a FIFO never holds the door up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/e2e/harness.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The screen dump written at the end of the call (GHOULRUN_SCREEN_DUMP).
TEST(PlantedFiles, TheScreenDumpIsNeverWrittenThroughAPlantedName) {
  struct Plant {
    const char* what;
    void (*make)(const std::string& dump, const std::string& victim);
  };
  const Plant plants[] = {
      {"a symbolic link", [](const std::string& d, const std::string& v) { fs::create_symlink(v, d); }},
      {"a second name", [](const std::string& d, const std::string& v) { fs::create_hard_link(v, d); }},
      {"a FIFO", [](const std::string& d, const std::string&) { ASSERT_EQ(mkfifo(d.c_str(), 0666), 0); }},
  };
  for (const Plant& p : plants) {
    SCOPED_TRACE(p.what);
    const std::string work = e2e::MakeWorkDir();
    const std::string victim = work + "/victim.txt", dump = work + "/screen.bin";
    e2e::WriteFile(victim, "keep me\n");
    p.make(dump, victim);
    e2e::DoorOptions options;
    options.workDir = work;
    options.env["GHOULRUN_SPEAKER"] = "none";
    options.env["GHOULRUN_SCREEN_DUMP"] = dump;
    e2e::DoorProcess door = e2e::StartDoor(options);
    ASSERT_TRUE(e2e::PassIntro(door)) << door.output;
    ASSERT_TRUE(e2e::WaitForShown(door, "Choose your fate"));
    e2e::SendKeys(door, "\x1bOP");  // F1 ends the call, and the dump is written
    EXPECT_EQ(e2e::WaitForExit(door), 3) << "the end of the call waited";
    EXPECT_EQ(e2e::ReadFile(victim), "keep me\n");
    e2e::RemoveTree(work);
  }
}

}  // namespace
