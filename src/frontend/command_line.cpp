/*
 * Parses the command line in two passes over one word list: the global options are read until the
 * first word that is no flag, that word picks an entry of the static sub-command table, and that
 * entry's defaults are applied before its own words are parsed. The usage, help and error texts
 * are built from the same option tables. RunOperation later finds the sub-command again by
 * args.operation, loads the configuration and calls the sub-command's function. ExitStatus turns
 * that result, or an exception, into the process status.
 */
#include "frontend/command_line.h"

#include <charconv>
#include <cstdio>
#include <functional>

#include "common/format.h"
#include "frontend/host_tools.h"
#include "frontend/module_utils.h"
#include "frontend/port_filters.h"

namespace flash::frontend {
namespace {

// The program name heads every usage line and error prefix, and it is also the description in the
// top-level help.
constexpr const char* kProg = "Brennor";

// An option's value reader: throws std::invalid_argument or std::overflow_error for a text it
// does not take.
using Reader = std::function<void(Args& args, const std::string& text)>;

// std::from_chars takes a leading '-' but not a '+', so one '+' is skipped first. Empty text, a
// lone "+", trailing characters and out-of-range values all throw std::invalid_argument. For
// example, "+12" gives 12, "-5" gives -5, and "12x" throws.
int64_t DecimalInt(const std::string& text) {
  int64_t value = 0;
  const char* first = text.data() + (text.starts_with('+') ? 1 : 0);
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) throw std::invalid_argument(text);
  return value;
}

// The first character of name decides whether the entry is a flag. Positionals are filled in table
// order, and reader_name appears in the "invalid ... value" error.
struct Option {
  const char* name;   // "--port", or a positional's field name
  const char* alias;  // "-p", or nullptr
  const char* metavar;
  const char* reader_name;  // named in the error for a value the reader refuses
  Reader read;
  const char* help;
};

// An entry whose operation is nullptr still parses, but RunOperation refuses to run it. defaults
// runs before the sub-command's words are parsed, so any given word overrides a default.
struct SubCommand {
  const char* name;
  const char* help;
  std::vector<Option> options;  // options start with "-", the others are positional
  int (*operation)(FrontEnd& front_end, Args& args);  // nullptr: none
  std::function<void(Args&)> defaults;
};

// Assigns through a pointer to member, so one reader serves any string field of the record.
void SetText(std::string Args::*field, Args& args, const std::string& text) { args.*field = text; }
Reader Text(std::string Args::*field) {
  return [field](Args& args, const std::string& text) { SetText(field, args, text); };
}
// Any std::exception thrown by StringToInt becomes "invalid StringToInt value" in ParseWords.
Reader HexAddress(int64_t Args::*field) {
  return [field](Args& args, const std::string& text) { args.*field = StringToInt(text); };
}

// Global options are kept aside from the record until the parse ends.
struct Globals {
  // Passed to SetEmbedExeFormat when the operation runs.
  int verbose = 0;
  // Copied into args.LineId only after the whole parse succeeds.
  int64_t lineid = 0;
};

// The readers for --verbose and --lineid capture `globals` by reference, so the returned options
// must not outlive it. ParseCommandLine keeps both in one frame. A value given twice is
// overwritten by the later one.
std::vector<Option> GlobalOptions(Globals& globals) {
  return {
      {"--port", "-p", "PORT", "str", Text(&Args::port), "Serial port device"},
      {"--baud", "-b", "BAUD", "arg_auto_int", [](Args& a, const std::string& t) { a.baud = arg_auto_int(t); },
       "Serial port baud rate used when flashing/reading"},
      {"--verbose", "-v", "VERBOSE", "int",
       [&globals](Args&, const std::string& t) { globals.verbose = static_cast<int>(DecimalInt(t)); }, "verbose mode"},
      {"--cfgfile", nullptr, "CFGFILE", "str", [](Args& a, const std::string& t) { a.cfgfile = t; },
       "the file set as cfg file"},
      {"--skipconnect", nullptr, "SKIPCONNECT", "int",
       [](Args& a, const std::string& t) { a.skipconnect = DecimalInt(t); },
       "skip agentboot download, forward to command"},
      {"--lineid", nullptr, "LINEID", "int",
       [&globals](Args&, const std::string& t) { globals.lineid = DecimalInt(t); }, "specify line number to download"},
  };
}

// These adapters give the free tool functions the common operation signature.
int ListCom(FrontEnd& front_end, Args&) {
  list_com(front_end.plist);
  return 0;
}
int GenKey(FrontEnd&, Args& args) { return genkey(args); }
int GenKeyCSrc(FrontEnd&, Args& args) { return genkeycsrc(args); }
int GenImgHd(FrontEnd& front_end, Args& args) { return genimghd(args, front_end.images, front_end.tImageLock()); }
int EfuseGen(FrontEnd&, Args& args) { return efusegen(args); }

const std::vector<SubCommand>& SubCommands() {
  // The table is built on the first call and never freed, so the reference returned stays valid
  // for the rest of the process. Seven entries have no operation and only parse; the other five
  // run through RunOperation.
  static const auto& commands = *new std::vector<SubCommand>{
      {"list_com", "list all useful com ports.", {}, ListCom, nullptr},
      {"flasherase",
       "erase flash data by specify erase addr and size",
       {{"memaddr", nullptr, "memaddr", "StringToInt", HexAddress(&Args::memaddr), "mem erase address"},
        {"memlen", nullptr, "memlen", "StringToInt", HexAddress(&Args::memlen), "mem erase len"}},
       nullptr,
       nullptr},
      {"burn", "burn the binary file \"bootloader\" and \"system\" to flash memory", {}, nullptr, nullptr},
      {"burnone",
       "burn one binary file \"flexfile\" to flash memory",
       {{"imgtype", nullptr, "imgtype", "str", Text(&Args::imgtype), "burn type of image"}},
       nullptr,
       nullptr},
      {"burnag", "download the agentboot file to sram", {}, nullptr, nullptr},
      {"genkey",
       "gen security key file ",
       {{"gprivkeyfile", nullptr, "gprivkeyfile", "str", Text(&Args::gprivkeyfile),
         "Generate security private key for image sign "},
        {"gpubkeyfile", nullptr, "gpubkeyfile", "str", Text(&Args::gpubkeyfile),
         "Generate security public key for image verify"}},
       GenKey,
       nullptr},
      {"efusegen",
       "efuse config file check and generate bin",
       {{"--xsdfile", "-s", "XSDFILE", "str", Text(&Args::xsdfile), "input xsdfile for schema check"},
        {"--xmlfile", "-m", "XMLFILE", "str", Text(&Args::xmlfile), "input xsdfile to be checked and gen bin data "},
        {"--outfile", "-o", "OUTFILE", "str", Text(&Args::outfile), "outgenerated bin data from xmlfile"}},
       EfuseGen,
       [](Args& a) {
         // These are only defaults: -s, -m and -o replace them during the sub-command parse.
         a.xsdfile = "efuse_config.xsd";
         a.xmlfile = "efuse_config.xml";
         a.outfile = "efuse_config.bin";
       }},
      {"efuseburn",
       "burn the efuse bits",
       {{"efusebin", nullptr, "efusebin", "str", Text(&Args::efusebin), "efuse bin file"}},
       nullptr,
       nullptr},
      {"efuseread",
       "read the efuse bits",
       {{"--efuserbf", nullptr, "EFUSERBF", "str", Text(&Args::efuserbf), "efuse bin file readback"}},
       nullptr,
       [](Args& a) { a.efuserbf = "efuse_rbf.bin"; }},
      {"genimghd",
       "generate image head bin file from bootloader.bin or system.bin",
       {{"imgtype", nullptr, "imgtype", "str", Text(&Args::imgtype), "type of image uesd to generate image head"}},
       GenImgHd,
       nullptr},
      {"genkeycsrc",
       "generate key c source file from keyfile",
       {{"--input", nullptr, "INPUT", "str", Text(&Args::input), "input security key pem file"},
        {"--output", nullptr, "OUTPUT", "str", Text(&Args::output), "output key c source file"}},
       GenKeyCSrc,
       [](Args& a) {
         // The default input is empty, so genkeycsrc gets no input file unless --input is given.
         a.input = "";
         a.output = "VerifyKeyFile.c";
       }},
      {"pkg2img", "generate image file from package", {}, nullptr, nullptr},
  };
  return commands;
}

// Positional names such as "memaddr" never start with '-', so they are never taken for flags.
bool IsFlag(const Option& option) { return option.name[0] == '-'; }

std::string OptionUsage(const Option& option) {
  // A flag shows its alias when it has one, giving "[-p PORT]" or "[--cfgfile CFGFILE]". A
  // positional shows its metavar alone, such as "imgtype".
  return IsFlag(option) ? Format("[%s %s]", option.alias ? option.alias : option.name, option.metavar) : option.metavar;
}

// With the global options this gives "usage: Brennor [-h] [-p PORT] [-b BAUD] ... [--lineid
// LINEID] {list_com,...} ...".
std::string Usage(const std::string& prog, const std::vector<Option>& options, const char* tail) {
  std::string usage = "usage: " + prog + " [-h]";
  for (const Option& option : options) usage += " " + OptionUsage(option);
  if (tail) usage += std::string(" ") + tail;
  return usage + "\n";
}

// One entry of the help: the invocation and its help in the column at 24; an invocation that
// leaves less than two blanks before the column has its help on the next line.
std::string HelpEntry(int indent, const std::string& invocation, const char* help) {
  constexpr int kHelpColumn = 24;
  const int width = kHelpColumn - indent - 2;
  // At indent 2 the width is 20. "-p PORT, --port PORT" is exactly 20 characters, so its help
  // starts at column 24. "-v VERBOSE, --verbose VERBOSE" is 29 characters, so its help goes on the
  // next line after 24 blanks.
  if (int(invocation.size()) <= width) return Format("%*s%-*s  %s\n", indent, "", width, invocation.c_str(), help);
  return Format("%*s%s\n%*s%s\n", indent, "", invocation.c_str(), kHelpColumn, "", help);
}

std::string Help(const std::string& usage, const char* description, const std::vector<Option>& options,
                 const std::vector<SubCommand>* commands) {
  std::string text = usage;
  if (description) text += std::string("\n") + description + "\n";
  // The -h entry is written by hand because it is not in any option table. The positional section
  // is printed only when it gets some text.
  std::string positional, flags = "  -h, --help            show this help message and exit\n";
  for (const Option& option : options) {
    if (IsFlag(option)) {
      const std::string names = option.alias ? Format("%s %s, %s %s", option.alias, option.metavar, option.name,
                                                      option.metavar)
                                             : Format("%s %s", option.name, option.metavar);
      flags += HelpEntry(2, names, option.help);
    } else {
      positional += HelpEntry(2, option.metavar, option.help);
    }
  }
  // Only the top-level help lists sub-commands: first their names between braces, then each one at
  // indent 4.
  if (commands) {
    positional += "  {";
    for (size_t i = 0; i < commands->size(); ++i) positional += (i ? "," : "") + std::string((*commands)[i].name);
    positional += "}\n                        Run flash -h for additional help\n";
    for (const SubCommand& command : *commands) positional += HelpEntry(4, command.name, command.help);
  }
  if (!positional.empty()) text += "\npositional arguments:\n" + positional;
  return text + "\noptions:\n" + flags;
}

// Parses `words` against `options`: flags anywhere, positionals in order. Returns the error
// text, empty when the words fit; stops at the first word that is no flag when
// `stop_at_positional` (the sub-command), leaving its position in `next`.
std::string ParseWords(const std::vector<std::string>& words, size_t& next, const std::vector<Option>& options,
                       Args& args, bool stop_at_positional, bool& help) {
  // Pointers into `options` are kept, so the vector must not change during the parse.
  std::vector<const Option*> positionals;
  for (const Option& option : options) {
    if (!IsFlag(option)) positionals.push_back(&option);
  }
  size_t positional = 0;
  for (; next < words.size(); ++next) {
    const std::string& word = words[next];
    // Help returns at once, before the check for missing positionals, so "burnone -h" shows help
    // even without an imgtype.
    if (word == "-h" || word == "--help") {
      help = true;
      return "";
    }
    const Option* chosen = nullptr;
    std::string value;
    bool has_value = false;
    // A dash followed by a digit, such as "-5", and a lone "-" are taken as values or positionals,
    // not flags.
    if (word.size() > 1 && word[0] == '-' && !std::isdigit(static_cast<unsigned char>(word[1]))) {
      // "--port=COM3" splits at the first '=', and "-p=COM3" works the same way.
      const size_t equals = word.find('=');
      const std::string name = word.substr(0, equals);
      for (const Option& option : options) {
        if (IsFlag(option) && (name == option.name || (option.alias && name == option.alias))) chosen = &option;
      }
      // An unknown flag is an error even when parsing global options.
      if (!chosen) return "unrecognized arguments: " + word;
      if (equals != std::string::npos) {
        value = word.substr(equals + 1);
        has_value = true;
      }
    } else {
      // The global options have no positionals, so the first non-flag word stops that pass and
      // `next` is left on the sub-command name. In a sub-command parse, a surplus word is an
      // error.
      if (positional == positionals.size()) {
        if (stop_at_positional) return "";
        return "unrecognized arguments: " + word;
      }
      chosen = positionals[positional++];
      value = word;
      has_value = true;
    }
    if (!has_value) {
      // The next word is taken as the value whatever it looks like, so "-p -v" sets the port to
      // "-v".
      if (++next == words.size()) {
        // The flag is named as "--port/-p" when it has an alias.
        return Format("argument %s: expected one argument", chosen->alias ? Format("%s/%s", chosen->name, chosen->alias).c_str() : chosen->name);
      }
      value = words[next];
    }
    try {
      chosen->read(args, value);
    } catch (const std::exception&) {
      const std::string name = chosen->alias ? Format("%s/%s", chosen->name, chosen->alias) : chosen->name;
      return Format("argument %s: invalid %s value: '%s'", name.c_str(), chosen->reader_name, value.c_str());
    }
  }
  if (positional < positionals.size()) {
    std::string missing;
    // For example, flasherase with only one word gives "the following arguments are required:
    // memlen".
    for (size_t i = positional; i < positionals.size(); ++i) missing += (missing.empty() ? "" : ", ") + std::string(positionals[i]->name);
    return "the following arguments are required: " + missing;
  }
  return "";
}

ParsedCommandLine ParseError(const std::string& usage, const std::string& prog, const std::string& error) {
  // Usage and error go to standard error with status 2, and no record is returned.
  std::fprintf(stderr, "%s%s: error: %s\n", usage.c_str(), prog.c_str(), error.c_str());
  return {std::nullopt, 0, 2};
}

ParsedCommandLine Shown(const std::string& text, int status) {
  // Help text goes to standard output; the caller chooses the status.
  std::fputs(text.c_str(), stdout);
  return {std::nullopt, 0, status};
}

pelisk::Logger& FrontLog() { return pelisk::LogMgr().ModLog(ModName); }

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& argv) {
  Globals globals;
  const std::vector<Option> options = GlobalOptions(globals);
  const std::vector<SubCommand>& commands = SubCommands();
  // The sub-command tail is fixed text, not built from the table.
  const std::string usage = Usage(kProg, options, "{list_com,...} ...");
  Args args;
  // These defaults are set before parsing so that the global options overwrite them.
  args.port = DEFAULT_PORT;
  args.baud = arg_auto_int(DEFAULT_BAUD);
  args.cfgfile = "";
  args.skipconnect = 0;

  // Word 0 is the program's own path and is skipped.
  size_t next = 1;
  bool help = false;
  if (std::string error = ParseWords(argv, next, options, args, true, help); !error.empty()) {
    return ParseError(usage, kProg, error);
  }
  if (help) return Shown(Help(usage, kProg, options, &commands), 0);
  // No sub-command: the same help as -h, but with status 1.
  if (next == argv.size()) return Shown(Help(usage, kProg, options, &commands), 1);

  const std::string& name = argv[next++];
  const SubCommand* command = nullptr;
  for (const SubCommand& candidate : commands) {
    if (name == candidate.name) command = &candidate;
  }
  if (!command) {
    std::string choices;
    // Builds "'list_com', 'flasherase', ..." in table order for the invalid-choice error.
    for (const SubCommand& candidate : commands) choices += (choices.empty() ? "'" : ", '") + std::string(candidate.name) + "'";
    return ParseError(usage, kProg, "argument operation: invalid choice: '" + name + "' (choose from " + choices + ")");
  }
  args.operation = command->name;
  // Defaults are applied only to the chosen sub-command and before its words, so a given option
  // wins.
  if (command->defaults) command->defaults(args);
  const std::string sub_prog = std::string(kProg) + " " + command->name;
  const std::string sub_usage = Usage(sub_prog, command->options, nullptr);
  // `next` continues just after the sub-command name. Flags placed after the name must belong to
  // the sub-command, because global flags there are unrecognized.
  if (std::string error = ParseWords(argv, next, command->options, args, false, help); !error.empty()) {
    return ParseError(sub_usage, sub_prog, error);
  }
  if (help) return Shown(Help(sub_usage, command->help, command->options, nullptr), 0);
  args.LineId = globals.lineid;
  return {std::move(args), globals.verbose, 0};
}

int RunOperation(FrontEnd& front_end, Args& args, int verbose) {
  const SubCommand* command = nullptr;
  for (const SubCommand& candidate : SubCommands()) {
    // The name must match and the entry must have a function; a parsed entry with nullptr falls
    // through to the error.
    if (args.operation == candidate.name && candidate.operation) command = &candidate;
  }
  if (!command) {
    // The device sub-commands are reached only through the host's entry point.
    std::fprintf(stderr, "%s: sub-command '%s' has no operation on the command line\n", kProg, args.operation.c_str());
    return 1;
  }
  // A missing or empty cfgfile keeps whatever top configuration file the params already have.
  if (!args.cfgfile.value_or("").empty()) {
    if (const int ret = front_end.params.SetTopCfgFile(args.cfgfile); ret != 0) return ret;
  }
  pelisk::LogMgr::SetEmbedExeFormat(verbose);
  const int ret = front_end.params.LoadParaAndImageTables(args);
  if (ret != 0) return ret;
  // This comes after the load, so a nonzero --skipconnect decides agskip whatever the load left in
  // it. A zero leaves agskip untouched.
  if (args.skipconnect.value_or(0) != 0) args.agskip = *args.skipconnect;
  return command->operation(front_end, args);
}

int ExitStatus(const std::function<int()>& run) {
  try {
    // A failed start-up step or operation must not read as success to a script.
    return run() == 0 ? 0 : 1;
  } catch (const FatalError& error) {
    // FatalError is caught before std::exception, so it gets 2 even if it is also a
    // std::exception. Exceptions of no std::exception type leave this function.
    FrontLog().logCritical(Format("\n A fatal error occurred: %s", error.what()));
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: error: %s\n", kProg, error.what());
    return 1;
  }
}

int RunCommandLine(const std::vector<std::string>& argv) {
  ParsedCommandLine parsed = ParseCommandLine(argv);
  // A status the parse already decided (0, 1 or 2) is returned as is, without ExitStatus.
  if (!parsed.args) return parsed.status;
  return ExitStatus([&] { return RunOperation(Brennor(), *parsed.args, parsed.verbose); });
}

}  // namespace flash::frontend
