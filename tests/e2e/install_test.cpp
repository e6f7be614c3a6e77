// Installing: cmake --install into a temporary prefix puts the programs in
// bin/, the data, samples and settings file in share/ghoulrun/ and the man
// pages in man6 and man1; ghoulrun-setup makes a door folder from them, and
// the installed door runs there. cpack makes a Debian package of the same.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/bbs_launch.h"
#include "tests/e2e/harness.h"

namespace {

// Runs a command (no shell) and gives its exit code and output.
int RunCommand(const std::vector<std::string>& argv, std::string& output, const std::string& dir = "") {
  // Output is appended to `output`, never replaced, so a caller that reuses one string clears it
  // between commands.
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    // 126 and 127 follow the shell's convention: 126 when the command could not be started in
    // `dir`, 127 when execvp fails.
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    // Both streams share the one pipe, so a failed assertion that prints the output also shows the
    // error messages.
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    close(pipeFds[0]);
    // execvp wants a null-terminated array of char*; the pointers stay valid because `argv`
    // outlives the call.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // _exit, not exit: the child is a copy of the test program and must not flush its buffers or
    // run its exit handlers.
    _exit(127);
  }
  // The parent's copy of the write end has to go, or the read loop would never see end of file.
  close(pipeFds[1]);
  // The pipe is drained before waitpid: a child with more output than the pipe holds would
  // otherwise block while the parent waits for it.
  char buf[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) output.append(buf, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A command killed by a signal gives -1, which no real exit code can be.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// False for a missing path or a directory; `executable` asks for the owner's execute bit only.
bool IsFile(const std::string& path, bool executable = false) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (!executable || (st.st_mode & S_IXUSR) != 0);
}

TEST(Install, IntoAPrefixTheLayoutAndTheDoorRuns) {
  const std::string prefix = e2e::MakeWorkDir(false);
  std::string out;
  ASSERT_EQ(RunCommand({GHOULRUN_CMAKE, "--install", GHOULRUN_BUILD_DIR, "--prefix", prefix}, out), 0) << out;
  for (const char* program : {"ghoulrun", "ghoulrun-monitor", "ghoulrun-levelc", "ghoulrun-setup", "ghoulrun-replay"})
    EXPECT_TRUE(IsFile(prefix + "/bin/" + program, true)) << program;
  for (const char* data : {"GHOULLV1.SCN", "GHOULINT.ANS", "GHMENU.ANS", "GHOULINF.ANS", "ghoulrun.ini",
                           "samples/DOOR.SYS", "samples/DORINFO1.DEF", "samples/DOOR32.SYS"})
    EXPECT_TRUE(IsFile(prefix + "/share/ghoulrun/" + data)) << data;
  EXPECT_TRUE(IsFile(prefix + "/share/man/man6/ghoulrun.6.gz"));
  for (const char* page : {"ghoulrun-monitor.1.gz", "ghoulrun-levelc.1.gz", "ghoulrun-setup.1.gz", "ghoulrun-replay.1.gz"})
    EXPECT_TRUE(IsFile(prefix + "/share/man/man1/" + page)) << page;

  // The installed door answers and runs in a folder set up from share/.
  out.clear();
  ASSERT_EQ(RunCommand({prefix + "/bin/ghoulrun", "--version"}, out), 0);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(out.rfind("ghoulrun ", 0), 0u) << out;
  const std::string folder = prefix + "/door";
  out.clear();
  ASSERT_EQ(RunCommand({prefix + "/bin/ghoulrun-setup", folder}, out), 0) << out;
  for (const char* data : {"GHOULLV1.SCN", "GHOULINT.ANS", "GHMENU.ANS", "GHOULINF.ANS", "ghoulrun.ini"})
    EXPECT_TRUE(IsFile(folder + "/" + data)) << data;
  // A second set-up keeps what the sysop changed.
  e2e::WriteFile(folder + "/ghoulrun.ini", "bbs_name = Mine\n");
  out.clear();
  ASSERT_EQ(RunCommand({prefix + "/bin/ghoulrun-setup", folder}, out), 0) << out;
  EXPECT_EQ(e2e::ReadFile(folder + "/ghoulrun.ini"), "bbs_name = Mine\n");
  e2e::WriteFile(folder + "/ghoulrun.ini", e2e::ReadFile(prefix + "/share/ghoulrun/ghoulrun.ini"));

  out.clear();
  // The device does not exist, so the run ends without a caller, and still with exit code 0. It
  // starts in `folder`, where the log is then read.
  EXPECT_EQ(RunCommand({prefix + "/bin/ghoulrun", "--line", "/nonexistent/ttyS9",
                 prefix + "/share/ghoulrun/samples/DOOR.SYS"},
                out, folder),
            0)
      << out;
  const std::string log = e2e::ReadFile(folder + "/ghoulrun.log");
  EXPECT_NE(log.find("COM 1 failing to respond properly"), std::string::npos) << log;
  EXPECT_EQ(log.find("warning:"), std::string::npos) << "the set-up left something out\n" << log;
  e2e::RemoveTree(prefix);
}

TEST(Install, TheDebianPackageHoldsTheSameLayout) {
  // The directory starts empty, so the *.deb pattern below can match only what this cpack run puts
  // there.
  const std::string dir = e2e::MakeWorkDir(false);
  std::string out;
  ASSERT_EQ(RunCommand({GHOULRUN_CPACK, "-G", "DEB", "--config", std::string(GHOULRUN_BUILD_DIR) + "/CPackConfig.cmake",
                 "-B", dir},
                out),
            0)
      << out;
  std::string deb;
  out.clear();
  // A shell is needed here because execvp does not expand the pattern.
  RunCommand({"sh", "-c", "ls " + dir + "/*.deb"}, deb);
  ASSERT_FALSE(deb.empty());
  // Keeps the first line without its newline: "a.deb\nb.deb\n" becomes "a.deb".
  deb = deb.substr(0, deb.find('\n'));
  std::string listing;
  ASSERT_EQ(RunCommand({"dpkg-deb", "-c", deb}, listing), 0) << listing;
  // The newline added to each path ties the match to the end of a listing line:
  // "./usr/bin/ghoulrun" is not satisfied by "./usr/bin/ghoulrun-monitor".
  for (const char* path : {"./usr/bin/ghoulrun", "./usr/bin/ghoulrun-monitor", "./usr/bin/ghoulrun-levelc",
                           "./usr/bin/ghoulrun-setup", "./usr/bin/ghoulrun-replay", "./usr/share/ghoulrun/GHOULLV1.SCN",
                           "./usr/share/ghoulrun/samples/DOOR32.SYS", "./usr/share/man/man6/ghoulrun.6.gz",
                           "./usr/share/man/man1/ghoulrun-setup.1.gz", "./usr/share/man/man1/ghoulrun-replay.1.gz", "./usr/share/doc/ghoulrun/copyright"})
    EXPECT_NE(listing.find(std::string(path) + "\n"), std::string::npos) << path << "\n" << listing;
  std::string info;
  ASSERT_EQ(RunCommand({"dpkg-deb", "-f", deb, "Package", "Section"}, info), 0);
  EXPECT_EQ(info, "Package: ghoulrun\nSection: misc\n");
  e2e::RemoveTree(dir);
}

}  // namespace
