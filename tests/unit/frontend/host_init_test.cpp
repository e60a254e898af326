#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "frontend_fixture.h"
#include "common/tarvel.h"

namespace flash::frontend {
namespace {

using testing::ConfigText;
using testing::FrontEndFixture;

TEST_F(FrontEndFixture, PreLoadTakesTheTopFilesFlashSizes) {
  UseConfig(ConfigText("cp_flash_size = 0x80000\n", "0x200000"));
  Args args;
  ASSERT_EQ(host_init_.PreLoadConstPara(args), 0);
  EXPECT_EQ(args.cfgfile, Path("config.ini"));
  EXPECT_EQ(args.ap_flash_size, 0x200000);
  EXPECT_EQ(args.cp_flash_size, 0x80000);
  EXPECT_TRUE(logs_.Contains("PreLoad para sync success"));
  EXPECT_EQ(registry_.args(), nullptr);  // nothing installed

  std::filesystem::remove(Path("config.ini"));
  Args untouched;
  EXPECT_EQ(host_init_.PreLoadConstPara(untouched), tarvel::FileNotExistErr);
  EXPECT_TRUE(logs_.Contains("PreLoad para fail 3"));
  EXPECT_FALSE(untouched.cfgfile.has_value());
}

TEST_F(FrontEndFixture, DoInitLoadsTheDefaultConfigurationAndBuildsTheTable) {
  // No configuration in the tool folder: the load's code, and the table is not built.
  EXPECT_EQ(host_init_.do_init(), tarvel::FileNotExistErr);
  EXPECT_TRUE(images_.Tables()->imglist.empty());

  Write("config.ini", ConfigText());
  ASSERT_EQ(host_init_.do_init(), 0);
  EXPECT_EQ(images_.Tables()->imglist.size(), 3u);
  EXPECT_EQ(settwyn_.GetTopCfgFile(), settwyn_.GetDefaultCfgFile());
  EXPECT_EQ(registry_.args(), nullptr);
}

TEST_F(FrontEndFixture, DoLoadParaToArgLoadsTheRecordsOwnFile) {
  const std::string file = Write("other.ini", ConfigText());
  Args args;
  args.cfgfile = Path("missing.ini");
  EXPECT_EQ(host_init_.do_LoadParaToArg(args), tarvel::FileNotExistErr);
  args.cfgfile = file;
  ASSERT_EQ(host_init_.do_LoadParaToArg(args), 0);
  EXPECT_EQ(args.curdigest, settwyn_.GetCurDigest(file));
  EXPECT_EQ(registry_.args(), nullptr);
}

// Loads, pre-loads and host initialisations on several threads at once all write the
// configuration module's records: the load lock keeps them apart (ThreadSanitizer checks).
TEST_F(FrontEndFixture, LoadsOfEveryKindNeverInterleave) {
  Write("config.ini", ConfigText());
  UseConfig(ConfigText("[x]\n"), "top.ini");
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Load(), 0);
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) {
      Args args;
      EXPECT_EQ(host_init_.PreLoadConstPara(args), 0);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) EXPECT_EQ(host_init_.do_init(), 0);
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) {
      Args args;
      args.cfgfile = Path("config.ini");
      EXPECT_EQ(host_init_.do_LoadParaToArg(args), 0);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) {
      try {
        params_.GetCopyFromPLArgs();
      } catch (const AttributeError&) {
        // before the first load
      }
    }
  });
  for (auto& thread : threads) thread.join();
  EXPECT_NE(registry_.args(), nullptr);
}

// A host may call the asynchronous reload under its own tGlobalLock, and the host
// initialisers with it held; none of them waits on it, also while other threads load through
// the path that takes it. (ThreadSanitizer checks the lock order.)
TEST_F(FrontEndFixture, LoadsCalledWithTheGlobalLockHeldEnd) {
  UseConfig(ConfigText());  // config.ini: the top file and do_init's default file alike
  ASSERT_EQ(Load(), 0);
  SetBusy(0, true);
  std::atomic<bool> stop{false};
  std::vector<std::thread> loaders;
  for (int i = 0; i < 2; ++i) {
    loaders.emplace_back([&] {
      while (!stop) {
        Args args;
        args.mului_async_load_en = 1;
        params_.LoadParaToArgs(args);
      }
    });
  }
  auto held = std::async(std::launch::async, [&] {
    std::lock_guard global(locks_.tGlobalLock);
    for (int i = 0; i < 5; ++i) {
      Args async;
      async.mului_async_load_en = 1;
      EXPECT_EQ(params_.LoadParaToArgs_MuluiAsynLoad(async), 0);
      Args pre;
      EXPECT_EQ(host_init_.PreLoadConstPara(pre), 0);
      EXPECT_EQ(host_init_.do_init(), 0);
      Args own;
      own.cfgfile = Path("config.ini");
      EXPECT_EQ(host_init_.do_LoadParaToArg(own), 0);
    }
  });
  if (held.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // The other threads wait on the lock the stuck caller holds: nothing can be joined.
    std::fputs("a load waited on the tGlobalLock its caller holds\n", stderr);
    std::_Exit(1);
  }
  stop = true;
  for (auto& loader : loaders) loader.join();
  SetBusy(0, false);
}

}  // namespace
}  // namespace flash::frontend
