// The parameter and package words of the entry point, and a reload while lines burn.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

#include "common/attribute_error.h"
#include "dispatch_fixture.h"
#include "common/tarvel.h"

namespace flash::frontend::testing {
namespace {

using DispatchWords = DispatchFixture;

// A second loadpara with a line id hands the caller its own copy of the line table, plus the
// detection mode and an empty port filter; the image table is rebuilt with the configured system
// path.
TEST_F(DispatchWords, LoadParaWritesBackACopyOfTheLineTableTheDetectionModeAndThePortFilter) {
  LoadTwoLines();
  CmdArgs cmdargs;
  cmdargs.lineid = 1;
  ASSERT_EQ(Run("loadpara", cmdargs), 0);
  ASSERT_TRUE(cmdargs.lineconfig);
  EXPECT_EQ(cmdargs.lineconfig->linenum, 2);
  EXPECT_EQ(cmdargs.lineconfig->tLineList.at(1).port, "/dev/ttyUSB1");
  EXPECT_EQ(cmdargs.detect, registry_.args()->detect);
  EXPECT_EQ(cmdargs.filter_para, (FilterPara{0, {}}));
  // Proves a copy was handed back: emptying it must leave the registry's two lines in place.
  cmdargs.lineconfig->tLineList.clear();
  EXPECT_EQ(registry_.args()->lineconfig->tLineList.size(), 2u);
  EXPECT_EQ(images_.GetImgInfoByIdx(imgidx_sys)->bodypath(), Path("sys.bin"));
}

// The image tables are rebuilt under the same hold of tGlobalLock as the load: no command can
// copy the new record while the tables still describe the old one.
TEST_F(DispatchWords, TheRebuildRunsUnderTheLoadsHoldOfTheGlobalLock) {
  LoadTwoLines();
  Args args;
  bool held = false;
  // The callback runs inside the load. held becomes true when try_lock fails, which on this one
  // thread means the load still holds the lock; if try_lock succeeds the lock is released at once.
  EXPECT_EQ(params_.LoadParaToArgs(args, [&](Args&) {
    held = !locks_.tGlobalLock.try_lock();
    if (!held) locks_.tGlobalLock.unlock();
    return 0;
  }), 0);
  EXPECT_TRUE(held);
  // Once the load has returned, the lock must be free again.
  EXPECT_TRUE(locks_.tGlobalLock.try_lock());
  locks_.tGlobalLock.unlock();
}

// This configuration gives both lines one port and the load fails; neither lineconfig nor
// filter_para is written back to the caller.
TEST_F(DispatchWords, AFailedLoadWritesNothingBack) {
  CmdArgs cmdargs;
  UseConfig("[config]\nlinenum = 2\nline_0_com = /dev/ttyUSB0\nline_1_com = /dev/ttyUSB0\n");
  EXPECT_NE(Run("loadpara", cmdargs), 0);
  EXPECT_FALSE(cmdargs.lineconfig);
  EXPECT_FALSE(cmdargs.filter_para);
}

// setcfgfile without a cfgfile throws AttributeError, as does chkoptstor before any load; an empty
// name counts as a missing file. After a load, chkoptstor with no storage named returns
// OptStorNotSupErr, and naming one listed in opt_storage_list passes.
TEST_F(DispatchWords, SetCfgFileAndChkOptStor) {
  CmdArgs missing;
  EXPECT_THROW(Run("setcfgfile", missing), AttributeError);
  missing.cfgfile = "";
  EXPECT_EQ(Run("setcfgfile", missing), tarvel::FileNotExistErr);
  CmdArgs ask;
  EXPECT_THROW(Run("chkoptstor", ask), AttributeError);  // nothing loaded yet
  LoadTwoLines("[storage_cfg]\nopt_storage_list = cp_flash\n");
  EXPECT_EQ(Run("chkoptstor", ask), tarvel::OptStorNotSupErr);
  ask.opt_stor_str = "cp_flash";
  EXPECT_EQ(Run("chkoptstor", ask), 0);
  EXPECT_TRUE(logs_.Contains("chkoptstor success"));
}

// The reply holds the very entry the image table keeps (pointer equality), and the burn address is
// logged in hex without a prefix. An unknown type gives UnknownImageError and a null entry.
TEST_F(DispatchWords, GetImgInfoHandsBackTheSharedEntry) {
  LoadTwoLines();
  CmdArgs cmdargs;
  cmdargs.imgtype = "system";
  EXPECT_EQ(Run("getimginfo", cmdargs), 0);
  EXPECT_EQ(reply_.imginfo, images_.GetImgInfoByType("system"));
  EXPECT_TRUE(logs_.Contains("imginfo.burnaddr 20000"));
  cmdargs.imgtype = "flexfile9";
  EXPECT_EQ(Run("getimginfo", cmdargs), tarvel::UnknownImageError);
  EXPECT_EQ(reply_.imginfo, nullptr);
  EXPECT_TRUE(logs_.Contains("genimghd: GetGLImgInfoByType fail, args.imgtype=flexfile9"));
}

// Each configuration turns on package mode and points the extractor at exe, with the package file
// and an output folder in the test folder.
class PackageWords : public DispatchFixture {
 protected:
  // A package configuration whose extractor is the tests' own program.
  void LoadPackage(const std::string& exe, bool package_holds_system) {
    std::ofstream package(Path("images.pkg"), std::ios::binary);
    package << "ag.bin 3\nabcbl.bin 3\nabc";
    // The system image goes into the package only when package_holds_system is set.
    if (package_holds_system) package << "sys.bin 3\nabc";
    package.close();
    LoadTwoLines("[package_info]\npkgflag = 1\npkg_extract_exe = " + exe + "\narg_pkg_path_val = " + Path("images.pkg") +
                 "\narg_extract_dir_val = " + Path("out") + "\n");
  }
};

// Checking before extraction gives FileNotExistErr, logged as ret=0x00000003; after pkg2img the
// same check succeeds.
TEST_F(PackageWords, ExtractsAndChecksThePackage) {
  LoadPackage(PKG_EXTRACT_PROGRAM, true);
  CmdArgs cmdargs;
  EXPECT_EQ(Run("chkpkgimg", cmdargs), tarvel::FileNotExistErr);
  EXPECT_TRUE(logs_.Contains("chkpkg failed, ret=0x00000003"));
  EXPECT_EQ(Run("pkg2img", cmdargs), 0);
  EXPECT_TRUE(logs_.Contains("pkg2img success"));
  EXPECT_EQ(Run("chkpkgimg", cmdargs), 0);
  EXPECT_TRUE(logs_.Contains("do_main: cmd chkpkg"));
}

// With a path that does not exist as extractor, the start failure goes to stderr, the command
// returns UnknownImageError, and the global lock is not left held for later commands.
TEST_F(PackageWords, AnExtractorThatCannotStartIsAnUnknownImageWithTheLockFree) {
  LoadPackage(Path("no_such_extractor"), true);
  CmdArgs cmdargs;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Run("pkg2img", cmdargs), tarvel::UnknownImageError);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("cannot start the package extractor"));
  EXPECT_TRUE(logs_.Contains("pkg2img except, ret=0x0000000f"));
  EXPECT_TRUE(locks_.tGlobalLock.try_lock());
  locks_.tGlobalLock.unlock();
}

TEST_F(PackageWords, TheCommandsOverlayReachesThePackageTool) {
  LoadPackage(PKG_EXTRACT_PROGRAM, true);
  // A package tool that records the Args it receives instead of extracting, so the test sees which
  // options reach it.
  struct Recording : yarrin::CYarrin {
    std::vector<Args> seen;
    int PkgExtract(const Args& args) override {
      seen.push_back(args);
      return 0;
    }
  };
  auto tool = std::make_unique<Recording>();
  Recording& recording = *tool;
  // The registry takes ownership; recording stays a reference into that same object, valid while
  // the registry keeps it.
  registry_.SetPackageTool(std::move(tool));
  CmdArgs cmdargs;
  cmdargs.skipconnect = 2;
  cmdargs.cli_port = "/dev/ttyCLI";
  EXPECT_EQ(Run("pkg2img", cmdargs), 0);
  ASSERT_EQ(recording.seen.size(), 1u);
  // skipconnect and cli_port come from the command's own arguments, laid over the loaded ones,
  // while pkgflag comes from the configuration.
  EXPECT_EQ(recording.seen[0].skipconnect, 2);
  EXPECT_EQ(recording.seen[0].cli_port, "/dev/ttyCLI");
  EXPECT_EQ(recording.seen[0].pkgflag, 1);
}

// Without a [package_info] section, pkg2img returns ParameterError and the failure is logged
// twice, once by the inner step and once by the command.
TEST_F(PackageWords, WithoutAPackageNothingRuns) {
  LoadTwoLines();
  CmdArgs cmdargs;
  EXPECT_EQ(Run("pkg2img", cmdargs), tarvel::ParameterError);
  EXPECT_TRUE(logs_.Contains("Pkg2Img failed, pkgflag not configured, ret = 0x2"));
  EXPECT_TRUE(logs_.Contains("pkg2img failed, ret=0x00000002"));
}

// A line that burns until the test lets it finish.
class ReloadWhileBurning : public DispatchFixture {
 protected:
  void SetUp() override {
    LoadTwoLines();
    auto line = Line(0);
    // The script marks the burn as started, wakes SetUp, then blocks until TearDown sets finish_.
    line->Script("Burn", [this](Args&) -> int64_t {
      std::unique_lock lock(mutex_);
      burning_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return finish_; });
      return 0;
    });
    // std::launch::async forces a new thread; a deferred task would not run until get(), and SetUp
    // would wait forever for the burn to start.
    burn_ = std::async(std::launch::async, [this] {
      CmdArgs cmdargs;
      cmdargs.lineid = 0;
      return Run0(cmdargs);
    });
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wakeups and a burn that started before this wait began.
    changed_.wait(lock, [this] { return burning_; });
  }
  // Releases the burn and collects its result; get() waits for the burn thread, so no test ends
  // with the burn still running.
  void TearDown() override {
    {
      std::lock_guard lock(mutex_);
      finish_ = true;
    }
    changed_.notify_all();
    EXPECT_EQ(burn_.get(), 0);  // the burn ends as it began
    EXPECT_EQ(registry_.GetPLStat(), 0);
  }
  // The burn's own call, with a reply of its own.
  int64_t Run0(CmdArgs& cmdargs) {
    // A separate reply keeps the burn thread from writing into reply_, which the test thread's Run
    // clears and fills.
    CommandReply reply;
    return dispatch_.do_main("burn", cmdargs, reply);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool burning_ = false, finish_ = false;
  std::future<int64_t> burn_;
};

TEST_F(ReloadWhileBurning, AnAsyncReloadOfTheSameFileResetsOnlyTheIdleLines) {
  const auto image = images_.GetImgInfoByIdx(imgidx_sys);
  Line(0)->dld().DLDStatInit(image);
  Line(1)->dld().DLDStatInit(image);
  const auto before = registry_.args();
  CmdArgs cmdargs;
  cmdargs.mului_async_load_en = 1;
  EXPECT_EQ(Run("loadpara", cmdargs), 0);
  EXPECT_NE(registry_.args(), before);
  EXPECT_TRUE(Line(0)->GetDLDStat(*image));
  EXPECT_FALSE(Line(1)->GetDLDStat(*image));
  EXPECT_TRUE(Line(0)->IsBusy());
}

TEST_F(ReloadWhileBurning, AChangedFileOrASynchronousReloadIsRefused) {
  const auto before = registry_.args();
  CmdArgs sync;
  EXPECT_EQ(Run("loadpara", sync), tarvel::LineBusyError);
  Write("config.ini", "[config]\nlinenum = 1\nline_0_com = /dev/ttyUSB3\n");
  CmdArgs async;
  async.mului_async_load_en = 1;
  EXPECT_EQ(Run("loadpara", async), tarvel::LineBusyError);
  EXPECT_FALSE(async.lineconfig);
  EXPECT_EQ(registry_.args(), before);
  EXPECT_TRUE(Line(0)->IsBusy());
}

}  // namespace
}  // namespace flash::frontend::testing
