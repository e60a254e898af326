/*
 * Tests how the front end loads parameters. LoadParaToArgs decides whether to install a new Args
 * record, keep the previous one or leave none; it also decides which lines' download records to
 * reset. The decision depends on whether a line is busy, on the mului_async_load_en switch, and on
 * whether the configuration's digest changed. Further tests cover the bytes the digest is taken
 * from, the flash size limit, load time, the copies made by GetCopyFromPLArgs and
 * GetCopyFromCmdArgs, and the optional-storage checks. FrontEndFixture supplies registry_,
 * params_, settwyn_, lines_ and the log capture.
 */
#include <chrono>
#include <filesystem>

#include "common/attribute_error.h"
#include "common/sha.h"
#include "common/whole_file.h"
#include "frontend_fixture.h"
#include "common/tarvel.h"
#include "support/config_shapes.h"
#include "support/row_names.h"

namespace flash::frontend {
namespace {

using testing::ConfigText;
using testing::FrontEndFixture;

enum class NextConfig { kSame, kChanged, kMissing };
enum class Active { kNew, kPrevious, kNone };
enum class Reset { kAll, kIdleOnly, kNone };

struct LoadRow {
  const char* name;
  bool line_busy;
  std::optional<int64_t> async;
  bool record_before;
  NextConfig next;
  int result;
  Active active;
  Reset reset;
  const char* log_line;  // one line of the front end's log, "" for none
};

class LoadDecision : public FrontEndFixture, public ::testing::WithParamInterface<LoadRow> {};

TEST_P(LoadDecision, InstallsAndResetsAsTheTableSays) {
  const LoadRow& row = GetParam();
  const std::string file = UseConfig(ConfigText());
  // Without this earlier load there is neither a record nor a previous digest to compare against.
  if (row.record_before) {
    ASSERT_EQ(Load(), 0);
  }
  const auto before = registry_.args();
  // Every line gets a download record, so the test can see which records the load clears.
  for (auto& line : lines_) line->RecordDownload();
  SetBusy(0, row.line_busy);
  if (row.next == NextConfig::kChanged) Write("config.ini", ConfigText("[x]\n"));
  if (row.next == NextConfig::kMissing) std::filesystem::remove(file);
  logs_.Clear();

  Args args;
  args.mului_async_load_en = row.async;
  EXPECT_EQ(params_.LoadParaToArgs(args), row.result);

  const auto after = registry_.args();
  switch (row.active) {
    case Active::kNew:
      ASSERT_NE(after, nullptr);
      EXPECT_NE(after, before);
      EXPECT_EQ(after->curdigest, settwyn_.GetCurDigest(file));
      EXPECT_EQ(args.curdigest, after->curdigest);  // the caller's record holds the load
      break;
    case Active::kPrevious:
      EXPECT_EQ(after, before);
      break;
    case Active::kNone:
      EXPECT_EQ(after, nullptr);
      EXPECT_FALSE(args.curdigest.has_value());  // a failed load leaves the record as it was
      break;
  }
  const bool busy_reset = row.reset == Reset::kAll;
  const bool idle_reset = row.reset != Reset::kNone;
  EXPECT_EQ(lines_[0]->HasDownloadRecords(), !(row.line_busy ? busy_reset : idle_reset));
  EXPECT_EQ(lines_[1]->HasDownloadRecords(), !idle_reset);
  // The loader logs its own failures, on a log module that the digest may have switched off.
  if (*row.log_line != 0) {
    EXPECT_TRUE(logs_.Contains(row.log_line)) << row.log_line;
  }
  // On success the sync message appears only when no line is busy. Busy async successes log the
  // digest-same or no-record line instead.
  if (row.result == 0) {
    EXPECT_EQ(logs_.Contains("Load para sync success"), !row.line_busy);
  }
}

// A busy line blocks the reload unless async is exactly 1; the value 2 behaves like none. With
// async 1, a failed load keeps the previous record. An unchanged digest, or no earlier record,
// lets the new record in and resets only idle lines. A changed digest is refused.
INSTANTIATE_TEST_SUITE_P(
    Rows, LoadDecision,
    ::testing::Values(
        LoadRow{"idle_load_ok", false, std::nullopt, true, NextConfig::kChanged, 0, Active::kNew, Reset::kAll,
                "Load para sync success"},
        LoadRow{"idle_load_fails_leaves_no_record", false, 1, true, NextConfig::kMissing, tarvel::FileNotExistErr,
                Active::kNone, Reset::kAll, ""},
        LoadRow{"busy_without_async", true, std::nullopt, true, NextConfig::kSame, tarvel::LineBusyError,
                Active::kPrevious, Reset::kNone, "Can not reload para when process is not idle"},
        LoadRow{"busy_async_2", true, 2, true, NextConfig::kSame, tarvel::LineBusyError, Active::kPrevious,
                Reset::kNone, "Can not reload para when process is not idle"},
        LoadRow{"busy_async_load_fails", true, 1, true, NextConfig::kMissing, tarvel::FileNotExistErr,
                Active::kPrevious, Reset::kNone, ""},
        LoadRow{"busy_async_digest_same", true, 1, true, NextConfig::kSame, 0, Active::kNew, Reset::kIdleOnly,
                "Load para not change, para digest same to previous"},
        LoadRow{"busy_async_no_record", true, 1, false, NextConfig::kChanged, 0, Active::kNew, Reset::kIdleOnly,
                "Load para object not change, args not exist"},
        LoadRow{"busy_async_digest_changed", true, 1, true, NextConfig::kChanged, tarvel::LineBusyError,
                Active::kPrevious, Reset::kNone,
                "Load para async not allow when at least one line is busy, digest not equal"}),
    flash::testing::RowName());

TEST_F(FrontEndFixture, AfterAFailedIdleLoadTheNextAsyncLoadIsTakenAsTheFirst) {
  const std::string file = UseConfig(ConfigText());
  ASSERT_EQ(Load(), 0);
  std::filesystem::remove(file);
  ASSERT_EQ(Load(), tarvel::FileNotExistErr);
  EXPECT_THROW(params_.GetCopyFromPLArgs(), AttributeError);

  Write("config.ini", ConfigText("[changed]\n"));
  SetBusy(0, true);
  Args args;
  args.mului_async_load_en = 1;
  EXPECT_EQ(params_.LoadParaToArgs(args), 0);
  EXPECT_EQ(params_.GetCopyFromPLArgs().curdigest, settwyn_.GetCurDigest(file));
}

// A refused reload must not apply the new limit. APFlashMaxSize stays at 0x200000 until an idle
// load accepts 0x300000.
TEST_F(FrontEndFixture, RefusedAsyncReloadKeepsTheFlashLimitsInForce) {
  UseConfig(ConfigText("", "0x200000"));
  ASSERT_EQ(Load(), 0);
  ASSERT_EQ(tarvel::APFlashMaxSize(), 0x200000u);
  Write("config.ini", ConfigText("", "0x300000"));
  SetBusy(0, true);
  Args args;
  args.mului_async_load_en = 1;
  ASSERT_EQ(params_.LoadParaToArgs(args), tarvel::LineBusyError);
  EXPECT_EQ(tarvel::APFlashMaxSize(), 0x200000u);

  // Accepted once the lines are idle.
  SetBusy(0, false);
  ASSERT_EQ(Load(), 0);
  EXPECT_EQ(tarvel::APFlashMaxSize(), 0x300000u);
}

TEST_F(FrontEndFixture, RefusedAsyncReloadLogsBothDigestsInOrder) {
  const std::string file = UseConfig(ConfigText());
  ASSERT_EQ(Load(), 0);
  const Bytes previous = settwyn_.GetCurDigest(file);
  Write("config.ini", ConfigText("[x]\n"));
  SetBusy(1, true);
  logs_.Clear();
  Args args;
  args.mului_async_load_en = 1;
  ASSERT_EQ(params_.LoadParaToArgs(args), tarvel::LineBusyError);
  const auto lines = logs_.Texts("DevivUro");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Load para async predigest " + config::trans(previous));
  EXPECT_EQ(lines[1], "Load para async curdigest " + config::trans(settwyn_.GetCurDigest(file)));
}

// An editor saves the configuration right as a load's read of it ends: the record carries the
// digest of the bytes it was parsed from, so the next reload while a line is busy still sees
// a changed file and refuses it.
TEST_F(FrontEndFixture, TheDigestIsOfTheBytesParsedWhenTheFileIsReplacedAtTheReadsEnd) {
  const std::string first = ConfigText("", "0x200000");
  const std::string file = UseConfig(first);
  const std::string saved = Write("saved.ini", ConfigText("", "0x300000"));
  bool replaced = false;
  // The wrapper renames the saved file over the configuration right after the first read of it
  // returns, as an editor saving at that moment would; later reads see the new bytes.
  settwyn_.SetFileReader([&](const std::string& path, std::string* why, size_t max_size) {
    auto content = ReadWholeFile(path, why, max_size);
    if (path == file && !replaced) {
      std::filesystem::rename(saved, file);
      replaced = true;
    }
    return content;
  });
  ASSERT_EQ(Load(), 0);
  ASSERT_TRUE(replaced);
  // The flash size, the record's digest and the history digest all come from the bytes that were
  // parsed, not from the file now on disk.
  EXPECT_EQ(registry_.args()->ap_flash_size, 0x200000);
  EXPECT_EQ(registry_.args()->curdigest, Sha256(ToBytes(first)));
  EXPECT_EQ(settwyn_.GetHisDigest(), Sha256(ToBytes(first)));

  SetBusy(0, true);
  Args args;
  args.mului_async_load_en = 1;
  // The file on disk now differs from the recorded digest, so the busy async reload sees a change
  // and is refused, keeping 0x200000.
  EXPECT_EQ(params_.LoadParaToArgs(args), tarvel::LineBusyError);
  EXPECT_EQ(registry_.args()->ap_flash_size, 0x200000);
}

// The load holds tGlobalLock, so a burn started meanwhile waits for it: a configuration of the
// largest size the reader takes loads in a moment, whatever its shape. The bound leaves room
// for a sanitized build on a busy machine (about 2 s idle) and is still far below the minutes
// a scan per section, option or port takes; the benchmark shows the real figures.
TEST_F(FrontEndFixture, TheLargestConfigurationsLoadInAMoment) {
  // At a host's usual level: a debug line per configured line would time the log instead.
  pelisk::SetMinLevel(pelisk::Level::Info);
  for (const flash::testing::ConfigShape& shape : flash::testing::LargestConfigs()) {
    SCOPED_TRACE(shape.name);
    UseConfig(shape.text);
    Args args;
    // Only LoadParaAndImageTables is timed, once per shape, against a 10 s bound.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(params_.LoadParaAndImageTables(args), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }
}

TEST_F(FrontEndFixture, DirectAsyncLoadNeedsItsSwitch) {
  UseConfig(ConfigText());
  // An unset switch and 0 are both refused with UnknownExceptError and install no record, while
  // the value 2 loads.
  for (std::optional<int64_t> flag : {std::optional<int64_t>{}, std::optional<int64_t>{0}}) {
    Args args;
    args.mului_async_load_en = flag;
    EXPECT_EQ(params_.LoadParaToArgs_MuluiAsynLoad(args), tarvel::UnknownExceptError);
  }
  EXPECT_TRUE(logs_.Contains("Can not load para async , mului_async_load_en not valid"));
  EXPECT_EQ(registry_.args(), nullptr);
  Args args;
  args.mului_async_load_en = 2;
  EXPECT_EQ(params_.LoadParaToArgs_MuluiAsynLoad(args), 0);
  EXPECT_NE(registry_.args(), nullptr);
}

TEST_F(FrontEndFixture, CopiesShareNothingWithTheActiveRecord) {
  EXPECT_THROW(params_.GetCopyFromPLArgs(), AttributeError);
  UseConfig(ConfigText());
  ASSERT_EQ(Load(), 0);  // the lock was released by the failed copy

  Args copy = params_.GetCopyFromPLArgs();
  CmdArgs cmdargs;
  cmdargs.skipconnect = 1;
  // Only the fields the command set are copied: skipconnect becomes 1, reset keeps the record's
  // value, and cli_port stays empty.
  GetCopyFromCmdArgs(copy, cmdargs);
  EXPECT_EQ(copy.skipconnect, 1);
  EXPECT_EQ(copy.reset, registry_.args()->reset);  // only what the command gave
  EXPECT_FALSE(copy.cli_port.has_value());

  cmdargs = {};
  cmdargs.reset = 7;
  cmdargs.cli_port = "/dev/ttyUSB9";
  cmdargs.cli_flag = 1;
  cmdargs.erasetype = 1;
  cmdargs.mului_norecovery = 1;
  GetCopyFromCmdArgs(copy, cmdargs);
  // The copy's line list must be its own, so changing it leaves the active record untouched; a
  // fresh copy still shows /dev/ttyUSB0.
  copy.lineconfig->tLineList[0].port = "changed";
  EXPECT_EQ(copy.reset, 7);
  EXPECT_EQ(copy.cli_port, "/dev/ttyUSB9");
  EXPECT_EQ(copy.erasetype, 1);
  EXPECT_EQ(copy.mului_norecovery, 1);

  const Args fresh = params_.GetCopyFromPLArgs();
  EXPECT_NE(fresh.reset, 7);
  EXPECT_EQ(fresh.lineconfig->tLineList[0].port, "/dev/ttyUSB0");
}

// CheckOptStorCpFlashSup gives 1 when "cp_flash" occurs anywhere in the list, even inside
// "xcp_flashx". GetOptStorSup gives 0 only when the list supports it and the command requested
// tarvel::StorTpStrCp. It gives OptStorNotSupErr with no request or with the ap type.
TEST(OptionalStorage, CpFlashSupportAndRequest) {
  struct Row {
    const char* opt_storage_list;
    std::optional<std::string> requested;
    int sup;
    int result;
  };
  for (const Row& row : {Row{"cp_flash", tarvel::StorTpStrCp, 1, 0}, Row{"ap_flash", tarvel::StorTpStrCp, 0, tarvel::OptStorNotSupErr},
                         Row{"", tarvel::StorTpStrCp, 0, tarvel::OptStorNotSupErr},
                         Row{"ap_flash xcp_flashx", tarvel::StorTpStrCp, 1, 0},
                         Row{"cp_flash", std::nullopt, 1, tarvel::OptStorNotSupErr},
                         Row{"cp_flash", tarvel::StorTpStrAp, 1, tarvel::OptStorNotSupErr}}) {
    SCOPED_TRACE(row.opt_storage_list);
    Args args;
    args.opt_storage_list = row.opt_storage_list;
    CmdArgs cmdargs;
    cmdargs.opt_stor_str = row.requested;
    EXPECT_EQ(CheckOptStorCpFlashSup(args), row.sup);
    EXPECT_EQ(GetOptStorSup(args, cmdargs), row.result);
  }
}

}  // namespace
}  // namespace flash::frontend
