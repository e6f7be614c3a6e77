// The command line: the drop file as the single parameter it always was,
// and the options sysops and BBS door entries expect (help, version, drop
// file, socket handle, node, line binding, settings file, log file),
// parsed with CLI11.
#include "platform/tools/command_line.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <string>
#include <vector>

#include "platform/tools/tools_internal.h"

#ifndef GHOULRUN_VERSION
#define GHOULRUN_VERSION "unknown"
#endif

namespace machine {
namespace {

// What the getters at the end of the file read. Until SetCurrentCommandLine is called it holds the
// struct's defaults, so a handle reads as -1, a node as 0 and the texts as "".
CommandLine current;
// Must be filled before a Parser is built: the constructor writes the list into the help text,
// while the check reads it again during the parse.
std::vector<std::string> dropTypes;  // --drop-type's kinds; none: any is taken

// toupper is defined only for EOF and the values of an unsigned char, so each char is cast first;
// a byte from 80h up could otherwise arrive as a negative number.
bool SameInAnyCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Text broken after the first comma past 50 characters on a line.
std::string Wrapped(const std::string& text) {
  std::string out;
  size_t lineStart = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    // The comma is already in `out` and counts, so a comma that is the 51st character of its line
    // breaks it and one that is the 50th does not. A comma with no blank after it never breaks.
    if (text[i] == ',' && i + 1 < text.size() && text[i + 1] == ' ' && out.size() - lineStart > 50) {
      out += '\n';
      lineStart = out.size();
      ++i;  // the blank after the comma
    }
  }
  return out;
}

// Three kinds read "A, B or C", two read "A or B", one stands alone and none gives "".
std::string DropTypeList() {
  std::string list;
  for (size_t i = 0; i < dropTypes.size(); ++i)
    list += (i == 0 ? "" : i + 1 == dropTypes.size() ? " or " : ", ") + dropTypes[i];
  return list;
}

constexpr const char* Description =
    "Ghoulrun, a BBS door game. The BBS starts it in the door's folder with the\n"
    "path of a drop file (DOOR.SYS, DORINFO1.DEF); with none it plays locally.";

constexpr const char* Footer =
    "A lone path is the drop file, as -D gives it. Settings may also come from\n"
    "the environment (GHOULRUN_COM1 ... GHOULRUN_COM4, GHOULRUN_LOG and the rest)\n"
    "and from ghoulrun.ini; the command line wins over the environment, the\n"
    "environment over the file. See ghoulrun(6).";

// The options registered in `app` write straight into the members below, and a check captures
// `this`, so a Parser has to stay where it was built until the parse is over. `lineValid` is a
// reference: the caller's check must outlive the Parser.
struct Parser {
  CLI::App app{Description, "ghoulrun"};
  const LineCheck& lineValid;
  std::string dropFile;
  std::vector<std::string> positionals;
  CommandLine values;

  explicit Parser(const LineCheck& check) : lineValid(check) {
    app.footer(Footer);
    app.set_version_flag("-V,--version", std::string("ghoulrun ") + GHOULRUN_VERSION);
    app.add_option("-D,--dropfile", dropFile, "the drop file (DOOR.SYS, DORINFO1.DEF, ...)")
        ->type_name("FILE");
    app.add_option("-H,--handle", values.handle,
                   "the caller's socket, a descriptor inherited from the BBS")
        ->type_name("N");
    app.add_option("-N,--node", values.node, "the node number (1 to 65535), for the log")
        ->type_name("N");
    app.add_option("-L,--line", values.line,
                   "the caller's line as GHOULRUN_COMn takes it: stdio, fd:N[,telnet],\n"
                   "tcp:HOST:PORT[,telnet], listen:[HOST:]PORT or a device path")
        ->type_name("BINDING")
        ->check([this](const std::string& value) {
          // To CLI11 an empty string from a check means the value is accepted, and other text is
          // the error shown. The empty binding is turned down here, before lineValid is asked.
          std::string why;
          if (value.empty()) return std::string("must name a line");
          return lineValid(value, why) ? std::string() : why;
        });
    app.add_option("--drop-type", values.dropType,
                   "the drop file's kind, whatever its name:\n" + Wrapped(DropTypeList()))
        ->type_name("KIND")
        ->check([](const std::string& value) {
          // With no kinds registered, any value that isn't empty passes. Otherwise the value must
          // match a name apart from case, and is stored as typed, not in the registered spelling.
          if (dropTypes.empty() && !value.empty()) return std::string();
          for (const std::string& name : dropTypes)
            if (SameInAnyCase(value, name)) return std::string();
          return "must be " + DropTypeList();
        });
    app.add_option("-C,--config", values.settingsFile, "the settings file (default: ghoulrun.ini)")
        ->type_name("FILE");
    app.add_option("--log", values.log, "the log: a file, - for standard error, or syslog")
        ->type_name("FILE");
    app.add_option("--door-dir", values.doorDir,
                   "the door folder: the door changes to it before it reads anything\n"
                   "(for a BBS that cannot start a door in its folder); the paths on\n"
                   "this command line are taken from the folder the door started in")
        ->type_name("DIR");
    // A vector, so that extra parameters are collected instead of making CLI11 refuse the command
    // line.
    app.add_option("dropfile", positionals, "the drop file; further parameters are ignored")
        ->type_name("FILE");
  }
};

// Each line break becomes one blank, so a CLI11 message of several lines fits the single line of a
// refusal. Blanks are trimmed at the end only, so that "; see" follows the text directly.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// A refusal is one line that says what is wrong and where the options are
// told; the whole usage would bury it.
std::string Refusal(const std::string& what) { return "ghoulrun: " + OneLine(what) + "; see ghoulrun --help\n"; }

}  // namespace

// `out` is written on Run alone and `text` on the other two outcomes alone, so a refused command
// line leaves the caller's `out` as it was.
CommandLineOutcome ParseCommandLine(const std::vector<std::string>& args, const LineCheck& lineValid,
                                    CommandLine& out, std::string& text) {
  Parser p(lineValid);
  // CLI11's parse of a vector takes the arguments from its back, so they must be handed over in
  // reverse order.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    // Help and version requests arrive as exceptions too, and their classes derive from
    // ParseError. The ParseError handler therefore has to stay last, or --help would end as a
    // refusal.
    p.app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    text = p.app.help();
    return CommandLineOutcome::Answered;
  } catch (const CLI::CallForAllHelp&) {
    text = p.app.help();
    return CommandLineOutcome::Answered;
  } catch (const CLI::CallForVersion& e) {
    text = std::string(e.what()) + "\n";
    return CommandLineOutcome::Answered;
  } catch (const CLI::ParseError& e) {
    text = Refusal(e.what());
    return CommandLineOutcome::Refused;
  }
  // Whether -H was given is taken from the count, not from the value, because -1 is both the
  // default and a number a BBS may pass. So "-H -1" together with --line is refused as well.
  if (p.values.handleSet = p.app.count("--handle") > 0; p.values.handleSet && !p.values.line.empty()) {
    text = Refusal("--handle and --line both name the caller's line; give one");
    return CommandLineOutcome::Refused;
  }
  // The count is tested first because the default 0 means "not given": without -N it passes, while
  // an explicit "-N 0" is refused.
  if (p.app.count("--node") > 0 && (p.values.node < 1 || p.values.node > 65535)) {
    text = Refusal("--node must be a number from 1 to 65535");
    return CommandLineOutcome::Refused;
  }
  p.values.logSet = p.app.count("--log") > 0;
  if (p.values.logSet && p.values.log.empty()) {
    text = Refusal("--log must name a file, - or syslog");
    return CommandLineOutcome::Refused;
  }
  if (p.app.count("--door-dir") > 0 && p.values.doorDir.empty()) {
    text = Refusal("--door-dir must name a folder");
    return CommandLineOutcome::Refused;
  }
  if (p.app.count("--config") > 0 && p.values.settingsFile.empty()) {
    text = Refusal("--config must name a file");
    return CommandLineOutcome::Refused;
  }
  out = p.values;
  out.params.clear();
  // -D's file goes in front of the lone parameters: "-D A B" gives the params A, B. A lone path
  // "A" gives the same first param but leaves dropFileSet false.
  if (p.app.count("--dropfile") > 0) {
    out.dropFileSet = true;
    out.dropFile = p.dropFile;
    out.params.push_back(p.dropFile);
  }
  for (const std::string& param : p.positionals) out.params.push_back(param);
  return CommandLineOutcome::Run;
}

// The reference is to the one stored object, so it shows whatever a later SetCurrentCommandLine
// puts there.
const CommandLine& CurrentCommandLine() { return current; }

void SetCurrentCommandLine(const CommandLine& commandLine) { current = commandLine; }

}  // namespace machine

// `path` is left untouched on false. A drop file given as a lone path also answers false here; it
// is found only in the params.
bool CommandLineDropFile(std::string& path) {
  const machine::CommandLine& c = machine::CurrentCommandLine();
  if (!c.dropFileSet) return false;
  path = c.dropFile;
  return true;
}

// Every negative handle reads as -1, so -5 and no -H at all look alike here;
// CommandLineHandleGiven tells them apart.
int CommandLineHandle() {
  const machine::CommandLine& c = machine::CurrentCommandLine();
  return c.handleSet && c.handle >= 0 ? c.handle : -1;
}

bool CommandLineHandleGiven() { return machine::CurrentCommandLine().handleSet; }

std::string CommandLineLine() { return machine::CurrentCommandLine().line; }

int CommandLineNode() { return machine::CurrentCommandLine().node; }

std::string CommandLineDropType() { return machine::CurrentCommandLine().dropType; }

// Replaces the whole list, so a second call drops the names of the first.
void CommandLineDropTypes(const std::vector<std::string>& names) { machine::dropTypes = names; }
