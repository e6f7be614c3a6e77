// The source map of docs/architecture.md against the tree: one line for
// every source file and none for a file that is gone; every source file
// opens with a comment that says what it holds; and the door's fence: the
// door's folders include only the door-facing headers and the standard
// headers the document lists, never by a relative path, and the door's
// include root of the build holds those headers alone; and the door's
// compiled code reaches neither the platform's own namespaces nor a
// function of the system that the platform is there to call (a
// declaration that came in through an allowed header, or by hand).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The folders whose every file is a source file (tests/ with its
// subfolders; the node packages installed there are not ours, and the fuzz
// corpora are inputs, not sources).
const char* const SourceFolders[] = {"platform", "console", "services", "game", "dropfile",
                                     "scores",   "main",    "tests",    "bench", "tools"};

bool IsSourceFile(const fs::path& path) {
  const std::string ext = path.extension().string();
  const std::string name = path.filename().string();
  return !name.empty() && name[0] != '.' && ext != ".json" && ext != ".md" && ext != ".txt";
}

// Every source file under `root`, as a path relative to it.
std::set<std::string> SourceFiles(const fs::path& root) {
  std::set<std::string> files;
  for (const char* folder : SourceFolders) {
    const fs::path dir = root / folder;
    if (!fs::is_directory(dir)) continue;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
      const std::string name = it->path().filename().string();
      if (it->is_directory() && (name == "node_modules" || name == "corpus" || name[0] == '.')) {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file() && IsSourceFile(it->path())) {
        files.insert(fs::relative(it->path(), root).generic_string());
      }
    }
  }
  return files;
}

// The map's lines ("- `path`: what it holds") under "## Source map",
// each path with the number of lines that name it.
std::map<std::string, int> MapEntries(const std::string& doc) {
  std::map<std::string, int> entries;
  std::istringstream in(doc);
  std::string line;
  bool inMap = false;
  const std::regex entry(R"(^- `([^`]+)`: \S.*$)");
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) inMap = line == "## Source map";
    std::smatch m;
    if (inMap && std::regex_match(line, m, entry)) ++entries[m[1].str()];
  }
  return entries;
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// True when the file opens (after a "#!" line) with a comment that has
// words in it: "// ...", "# ..." or a Python docstring.
bool OpensWithWhatItHolds(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line)) return false;
  if (line.rfind("#!", 0) == 0 && !std::getline(in, line)) return false;
  for (const char* mark : {"// ", "# ", "\"\"\""}) {
    const std::string m = mark;
    if (line.rfind(m, 0) == 0) {
      return line.find_first_not_of(" \"", m.size()) != std::string::npos;
    }
  }
  return false;
}

struct Checked {
  std::vector<std::string> missing;    // a source file without a line
  std::vector<std::string> stale;      // a line for a file that does not exist
  std::vector<std::string> twice;      // a file with more than one line
  std::vector<std::string> unlabelled; // a source file that does not say what it holds
  std::vector<std::string> deadNames;  // "file: name" for a comment naming no file there is
};

// The comment part of a line: after "//", or a whole "# " line of a
// script; empty for code.
std::string CommentOf(const std::string& line) {
  const size_t slashes = line.find("//");
  if (slashes != std::string::npos) return line.substr(slashes + 2);
  const size_t first = line.find_first_not_of(" \t");
  if (first != std::string::npos && line.compare(first, 2, "# ") == 0) return line.substr(first + 2);
  return std::string();
}

// The source files that comments in `text` name and that do not exist: a
// path under one of the tree's folders (platform/bus/line.h, tests/node/caller.js),
// or a bare source name (line_fd.cpp) that no source file has. Documents
// are left out: a tool may name the report it writes.
std::vector<std::string> DeadNames(const fs::path& root, const std::set<std::string>& files,
                                   const std::string& text) {
  static const std::regex qualified(
      R"(\b((?:platform|console|services|game|dropfile|scores|main|tests|bench|tools|docs|data)/[A-Za-z0-9_./-]*\.(?:cpp|h|js|py|sh))\b)");
  static const std::regex bare(R"((^|[^A-Za-z0-9_./-])([a-z][a-z0-9_]*\.(?:cpp|h))\b)");
  std::set<std::string> baseNames;
  for (const std::string& f : files) baseNames.insert(fs::path(f).filename().string());
  std::vector<std::string> dead;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const std::string comment = CommentOf(line);
    for (auto it = std::sregex_iterator(comment.begin(), comment.end(), qualified); it != std::sregex_iterator(); ++it) {
      if (!fs::exists(root / (*it)[1].str())) dead.push_back((*it)[1].str());
    }
    for (auto it = std::sregex_iterator(comment.begin(), comment.end(), bare); it != std::sregex_iterator(); ++it) {
      if (baseNames.count((*it)[2].str()) == 0) dead.push_back((*it)[2].str());
    }
  }
  return dead;
}

Checked Check(const fs::path& root, const std::string& doc) {
  Checked c;
  const std::set<std::string> files = SourceFiles(root);
  const std::map<std::string, int> map = MapEntries(doc);
  for (const std::string& f : files) {
    if (map.count(f) == 0) c.missing.push_back(f);
    const std::string text = ReadWhole(root / f);
    if (!OpensWithWhatItHolds(text)) c.unlabelled.push_back(f);
    for (const std::string& name : DeadNames(root, files, text)) c.deadNames.push_back(f + ": " + name);
  }
  for (const auto& [path, count] : map) {
    if (files.count(path) == 0) c.stale.push_back(path);
    if (count > 1) c.twice.push_back(path);
  }
  return c;
}

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += "\n  " + x;
  return s;
}

TEST(SourceMap, NamesEverySourceFileOnceAndNoOther) {
  const fs::path root = GHOULRUN_SOURCE_DIR;
  const Checked c = Check(root, ReadWhole(root / "docs" / "architecture.md"));
  EXPECT_TRUE(c.missing.empty()) << "source files without a line in docs/architecture.md:" << Join(c.missing);
  EXPECT_TRUE(c.stale.empty()) << "lines in docs/architecture.md for files that do not exist:" << Join(c.stale);
  EXPECT_TRUE(c.twice.empty()) << "files with more than one line in docs/architecture.md:" << Join(c.twice);
  EXPECT_TRUE(c.unlabelled.empty()) << "source files that do not open with what they hold:" << Join(c.unlabelled);
  EXPECT_TRUE(c.deadNames.empty()) << "comments that name a file that does not exist:" << Join(c.deadNames);
}

// The check itself, on a small tree of its own: a file added without a
// line, a line left for a removed file, a line twice, a file without its
// opening comment; files outside the source folders, hidden files, the
// node packages and documents are not source files.
TEST(SourceMap, TheCheckFindsEachKindOfGap) {
  TestTempDir tree("map");
  const fs::path root = tree.path();
  auto write = [&](const std::string& rel, const std::string& text) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << text;
  };
  // (The slashes are split so that this file's own comments name no file.)
  write("platform/a.cpp", "/" "/ A, beside b.h; see gone.h and docs/report.md\nint a;  /" "/ platform/gone.cpp\n");
  write("platform/b.h", "#pragma once\n");
  write("tests/node/node_modules/x/index.js", "x\n");
  write("tests/node/package.json", "{}\n");
  write("tools/run", "#!/bin/sh\n# Runs.\n");
  write("tools/gen.py", "#!/usr/bin/env python3\n\"\"\"Generates.\"\"\"\n");
  write("tests/.hidden.cpp", "x\n");
  write("docs/notes.cpp", "x\n");
  const std::string doc =
      "# A\n- `platform/gone.cpp`: outside the map's section\n"
      "## Source map\n"
      "- `platform/a.cpp`: a\n- `tools/run`: runs\n- `tools/run`: runs again\n"
      "- `platform/gone.cpp`: removed\n- `tools/gen.py`: generates\n"
      "## Afterwards\n- `platform/b.h`: outside the section does not count\n";
  const Checked c = Check(root, doc);
  EXPECT_EQ(c.missing, std::vector<std::string>{"platform/b.h"});
  EXPECT_EQ(c.stale, std::vector<std::string>{"platform/gone.cpp"});
  EXPECT_EQ(c.twice, std::vector<std::string>{"tools/run"});
  EXPECT_EQ(c.unlabelled, std::vector<std::string>{"platform/b.h"});
  EXPECT_EQ(c.deadNames, (std::vector<std::string>{"platform/a.cpp: gone.h", "platform/a.cpp: platform/gone.cpp"}));
}

// ---- the door's fence ------------------------------------------------------

const char* const DoorFolders[] = {"console", "services", "game", "dropfile", "scores", "main"};

// The two lists of "## The door's fence": the door-facing headers (the name
// the door includes, "platform/" and the header's own name, and the header
// in its wing, platform/dos/dos.h for DOS), and the standard headers the
// door may include.
struct DoorLists {
  std::map<std::string, std::string> headers;
  std::set<std::string> standard;
};

DoorLists DoorListsOf(const std::string& doc) {
  DoorLists lists;
  std::istringstream in(doc);
  std::string line, section, part;
  const std::regex header(R"(^- `(platform/[a-z0-9_]+\.h)` is `(platform/[a-z]+/[a-z0-9_]+\.h)`$)");
  const std::regex standard(R"(`<([A-Za-z0-9_./]+)>`)");
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) section = line, part.clear();
    if (line.rfind("### ", 0) == 0) part = line;
    if (section != "## The door's fence") continue;
    std::smatch m;
    if (part == "### Door-facing headers" && std::regex_match(line, m, header)) {
      lists.headers[m[1].str()] = m[2].str();
    }
    if (part == "### Standard headers the door may include" &&
        (line.rfind("- ", 0) == 0 || line.rfind("  ", 0) == 0)) {
      for (auto it = std::sregex_iterator(line.begin(), line.end(), standard); it != std::sregex_iterator(); ++it)
        lists.standard.insert((*it)[1].str());
    }
  }
  return lists;
}

bool IsDoorFolder(const std::string& folder) {
  return std::find(std::begin(DoorFolders), std::end(DoorFolders), folder) != std::end(DoorFolders);
}

// What is wrong with one include of a door folder's file `file` (a path
// from the root, "console/console.cpp"); "" when nothing is.
std::string DoorIncludeFault(const fs::path& root, const DoorLists& lists, const std::string& file,
                             char open, const std::string& name) {
  if (open == '<') {
    if (lists.standard.count(name) != 0) return "";
    return "<" + name + "> is not a standard header the door may include";
  }
  if (open != '"') return "an include by a macro";
  if (name.find("..") != std::string::npos || name.rfind("./", 0) == 0 || name.rfind("/", 0) == 0)
    return "\"" + name + "\" is a relative or absolute path out of the folder";
  const size_t slash = name.find('/');
  if (slash == std::string::npos) {
    if (fs::exists(root / fs::path(file).parent_path() / name)) return "";
    return "\"" + name + "\" is not beside the file (a quoted name the folder does not hold is a system header)";
  }
  const std::string folder = name.substr(0, slash);
  if (folder == "platform") {
    if (lists.headers.count(name) != 0) return "";
    if (file == "main/program.cpp" && name == "platform/machine.h") return "";
    return "\"" + name + "\" is not a door-facing header of the platform";
  }
  if (IsDoorFolder(folder)) return "";  // the build holds the folders' order
  return "\"" + name + "\" is in no folder of the door";
}

// Every break of the fence in the tree under `root`, as "FILE:LINE: what":
// the door's folders' includes by the lists, and a relative include that
// climbs out of a folder in the platform's wings.
std::vector<std::string> FenceBreaks(const fs::path& root, const DoorLists& lists) {
  static const std::regex include(R"(^\s*#\s*include\s*(.)([^">]*)[">]?.*$)");
  std::vector<std::string> breaks;
  std::vector<std::string> folders(std::begin(DoorFolders), std::end(DoorFolders));
  folders.push_back("platform");
  for (const std::string& folder : folders) {
    if (!fs::is_directory(root / folder)) continue;
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string ext = entry.path().extension().string();
      if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h"))
        files.insert(fs::relative(entry.path(), root).generic_string());
    }
    for (const std::string& file : files) {
      std::istringstream in(ReadWhole(root / file));
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        std::smatch m;
        if (!std::regex_match(line, m, include)) continue;
        const char open = m[1].str()[0];
        const std::string name = m[2].str();
        std::string fault;
        if (folder != "platform") {
          fault = DoorIncludeFault(root, lists, file, open, name);
        } else if (open == '"' && name.find("..") != std::string::npos) {
          fault = "\"" + name + "\" climbs out of its wing with a relative path";
        }
        if (!fault.empty()) breaks.push_back(file + ":" + std::to_string(number) + ": " + fault);
      }
    }
  }
  return breaks;
}

TEST(DoorFence, TheDoorsFoldersIncludeOnlyWhatTheDocumentLists) {
  const fs::path root = GHOULRUN_SOURCE_DIR;
  const DoorLists lists = DoorListsOf(ReadWhole(root / "docs" / "architecture.md"));
  ASSERT_FALSE(lists.headers.empty()) << "docs/architecture.md lists no door-facing headers";
  ASSERT_FALSE(lists.standard.empty()) << "docs/architecture.md lists no standard headers for the door";
  for (const auto& [name, wing] : lists.headers)
    EXPECT_TRUE(fs::is_regular_file(root / wing)) << name << " is listed as " << wing << ", which does not exist";
  const std::vector<std::string> breaks = FenceBreaks(root, lists);
  EXPECT_TRUE(breaks.empty()) << "includes through the door's fence:" << Join(breaks);
}

// The door's include root of the build holds a link to each door-facing
// header the document lists, under the door's name for it, and nothing
// else under such a name.
TEST(DoorFence, TheBuildsDoorRootHoldsTheListedHeadersAlone) {
  const fs::path root = GHOULRUN_SOURCE_DIR;
  const fs::path doorRoot = fs::path(GHOULRUN_BUILD_DIR) / "layers" / "platform_door";
  const DoorLists lists = DoorListsOf(ReadWhole(root / "docs" / "architecture.md"));
  std::map<std::string, std::string> held;
  for (const auto& entry : fs::directory_iterator(doorRoot / "platform")) {
    if (entry.is_directory() && !entry.is_symlink()) continue;
    const std::string name = "platform/" + entry.path().filename().string();
    held[name] = fs::relative(fs::canonical(entry.path()), fs::canonical(root)).generic_string();
  }
  EXPECT_EQ(held, lists.headers) << "the door's root " << doorRoot << " against docs/architecture.md";
}

// The check itself, on a small tree: each way through the fence is named
// with its file and line; what the lists allow, a header beside the file
// and the door's own folders pass.
TEST(DoorFence, TheCheckFindsEachWayThrough) {
  TestTempDir tree("fence");
  const fs::path root = tree.path();
  auto write = [&](const std::string& rel, const std::string& text) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << text;
  };
  const std::string doc =
      "## The door's fence\nNever `<unistd.h>`.\n"
      "### Door-facing headers\n- `platform/dos.h` is `platform/dos/dos.h`\n"
      "### Standard headers the door may include\nNot `<thread>`.\n- `<string>` `<vector>`\n  `<cstdint>`\n"
      "## Afterwards\n- `<fstream>`\n";
  const DoorLists lists = DoorListsOf(doc);
  EXPECT_EQ(lists.headers, (std::map<std::string, std::string>{{"platform/dos.h", "platform/dos/dos.h"}}));
  EXPECT_EQ(lists.standard, (std::set<std::string>{"cstdint", "string", "vector"}));
  write("console/a.cpp",
        "#include \"console/a.h\"\n#include <string>\n#include \"platform/dos.h\"\n#include \"services/x.h\"\n"
        "#include \"a.h\"\n");
  write("console/a.h", "#pragma once\n#include <cstdint>\n");
  write("services/b.cpp",
        "#include \"platform/tools/internal.h\"\n#include <unistd.h>\n#  include <sys/stat.h>\n"
        "#include <fstream>\n#include \"../console/a.h\"\n#include \"unistd.h\"\n#include \"tests/x.h\"\n"
        "#include \"platform/machine.h\"\n");
  write("main/program.cpp", "#include \"platform/machine.h\"\n");
  write("platform/tools/c.cpp", "#include <unistd.h>\n#include \"platform/tools/c.h\"\n#include \"../bus/uart.h\"\n");
  write("platform/tools/c.h", "#pragma once\n");
  const std::vector<std::string> breaks = FenceBreaks(root, lists);
  EXPECT_EQ(breaks, (std::vector<std::string>{
                        "services/b.cpp:1: \"platform/tools/internal.h\" is not a door-facing header of the platform",
                        "services/b.cpp:2: <unistd.h> is not a standard header the door may include",
                        "services/b.cpp:3: <sys/stat.h> is not a standard header the door may include",
                        "services/b.cpp:4: <fstream> is not a standard header the door may include",
                        "services/b.cpp:5: \"../console/a.h\" is a relative or absolute path out of the folder",
                        "services/b.cpp:6: \"unistd.h\" is not beside the file (a quoted name the folder does not hold is a system header)",
                        "services/b.cpp:7: \"tests/x.h\" is in no folder of the door",
                        "services/b.cpp:8: \"platform/machine.h\" is not a door-facing header of the platform",
                        "platform/tools/c.cpp:3: \"../bus/uart.h\" climbs out of its wing with a relative path",
                    }))
      << Join(breaks);
}

// ---- what the door's compiled code calls ------------------------------------

// The C functions outside the program that the door's code may call: pure
// ones on memory, strings and numbers.
const std::set<std::string>& PureCFunctions() {
  static const std::set<std::string> names = {
      "memchr",  "memcmp",  "memcpy", "memmove", "memset",  "memrchr", "strchr", "strcmp", "strlen",
      "strncmp", "strnlen", "strrchr", "strstr", "strtol",  "strtoll", "strtoul", "strtoull", "strtod",
      "lround",  "llround", "lrint",  "round",   "floor",   "ceil",    "sqrt",   "fabs",   "fmod"};
  return names;
}
// What the compiler and its run-time library add (unwinding, guards, the
// stack protector, errno, the sanitizers' and coverage's hooks).
const char* const RuntimePrefixes[] = {"_Unwind_", "__cxa_", "__gxx_personality", "__stack_chk_fail",
                                       "__dso_handle", "_GLOBAL_OFFSET_TABLE_", "__errno_location",
                                       "__tls_get_addr", "__asan", "__ubsan", "__tsan", "__lsan", "__msan",
                                       "__sanitizer", "__sancov", "__gcov", "__llvm", "__libc_single_threaded"};
// The C++ library's parts whose job is files, threads, time or the terminal.
const char* const SystemParts[] = {"std::thread",         "std::this_thread",    "std::jthread",
                                   "std::chrono::",       "std::filesystem::",   "std::basic_ifstream",
                                   "std::basic_ofstream", "std::basic_fstream",  "std::basic_filebuf",
                                   "std::cout",           "std::cerr",           "std::clog",
                                   "std::cin",            "std::ios_base::Init", "std::condition_variable",
                                   "std::random_device"};

std::string Demangled(const std::string& symbol) {
  int status = 0;
  char* plain = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
  const std::string name = status == 0 && plain != nullptr ? plain : symbol;
  std::free(plain);
  return name;
}

// Why the door's compiled code may not reach `symbol`, a symbol that the
// program's own objects do not define; "" when it may.
std::string SymbolFault(const std::string& symbol) {
  if (symbol.rfind("_Z", 0) == 0) {
    const std::string name = Demangled(symbol);
    for (const char* part : SystemParts)
      if (name.find(part) != std::string::npos) return name + " (" + part + ") is the platform's to call";
    return "";
  }
  for (const char* prefix : RuntimePrefixes)
    if (symbol.rfind(prefix, 0) == 0) return "";
  std::string base = symbol;  // the fortified and the versioned forms of a pure one
  for (const char* prefix : {"__isoc23_", "__isoc99_", "__"})
    if (base.rfind(prefix, 0) == 0) base.erase(0, std::string(prefix).size());
  if (base.size() > 4 && base.compare(base.size() - 4, 4, "_chk") == 0) base.erase(base.size() - 4);
  if (PureCFunctions().count(base) != 0) return "";
  return symbol + " is a function of the system, the platform's to call";
}

// Why the door's compiled code may not refer to `symbol`, one of the
// program's own: the platform's own namespaces (machine, sys) are behind
// the door-facing headers, however a declaration of theirs came in.
std::string InternalFault(const std::string& symbol) {
  if (symbol.rfind("_Z", 0) != 0) return "";
  const std::string name = Demangled(symbol);
  for (const char* space : {"machine::", "sys::"})
    if (name.rfind(space, 0) == 0) return name + " is the platform's own";
  return "";
}

// What a command wrote on its standard output.
std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The names of nm's POSIX listing ("NAME TYPE ..." a line).
std::set<std::string> SymbolNames(const std::string& nmOutput) {
  std::set<std::string> names;
  std::istringstream in(nmOutput);
  std::string line;
  while (std::getline(in, line)) {
    const std::string name = line.substr(0, line.find(' '));
    if (!name.empty() && name.back() != ':') names.insert(name);
  }
  return names;
}

// Where `object` first refers to `symbol`, from its debugging lines
// ("console/serial.cpp:176"); the object's name when it has none.
std::string WhereUsed(const fs::path& object, const std::string& symbol) {
  const std::string source = fs::canonical(GHOULRUN_SOURCE_DIR).string() + "/";
  std::istringstream lines(CommandOutput("nm -l -u '" + object.string() + "'"));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || tab <= symbol.size() ||
        line.compare(tab - symbol.size() - 1, symbol.size() + 1, " " + symbol) != 0)
      continue;
    std::string where = line.substr(tab + 1);
    if (where.rfind(source, 0) == 0) where.erase(0, source.size());
    return where;
  }
  return object.filename().string();
}

// The objects of one library target of the build (ghoulrun_NAME).
std::vector<fs::path> TargetObjects(const std::string& target) {
  std::vector<fs::path> objects;
  const fs::path dir = fs::path(GHOULRUN_BUILD_DIR) / "CMakeFiles" / (target + ".dir");
  if (!fs::is_directory(dir)) return objects;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file() && entry.path().extension() == ".o") objects.push_back(entry.path());
  return objects;
}

TEST(DoorFence, TheDoorsCompiledCodeCallsNoFunctionOfTheSystem) {
  const fs::path build = GHOULRUN_BUILD_DIR;
  std::vector<fs::path> doorObjects, allObjects;
  for (const auto& entry : fs::recursive_directory_iterator(build / "CMakeFiles")) {
    const std::string path = entry.path().string();
    const bool program = path.find("/ghoulrun.dir/") != std::string::npos;  // main/program.cpp
    if (!entry.is_regular_file() || entry.path().extension() != ".o" ||
        (path.find("/ghoulrun_") == std::string::npos && !program) ||
        path.find("/ghoulrun_core.dir/") != std::string::npos)
      continue;
    allObjects.push_back(entry.path());
    if (program) doorObjects.push_back(entry.path());
    for (const char* folder : DoorFolders)
      if (path.find(std::string("/ghoulrun_") + folder + ".dir/") != std::string::npos) doorObjects.push_back(entry.path());
  }
  ASSERT_GE(doorObjects.size(), 20u) << "the door's objects are not under " << build / "CMakeFiles";
  std::string all;
  for (const fs::path& object : allObjects) all += " '" + object.string() + "'";
  const std::set<std::string> defined = SymbolNames(CommandOutput("nm --defined-only --format=posix" + all));
  ASSERT_FALSE(defined.empty()) << "nm listed nothing";
  std::vector<std::string> faults;
  for (const fs::path& object : doorObjects) {
    for (const std::string& symbol : SymbolNames(CommandOutput("nm -u --format=posix '" + object.string() + "'"))) {
      const std::string fault = defined.count(symbol) != 0 ? InternalFault(symbol) : SymbolFault(symbol);
      if (fault.empty()) continue;
      faults.push_back(WhereUsed(object, symbol) + ": " + fault);
    }
  }
  EXPECT_TRUE(faults.empty()) << "the door's code calls what the platform is there for:" << Join(faults);
}

// The judgement of a symbol, as a table: the system's calls, the C++
// library's threads, clocks, files and streams, and the platform's own
// namespaces are refused; pure C functions in their fortified and
// versioned forms, the strings, the run-time's hooks and the door's own
// names are not.
TEST(DoorFence, TheSymbolCheckRefusesTheSystemsCallsAndThePlatformsOwn) {
  const struct {
    const char* symbol;
    bool refused;
  } outside[] = {
      {"write", true},
      {"open64", true},
      {"fopen", true},
      {"snprintf", true},
      {"pthread_mutex_lock", true},
      {"clock_gettime", true},
      {"getenv", true},
      {"_ZNSt6thread15_M_start_threadESt10unique_ptrINS_6_StateESt14default_deleteIS1_EEPFvvE", true},
      {"_ZNSt6chrono3_V212steady_clock3nowEv", true},
      {"_ZNSt14basic_ofstreamIcSt11char_traitsIcEEC1EPKcSt13_Ios_Openmode", true},
      {"_ZSt4cerr", true},
      {"memcpy", false},
      {"__memcpy_chk", false},
      {"__isoc23_strtol", false},
      {"lround", false},
      {"__stack_chk_fail", false},
      {"__asan_report_load8", false},
      {"_ZNKSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE7compareEPKc", false},
      {"_ZSt20__throw_length_errorPKc", false},
  };
  for (const auto& c : outside) EXPECT_EQ(!SymbolFault(c.symbol).empty(), c.refused) << c.symbol;
  const struct {
    const char* symbol;
    bool refused;
  } own[] = {
      {"_ZN7machine11NotifyEventEv", true},
      {"_ZN3sys11MonotonicNsEv", true},
      {"_Z8SendCharc", false},
      {"ExitProc", false},
  };
  for (const auto& c : own) EXPECT_EQ(!InternalFault(c.symbol).empty(), c.refused) << c.symbol;
}

// ---- the wings' order in the compiled code -----------------------------------

// No wing of the platform refers to what only a wing above it defines, not
// even through a declaration written by hand: the include fence of the
// build, held at the level of the symbols.
TEST(WingFence, NoWingReachesAWingAboveIt) {
  std::vector<std::string> wings;  // from the top, as the build lists them
  std::istringstream list(GHOULRUN_WINGS);
  for (std::string wing; list >> wing;) wings.push_back(wing);
  ASSERT_GE(wings.size(), 2u);
  std::map<std::string, size_t> lowest;  // a symbol: the lowest wing that defines it
  std::vector<std::vector<fs::path>> objects;
  for (size_t w = 0; w < wings.size(); ++w) {
    objects.push_back(TargetObjects("ghoulrun_platform_" + wings[w]));
    ASSERT_FALSE(objects.back().empty()) << "no objects of the wing " << wings[w];
    for (const fs::path& object : objects.back())
      for (const std::string& symbol : SymbolNames(CommandOutput("nm --defined-only --format=posix '" + object.string() + "'")))
        lowest[symbol] = std::max(lowest[symbol], w);
  }
  std::vector<std::string> faults;
  for (size_t w = 0; w < wings.size(); ++w) {
    for (const fs::path& object : objects[w]) {
      for (const std::string& symbol : SymbolNames(CommandOutput("nm -u --format=posix '" + object.string() + "'"))) {
        const auto it = lowest.find(symbol);
        if (it == lowest.end() || it->second >= w) continue;
        faults.push_back(WhereUsed(object, symbol) + ": " + Demangled(symbol) + " is of the " + wings[it->second] +
                         " wing, above the " + wings[w] + " wing");
      }
    }
  }
  EXPECT_TRUE(faults.empty()) << "wings that reach a wing above them:" << Join(faults);
}

}  // namespace
