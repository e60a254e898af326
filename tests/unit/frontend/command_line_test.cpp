// The standalone command line: its parser, its exit statuses and the run of an operation on
// the process's front end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "frontend/command_line.h"
#include "frontend/module_utils.h"
#include "common/tarvel.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace flash::frontend {
namespace {

// The process's front end keeps its tool folder (and the digest file a load writes) in a
// folder of the tests, never beside the build.
const flash::testing::TempDir& ToolDir() {
  // A function-local static: the folder is made on first use, lives until the process ends, and
  // every call hands back the same folder.
  static const flash::testing::TempDir dir;
  return dir;
}
// Runs once during static initialisation, before any test. The final 0 to setenv leaves an
// existing FLASHTOOL_TOOL_DIR untouched, so a value set from outside wins over the test folder.
const bool kToolDirSet = [] { return setenv("FLASHTOOL_TOOL_DIR", ToolDir().path().c_str(), 0) == 0; }();

// Puts a program name in front, as argv[0] would be, so callers list only the arguments; the
// vector is taken by value, so the caller's list is not changed.
ParsedCommandLine Parse(std::vector<std::string> words) {
  words.insert(words.begin(), "brennor");
  return ParseCommandLine(words);
}

// Global options come before the sub-command word, and each sub-command fills in its own defaults
// (output file, port) for anything not given. Hex is accepted: 0x1c200 is 115200, and flasherase
// reads its length as hex even without a prefix, so "1000" becomes 0x1000.
TEST(CommandLine, SubCommandsTakeTheirDefaultsAndTheGlobalOptions) {
  const auto parsed = Parse({"--baud", "0x1c200", "--skipconnect", "2", "--lineid", "3", "genkeycsrc"});
  ASSERT_TRUE(parsed.args);
  EXPECT_EQ(parsed.args->operation, "genkeycsrc");
  EXPECT_EQ(parsed.args->input, "");
  EXPECT_EQ(parsed.args->output, "VerifyKeyFile.c");
  EXPECT_EQ(parsed.args->baud, 0x1c200);
  EXPECT_EQ(parsed.args->skipconnect, 2);
  EXPECT_EQ(parsed.args->LineId, 3);
  EXPECT_EQ(parsed.args->port, "COM1");
  const auto efuse = Parse({"efusegen", "-m", "mine.xml"});
  ASSERT_TRUE(efuse.args);
  EXPECT_EQ(efuse.args->xsdfile, "efuse_config.xsd");
  EXPECT_EQ(efuse.args->xmlfile, "mine.xml");
  EXPECT_EQ(efuse.args->outfile, "efuse_config.bin");
  const auto erase = Parse({"flasherase", "0x8010000", "1000"});
  ASSERT_TRUE(erase.args);
  EXPECT_EQ(erase.args->memaddr, 0x8010000);
  EXPECT_EQ(erase.args->memlen, 0x1000);
}

// Inputs on which the parser ends by itself instead of returning arguments: an empty line prints
// usage with status 1, help prints to stdout with status 0, and bad values, missing arguments or
// unknown choices print to stderr with status 2.
TEST(CommandLine, WhatTheParserEndsItselfHasItsStatus) {
  struct Row {
    std::vector<std::string> words;
    int status;
    const char* stream_text;  // expected in the captured stream
    // Which captured stream must hold stream_text: stdout for usage and help, stderr for argument
    // errors.
    bool on_stdout;
  };
  // The memaddr row shows that 0x100000000 is refused by the parser itself, before any operation
  // runs.
  const Row rows[] = {
      {{}, 1, "usage: Brennor", true},
      {{"-h"}, 0, "Run flash -h for additional help", true},
      {{"genkey", "-h"}, 0, "Generate security private key for image sign", true},
      {{"flasherase", "0x100000000", "1"}, 2, "argument memaddr: invalid StringToInt value: '0x100000000'", false},
      {{"--baud", "fast", "list_com"}, 2, "argument --baud/-b: invalid arg_auto_int value: 'fast'", false},
      {{"genkey", "only_one"}, 2, "the following arguments are required: gpubkeyfile", false},
      {{"brun"}, 2, "invalid choice: 'brun'", false},
  };
  // Both streams are captured around each parse, so one row's output cannot leak into the next
  // row's check.
  for (const Row& row : rows) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const auto parsed = Parse(row.words);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(parsed.args);
    EXPECT_EQ(parsed.status, row.status) << ::testing::PrintToString(row.words);
    // Picks the stream the row names; on failure both captured texts are printed to help
    // diagnosis.
    EXPECT_NE((row.on_stdout ? out : err).find(row.stream_text), std::string::npos) << out << err;
  }
}

// ExitStatus turns whatever the body does into a process status: 0 stays 0, a non-zero return such
// as 3 becomes 1, an ordinary exception becomes 1 with its message on stderr, and FatalError
// becomes 2 with the fatal line logged.
TEST(CommandLine, ExitStatuses) {
  flash::testing::LogCapture logs;
  EXPECT_EQ(ExitStatus([] { return 0; }), 0);
  EXPECT_EQ(ExitStatus([] { return 3; }), 1);  // a failed start-up step or operation
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ExitStatus([]() -> int { throw std::runtime_error("key tool broke"); }), 1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("key tool broke"), std::string::npos);
  EXPECT_EQ(ExitStatus([]() -> int { throw FatalError("no board"); }), 2);
  EXPECT_TRUE(logs.Contains("\n A fatal error occurred: no board"));
}

// A device sub-command has no standalone operation here; it is refused with 1 before the
// configuration path, which names a missing file, is read.
TEST(CommandLine, ADeviceSubCommandStopsBeforeTheConfigurationIsRead) {
  Args args;
  args.operation = "burn";
  args.cfgfile = "/no/such/config.ini";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(RunOperation(Brennor(), args, 0), 1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("'burn' has no operation"), std::string::npos);
}

// The configuration sets agloadskip = 0, yet for both 0 and 2 the Args afterwards hold the
// --skipconnect value in agskip.
TEST(CommandLine, SkipConnectReplacesTheConfiguredAgentSkip) {
  const std::string cfg = ToolDir().File("cli.ini");
  std::ofstream(cfg) << "[config]\nlinenum = 1\nline_0_com = /dev/ttyUSB0\n[agentboot]\nagloadskip = 0\n"
                        "[security]\nhashtype = 0\n[storage_cfg]\nopt_storage_list =\n";
  for (const int64_t skipconnect : {0, 2}) {
    auto parsed = Parse({"--cfgfile", cfg, "--skipconnect", std::to_string(skipconnect), "genimghd", "flexfile7"});
    ASSERT_TRUE(parsed.args);
    EXPECT_NE(RunOperation(Brennor(), *parsed.args, 0), 0);  // no such image: the operation ran
    EXPECT_EQ(parsed.args->agskip, skipconnect);
  }
  // Called without the parser, a configuration file that does not exist makes the run return
  // FileNotExistErr itself rather than a parser status.
  Args missing;
  missing.operation = "genkeycsrc";
  missing.cfgfile = ToolDir().File("missing.ini");
  EXPECT_EQ(RunOperation(Brennor(), missing, 0), tarvel::FileNotExistErr);
}

}  // namespace
}  // namespace flash::frontend
