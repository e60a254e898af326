// The per-image download records: setters, mismatches, the processed-size sum and polls from
// other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <filesystem>

#include "common/args.h"
#include "common/interrupt.h"
#include "download/dld_manage.h"
#include "image/image_info.h"
#include "support/test_images.h"
#include "support/fake_line.h"
#include "support/log_capture.h"

namespace flash::download {
namespace {

using testing::FakeLine;
using testing::LogCapture;

// All tests in this file share one function-local TestImages. Each call yields a separate
// ImageInfo of the type, which the rebuilt-record test relies on when it compares pointers.
std::shared_ptr<ImageInfo> MakeImage(const std::string& type) {
  static testing::TestImages images;
  return images.Unloaded(type);
}

// The FakeLine's name "Thread3" is the tag that capture.Texts("Thread3") filters on.
class Records : public ::testing::Test {
 protected:
  FakeLine line{"Thread3", 0};
  DLDManage manager{line};
  std::shared_ptr<ImageInfo> agent = MakeImage("agentboot");
  std::shared_ptr<ImageInfo> bootloader = MakeImage("bootloader");
  std::shared_ptr<ImageInfo> system = MakeImage("system");
};

// Each row lists a call and the state and error the record must read afterwards. SetDLDState
// changes only the state, so error 7 survives it. Start, Success, Skip and Idle reset the error to
// 0, and Fail sets it.
TEST_F(Records, SettersChangeStateErrorAndSizeAsEachPromises) {
  manager.DLDStatInit(bootloader);
  struct Step {
    std::function<void()> call;
    int state;
    int err;
  };
  const std::vector<Step> steps = {
      {[&] { manager.SetDLDFail(*bootloader, 7); }, tarvel::gdldfail, 7},
      {[&] { manager.SetDLDState(*bootloader, tarvel::gdldskip); }, tarvel::gdldskip, 7},
      {[&] { manager.SetDLDStart(*bootloader); }, tarvel::gdldstart, 0},
      {[&] { manager.SetDLDSuccess(*bootloader); }, tarvel::gdldsuccess, 0},
      {[&] { manager.SetDLDFail(*bootloader, 9); }, tarvel::gdldfail, 9},
      {[&] { manager.SetDLDSkip(*bootloader); }, tarvel::gdldskip, 0},
      {[&] { manager.SetDLDIdle(*bootloader); }, tarvel::gdldidle, 0},
  };
  // The size is set once before the loop, so every step checks it stays at 500.
  manager.SetDLDProcSize(*bootloader, 500);
  for (size_t i = 0; i < steps.size(); ++i) {
    steps[i].call();
    const auto record = manager.GetDLDStat(*bootloader);
    ASSERT_TRUE(record) << i;
    EXPECT_EQ(record->dldstate, steps[i].state) << i;
    EXPECT_EQ(record->dlderrval, steps[i].err) << i;
    EXPECT_EQ(record->processize, 500) << "no setter but SetDLDProcSize touches the size, step " << i;
  }
}

// system was never initialised, so it has no record. Each setter logs one mismatch line, with a
// trailing space, in call order, and no record appears afterwards.
TEST_F(Records, SettersForATypeWithoutRecordLogTheMismatchAndChangeNothing) {
  LogCapture capture;
  manager.SetDLDState(*system, 1);
  manager.SetDLDStart(*system);
  manager.SetDLDSuccess(*system);
  manager.SetDLDFail(*system, 5);
  manager.SetDLDIdle(*system);
  manager.SetDLDSkip(*system);
  manager.SetDLDProcSize(*system, 5);
  EXPECT_EQ(capture.Texts("Thread3"),
            (std::vector<std::string>{"ImageInfo system mismatch when SetDLDState ",
                                      "ImageInfo system mismatch when SetDLDStart ",
                                      "ImageInfo system mismatch when SetDLDSuccess ",
                                      "ImageInfo system mismatch when SetDLDFail ",
                                      "ImageInfo system mismatch when SetDLDIdle ",
                                      "ImageInfo system mismatch when SetDLDSkip ",
                                      "ImageInfo system mismatch when SetDLDProcSize "}));
  EXPECT_FALSE(manager.GetDLDStat(*system));
}

// Re-initialising bootloader with a new object replaces its entry at position 0 instead of
// appending a third. The entry restarts at idle with error 0 and size 0, and the snapshot keeps
// the order of first insertion.
TEST_F(Records, InitReplacesTheRecordOfTheTypeInPlace) {
  manager.DLDStatInit(bootloader);
  manager.DLDStatInit(system);
  manager.SetDLDFail(*bootloader, 4);
  manager.SetDLDProcSize(*bootloader, 1000);
  auto rebuilt = MakeImage("bootloader");
  manager.DLDStatInit(rebuilt);
  const auto records = manager.DLDStatSnapshot();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].first, "bootloader");
  EXPECT_EQ(records[0].second.imginfo.get(), rebuilt.get());
  EXPECT_EQ(records[0].second.dldstate, tarvel::gdldidle);
  EXPECT_EQ(records[0].second.dlderrval, 0);
  EXPECT_EQ(records[0].second.processize, 0);
  EXPECT_EQ(records[1].first, "system");
}

// The agentboot size is left out of the sum, so 4096 yields 0 and no log line. 300 + 5000000000 =
// 5000000300, which exceeds 32 bits, so the sum must be 64-bit. Each summed type logs one line,
// and DLDStatReset empties the records back to a sum of 0.
TEST_F(Records, ProcessedSizeLeavesTheAgentOutAndLogsEachOtherType) {
  manager.DLDStatInit(agent);
  manager.SetDLDProcSize(*agent, 4096);
  {
    LogCapture capture;
    EXPECT_EQ(manager.GetDLDProcSize(), 0);
    EXPECT_TRUE(capture.Texts("Thread3").empty());
  }
  manager.DLDStatInit(bootloader);
  manager.DLDStatInit(system);
  manager.SetDLDProcSize(*bootloader, 300);
  manager.SetDLDProcSize(*system, 5000000000);
  LogCapture capture;
  EXPECT_EQ(manager.GetDLDProcSize(), 5000000300);
  EXPECT_EQ(capture.Texts("Thread3"), (std::vector<std::string>{"imgtype bootloader processize 300 ",
                                                                "imgtype system processize 5000000000 "}));
  manager.DLDStatReset();
  EXPECT_EQ(manager.GetDLDProcSize(), 0);
}

// While DldRemapFlag is 0, SetDLDRemapStat(1) neither changes the status nor logs. Values print as
// eight hex digits.
TEST_F(Records, RemapStatusFollowsTheFlagAndLogsOnlyWhatChanges) {
  LogCapture capture;
  manager.SetDLDRemapStat(1);
  EXPECT_EQ(manager.GetDLDRemapStat(), 0);
  manager.DldRemapFlag = 1;
  manager.SetDLDRemapStat(1);
  EXPECT_EQ(manager.GetDLDRemapStat(), 1);
  EXPECT_EQ(capture.Texts("Thread3"), (std::vector<std::string>{"GetDLDRemapStat 0x00000000",
                                                                "SetDLDRemapStat 0x00000001",
                                                                "GetDLDRemapStat 0x00000001"}));
}

TEST_F(Records, BootVagueEstablishFollowsTheDetectionModeAtEachUpdate) {
  // Detection modes 1 and 2 give 1, while 0 and 3 give 0. The value is recomputed at every
  // UpdateBootVagEstPara call, not fixed at the first one.
  for (const auto& [detect, expected] : std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 1}, {3, 0}}) {
    line.SetDetect(detect);
    manager.UpdateBootVagEstPara();
    EXPECT_EQ(manager.GetBootVagEstPara(), expected) << "detect " << detect;
  }
}

// Polls run on host threads while the line thread changes the records and a reload drops
// them: each poll sees whole records (a copy it owns), never a half change.
TEST_F(Records, PollsFromOtherThreadsSeeWholeRecords) {
  // The atomic flag is the only signal that stops the poll loop once the line thread ends.
  std::atomic<bool> done{false};
  std::thread line_thread([&] {
    for (int i = 0; i < 2000; ++i) {
      manager.DLDStatInit(bootloader);
      manager.DLDStatInit(system);
      manager.SetDLDFail(*bootloader, 5);
      manager.SetDLDProcSize(*system, i);
      // Every hundredth round drops all records, so some polls find no record and skip the checks.
      if (i % 100 == 0) manager.DLDStatReset();
    }
    done = true;
  });
  int seen = 0;
  while (!done) {
    if (auto record = manager.GetDLDStat(*bootloader)) {
      ++seen;
      // A whole record is either freshly initialised (idle, 0) or failed with 5. Any other pairing
      // would mean the poll saw a half-applied change.
      const bool whole = (record->dldstate == tarvel::gdldidle && record->dlderrval == 0) ||
                         (record->dldstate == tarvel::gdldfail && record->dlderrval == 5);
      EXPECT_TRUE(whole) << record->dldstate << " " << record->dlderrval;
      EXPECT_EQ(record->imginfo.get(), bootloader.get());
    }
    EXPECT_GE(manager.GetDLDProcSize(), 0);
  }
  line_thread.join();
  // The count is only reported, so a run where no poll met a record still passes.
  SUCCEED() << seen << " polls saw a record";
}

TEST_F(Records, ParametersOfTheLineCommand) {
  Args args;
  args.max_preamble_cnt = 8;
  args.rom_version_int = 0x1234;
  args.remap_dld_addr = 0x123456;
  manager.SetDLDPara(args);
  EXPECT_EQ(manager.max_preamble_cnt, 8);
  EXPECT_EQ(manager.rom_version_int, 0x1234u);
  // A nonzero remap address sets the flag to 1.
  EXPECT_EQ(manager.DldRemapFlag, 1);
  EXPECT_EQ(manager.DldRemapAddr, 0x123456);
  // No remap value: the flag drops, the old value stays inert.
  args.remap_dld_addr = 0;
  manager.SetDLDPara(args);
  EXPECT_EQ(manager.DldRemapFlag, 0);
  EXPECT_EQ(manager.DldRemapAddr, 0x123456);
  // A record without the fields keeps the manager's values.
  manager.SetDLDPara(std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(manager.max_preamble_cnt, 8);
  EXPECT_EQ(manager.rom_version_int, 0x1234u);
}

// Progress of an image whose head (272 bytes) and body file (28 bytes) make 300 bytes.
TEST(Progress, PercentOfTheImageSentTruncated) {
  // The cases show the percentage as (300 - remain) * 100 / 300, truncated, and floored at 0 but
  // not capped. 200 left gives 100 * 100 / 300 = 33. 400 left gives 0, and -300 gives 600 * 100 /
  // 300 = 200. Each progress line is followed by an empty line.
  testing::TestImages images;
  FakeLine line{"Thread3", 0};
  DLDManage manager{line};
  const auto image = images.Loaded("system", testing::PatternBytes(28));
  const struct {
    int64_t remain;
    const char* line;
  } cases[] = {{300, "{system1.bin-percent files transferred   0%}"},
               {200, "{system1.bin-percent files transferred   33%}"},
               {0, "{system1.bin-percent files transferred   100%}"},
               {400, "{system1.bin-percent files transferred   0%}"},
               {-300, "{system1.bin-percent files transferred   200%}"}};
  for (const auto& c : cases) {
    LogCapture capture;
    manager.ShowDldImgPer(*image, c.remain);
    EXPECT_EQ(capture.Texts("Thread3"), (std::vector<std::string>{c.line, ""})) << c.remain;
  }
  // Once the body file is gone, nothing is logged at all.
  std::filesystem::remove(image->bodypath());
  LogCapture capture;
  manager.ShowDldImgPer(*image, 0);
  EXPECT_TRUE(capture.Texts("Thread3").empty());
}

// A sink that fails on the progress line, as a user interrupt or any other failure would
// arrive while the line is written.
template <class Failure>
class FailingSink : public pelisk::LogSink {
 public:
  // Throws only for the progress line. Every other record passes without effect.
  void Write(const pelisk::LogRecord& record) override {
    if (record.text.find("percent files transferred") != std::string::npos) throw Failure();
  }
};

struct LineFailure : std::runtime_error {
  LineFailure() : std::runtime_error("sink failed") {}
};

TEST(Progress, FailuresAreSwallowedButAUserInterruptGetsThrough) {
  testing::TestImages images;
  FakeLine line{"Thread3", 0};
  DLDManage manager{line};
  const auto image = images.Loaded("system", testing::PatternBytes(28));
  LogCapture capture;  // the progress line is written at every level the test runs with
  {
    auto sink = std::make_shared<FailingSink<LineFailure>>();
    // The sink is removed after each part, so later calls and tests write to the remaining sinks
    // only.
    pelisk::AddSink(sink);
    EXPECT_NO_THROW(manager.ShowDldImgPer(*image, 0));
    pelisk::RemoveSink(sink);
  }
  auto sink = std::make_shared<FailingSink<UserInterrupt>>();
  pelisk::AddSink(sink);
  // UserInterrupt passes through ShowDldImgPer, while the LineFailure above was swallowed.
  EXPECT_THROW(manager.ShowDldImgPer(*image, 0), UserInterrupt);
  pelisk::RemoveSink(sink);
}

}  // namespace
}  // namespace flash::download
