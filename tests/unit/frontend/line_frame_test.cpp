// The line-command frame over every framed word: the line-number check, the claim that never
// waits, the guarded call of the line's method, the release and the port the command leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "common/attribute_error.h"
#include "dispatch_fixture.h"
#include "frontend/module_utils.h"
#include "common/tarvel.h"
#include "siblings/yarrin.h"
#include "support/fake_serial_port.h"
#include "support/row_names.h"

namespace flash::frontend::testing {
namespace {

// A command word paired with the line method it runs and how its log lines read.
struct FrameRow {
  const char* name;      // the command word
  const char* method;    // the line method it runs
  const char* log_word;  // word of its failed, except and finish lines
  // True for words that log a finish line on success.
  bool finish_line;
  // Fills in the fields that the word cannot run without.
  void (*fields)(CmdArgs& cmdargs);  // the word's required fields
};

void NoFields(CmdArgs&) {}

// burn, burnone and burnag share the log word burn; only the last four words log a finish line.
const FrameRow kFrameRows[] = {
    {"burn", "Burn", "burn", false, NoFields},
    {"burnone", "BurnOne", "burn", false, [](CmdArgs& c) { c.imgtype = "system"; }},
    {"burnag", "BurnAg", "burn", false, NoFields},
    {"detect", "IdleSyncDetect", "detect", false, NoFields},
    {"efuseread", "EfuseRead", "efuseread", false, [](CmdArgs& c) { c.efuserbf = "rbf.bin"; }},
    {"efuseburn", "EfuseBurn", "efuseburn", false, [](CmdArgs& c) { c.efusebin = "fuse.bin"; }},
    {"sysreset", "SysReset", "sysreset", true, NoFields},
    {"memread", "MemRead", "memread", true,
     [](CmdArgs& c) {
       c.memaddr = 0x1000;
       c.memlen = 16;
       c.memrbf = "memrbf";
     }},
    {"memwrite", "MemWrite", "memwrite", true,
     [](CmdArgs& c) {
       c.memaddr = 0x1000;
       c.wrdata = Bytes{1, 2};
       c.memwrf = "";
     }},
    {"flasherase", "FlashErase", "flasherase", true,
     [](CmdArgs& c) {
       c.memaddr = 0x1000;
       c.memlen = 16;
     }},
};

class LineFrame : public DispatchFixture, public ::testing::WithParamInterface<FrameRow> {
 protected:
  void SetUp() override { LoadTwoLines(); }
  // Builds a command with the row's required fields; a missing optional stays unset, as if no line
  // number were given.
  CmdArgs Command(std::optional<int64_t> lineid) {
    CmdArgs cmdargs;
    GetParam().fields(cmdargs);
    cmdargs.lineid = lineid;
    return cmdargs;
  }
  // Renders a frame log line with the code as eight hex digits (0x25 becomes ret=0x00000025), the
  // line's log name and the calling thread id.
  std::string Line(const char* outcome, int64_t code, int64_t lineid) {
    return Format("%s %s, ret=0x%08llx, Thread%lld[%lu]", GetParam().log_word, outcome,
                  static_cast<unsigned long long>(code), static_cast<long long>(lineid),
                  static_cast<unsigned long>(pthread_self()));
  }
};

TEST_P(LineFrame, LineNumbersOutsideTheConfiguredLinesAreRefusedWithoutMakingALine) {
  // No number at all, a negative number, and numbers past the two configured lines.
  for (std::optional<int64_t> lineid : std::initializer_list<std::optional<int64_t>>{std::nullopt, -1, 2, 7}) {
    CmdArgs cmdargs = Command(lineid);
    EXPECT_EQ(Run(GetParam().name, cmdargs), tarvel::LineNoNumError);
    // A missing number is written back into the command as 4294967295, and it is logged and
    // checked under that value.
    const int64_t shown = lineid.value_or(4294967295);
    EXPECT_EQ(cmdargs.lineid, shown);
    EXPECT_TRUE(logs_.Contains(Line("failed", tarvel::LineNoNumError, shown))) << shown;
    // For numbers past the configured lines, the refusal must not have created the line.
    if (shown >= 2) {
      EXPECT_FALSE(HasLine(shown)) << shown;
    }
  }
}

TEST_P(LineFrame, ABusyLineIsRefusedAtOnceAndStaysBusy) {
  auto line = DispatchFixture::Line(1);
  // The test claims the line first, so the command's own claim fails without waiting.
  ASSERT_EQ(registry_.TryLockLine(*line), 0);
  CmdArgs cmdargs = Command(1);
  EXPECT_EQ(Run(GetParam().name, cmdargs), tarvel::LineBusyError);
  EXPECT_TRUE(logs_.Contains(Line("failed", tarvel::LineBusyError, 1)));
  EXPECT_TRUE(line->IsBusy());
  // The method never ran, and the test's claim still holds until the release below.
  EXPECT_TRUE(line->Calls().empty());
  registry_.UnLockLine(*line);
}

TEST_P(LineFrame, AThrowingMethodIsALineExceptionWithTheLineReleasedAndItsPortClosed) {
  auto line = DispatchFixture::Line(1);
  auto port = std::make_shared<flash::testing::FakeSerialPort>();
  // The method opens a port through args before throwing, to check that the frame closes it.
  line->Script(GetParam().method, [&](Args& args) -> int64_t {
    args.ser = port;
    port->open();
    throw std::runtime_error("board went away");
  });
  CmdArgs cmdargs = Command(1);
  EXPECT_EQ(Run(GetParam().name, cmdargs), tarvel::LineExceptError);
  // The except line, then what was thrown, on a debug line of its own.
  const std::vector<std::string> texts = logs_.Texts();
  // The except line must be followed directly by the exception's type and message.
  const auto except = std::find(texts.begin(), texts.end(), Line("except", tarvel::LineExceptError, 1));
  ASSERT_NE(except, texts.end());
  ASSERT_NE(except + 1, texts.end());
  EXPECT_EQ(*(except + 1), Format("exception std::runtime_error: board went away, Thread1[%lu]",
                                  static_cast<unsigned long>(pthread_self())));
  EXPECT_FALSE(line->IsBusy());
  // After the exception the claim is released and the registry's busy state is back to 0.
  EXPECT_EQ(registry_.GetPLStat(), 0);
  EXPECT_FALSE(port->is_open());
}

TEST_P(LineFrame, TheMethodsCodeIsTheResultAndTheLeftOpenPortIsClosed) {
  auto line = DispatchFixture::Line(0);
  auto port = std::make_shared<flash::testing::FakeSerialPort>();
  line->Script(GetParam().method, [&](Args& args) -> int64_t {
    args.ser = port;
    port->open();
    return 0x25;
  });
  CmdArgs cmdargs = Command(0);
  // A nonzero code from the method is returned unchanged and logged as a failure.
  EXPECT_EQ(Run(GetParam().name, cmdargs), 0x25);
  EXPECT_TRUE(logs_.Contains(Line("failed", 0x25, 0)));
  EXPECT_FALSE(port->is_open());
  EXPECT_FALSE(line->IsBusy());
}

TEST_P(LineFrame, SuccessRunsTheMethodOnTheLinesCopyWithTheOverlay) {
  auto line = DispatchFixture::Line(1);
  CmdArgs cmdargs = Command(1);
  // These overlay fields must reach the line's own copy of the arguments, not the active record.
  cmdargs.skipconnect = 2;
  cmdargs.cli_port = "/dev/ttyFAKE";
  EXPECT_EQ(Run(GetParam().name, cmdargs), 0);
  const auto calls = line->Calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto& [method, args] = calls[0];
  EXPECT_EQ(method, GetParam().method);
  // The frame sets the line number on the copy before the method runs.
  EXPECT_EQ(args.LineId, 1);
  EXPECT_EQ(args.skipconnect, 2);
  EXPECT_EQ(args.cli_port, "/dev/ttyFAKE");
  // The finish line appears exactly for the rows that declare one.
  EXPECT_EQ(logs_.Contains(Format("%s finish, Thread1[%lu]", GetParam().log_word,
                                  static_cast<unsigned long>(pthread_self()))),
            GetParam().finish_line);
  EXPECT_EQ(registry_.args()->skipconnect, std::nullopt);  // the active record is untouched
}

INSTANTIATE_TEST_SUITE_P(Words, LineFrame, ::testing::ValuesIn(kFrameRows), flash::testing::RowName());

using FrameCases = DispatchFixture;

TEST_F(FrameCases, ARequiredFieldMissingEndsTheCallBeforeTheLineCheck) {
  LoadTwoLines();
  CmdArgs cmdargs;
  cmdargs.lineid = 99;
  EXPECT_THROW(Run("burnone", cmdargs), AttributeError);
  EXPECT_TRUE(logs_.Contains(Format("do_main: cmd burnone, Thread99[%lu]", static_cast<unsigned long>(pthread_self()))));
  EXPECT_FALSE(HasLine(99));
}

// No LoadTwoLines here, so the word fails with AttributeError and the registry stays idle.
TEST_F(FrameCases, BeforeAnyLoadALineWordEndsInAnError) {
  CmdArgs cmdargs;
  cmdargs.lineid = 0;
  EXPECT_THROW(Run("burn", cmdargs), AttributeError);
  EXPECT_EQ(registry_.GetPLStat(), 0);
}

// burnag and detect tell a value error and a FatalError apart from other failures.
TEST_F(FrameCases, AgentAndDetectionWordsReportValueAndFatalErrorsTheirOwnWay) {
  LoadTwoLines();
  auto line = Line(0);
  // burnag's value error is printed to standard output; detect logs fatal and value errors under
  // their own wording.
  line->Script("BurnAg", [](Args&) -> int64_t { throw std::invalid_argument("bad agbaud"); });
  line->Script("IdleSyncDetect", [](Args&) -> int64_t { throw FatalError("no ROM"); });
  CmdArgs cmdargs;
  cmdargs.lineid = 0;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Run("burnag", cmdargs), tarvel::LineExceptError);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "bad agbaud\n");
  EXPECT_EQ(Run("detect", cmdargs), tarvel::LineExceptError);
  EXPECT_TRUE(logs_.Contains("\n A fatal error occurred: no ROM"));
  // Neither word logs the generic except line used by the other words.
  for (const std::string& text : logs_.Texts()) EXPECT_EQ(text.find("except, ret="), std::string::npos) << text;
  line->Script("IdleSyncDetect", [](Args&) -> int64_t { throw std::invalid_argument("odd reply"); });
  EXPECT_EQ(Run("detect", cmdargs), tarvel::LineExceptError);
  EXPECT_TRUE(logs_.Contains("\n A value error occurred: odd reply"));
  EXPECT_FALSE(line->IsBusy());
}

// burn writes every exception of its line method on standard error, a value error too, with
// its kind readable; burnone writes none.
TEST_F(FrameCases, BurnTracesEveryExceptionByAReadableKind) {
  LoadTwoLines();
  auto line = Line(0);
  struct Row {
    std::function<void()> raise;
    const char* trace;
  };
  // One exception of each kind, with the trace that names it readably.
  const Row rows[] = {
      {[] { throw std::invalid_argument("bad agbaud"); }, "burn: exception std::invalid_argument: bad agbaud\n"},
      {[] { throw FatalError("no ROM"); }, "burn: exception flash::frontend::FatalError: no ROM\n"},
      {[] { throw yarrin::PackageToolError("no extractor"); },
       "burn: exception yarrin::PackageToolError: no extractor\n"},
      {[] { throw std::runtime_error("board went away"); }, "burn: exception std::runtime_error: board went away\n"},
  };
  CmdArgs cmdargs;
  cmdargs.lineid = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.trace);
    // Both methods throw, so the burnone run below fails the same way.
    for (const char* method : {"Burn", "BurnOne"}) {
      line->Script(method, [&](Args&) -> int64_t {
        row.raise();
        return 0;
      });
    }
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Run("burn", cmdargs), tarvel::LineExceptError);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr(row.trace));
    // burn also logs its generic except line.
    EXPECT_TRUE(logs_.Contains(Format("burn except, ret=0x%08x, Thread0[%lu]", tarvel::LineExceptError,
                                      static_cast<unsigned long>(pthread_self()))));
    CmdArgs one = cmdargs;
    one.imgtype = "system";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Run("burnone", one), tarvel::LineExceptError);
    // burnone fails with the same code but writes no trace to standard error.
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::Not(::testing::HasSubstr("burn: exception")));
  }
}

TEST_F(FrameCases, EfuseDumpNeedsNoClaimAndNoConfiguredLine) {
  LoadTwoLines();
  auto busy = Line(0);
  // The claim stays held, to show efusedump runs without claiming.
  ASSERT_EQ(registry_.TryLockLine(*busy), 0);
  busy->Script("EfuseDump", [](Args&) -> int64_t { return tarvel::FileNotExistErr; });
  CmdArgs cmdargs;
  cmdargs.lineid = 0;
  cmdargs.efusebin = "missing.bin";
  // The method's code is returned and logged, and the line remains busy.
  EXPECT_EQ(Run("efusedump", cmdargs), tarvel::FileNotExistErr);
  EXPECT_THAT(logs_.Texts("DevivUro"), ::testing::Contains("efusedump failed, ret=0x00000003"));
  EXPECT_TRUE(busy->IsBusy());
  CmdArgs far;
  far.efusebin = "fuse.bin";
  EXPECT_EQ(Run("efusedump", far), 0);
  EXPECT_TRUE(HasLine(4294967295));
  registry_.UnLockLine(*busy);
}

TEST_F(FrameCases, AnUnknownWordIsAParameterErrorAndLogged) {
  CmdArgs cmdargs;
  // An unknown word is a parameter error and still fills in the default line number.
  EXPECT_EQ(Run("brun", cmdargs), tarvel::ParameterError);
  EXPECT_TRUE(logs_.Contains("do_main: unknown cmd brun"));
  EXPECT_EQ(cmdargs.lineid, 4294967295);
}

}  // namespace
}  // namespace flash::frontend::testing
