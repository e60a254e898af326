#pragma once
// The front end's parts on a configuration module of their own (a temporary tool folder),
// with two fake lines in the registry and the log captured.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include "common/attribute_error.h"
#include "common/format.h"
#include "config/config_module.h"
#include "download/dld_manage.h"
#include "frontend/host_init.h"
#include "frontend/image_table.h"
#include "frontend/line_registry.h"
#include "frontend/param_copies.h"
#include "scripted_line.h"
#include "support/log_capture.h"
#include "support/virtual_timing.h"

namespace flash::frontend::testing {

// A line as the registry sees it, keeping real download records.
class FakeDldLine : public ScriptedLine {
 public:
  explicit FakeDldLine(int id) : ScriptedLine(id) {}

  // Gives the line a download record of one image.
  void RecordDownload() {
    auto image = std::make_shared<ImageInfo>();
    Args args;
    args.bodypath = "system.bin";
    image->InitInfo(args, "system");
    dld_.DLDStatInit(image);
  }
  bool HasDownloadRecords() const { return !dld_.DLDStatSnapshot().empty(); }
};

class FrontEndFixture : public ::testing::Test {
 protected:
  FrontEndFixture()
      : folder_(std::filesystem::temp_directory_path() /
                Format("fetest_%d_%s", int(getpid()), ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        settwyn_((std::filesystem::create_directories(folder_), folder_.string())),
        images_(log_mgr_),
        registry_(log_mgr_, images_),
        params_(settwyn_, registry_, images_, locks_, log_mgr_),
        host_init_(settwyn_, images_, locks_, log_mgr_) {
    for (int id = 0; id < 2; ++id) {
      lines_[id] = std::make_shared<FakeDldLine>(id);
      registry_.AddLine(lines_[id]);
    }
  }
  ~FrontEndFixture() override { std::filesystem::remove_all(folder_); }

  // Claims or releases a line through the registry, as a line command would.
  void SetBusy(int id, bool busy) {
    if (busy) {
      ASSERT_EQ(registry_.TryLockLine(*lines_[id]), 0);
    } else {
      registry_.UnLockLine(*lines_[id]);
    }
  }

  std::string Path(const std::string& name) const { return (folder_ / name).string(); }
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(Path(name), std::ios::binary) << text;
    return Path(name);
  }
  // Writes the file and makes it the top configuration file.
  std::string UseConfig(const std::string& text, const std::string& name = "config.ini") {
    const std::string file = Write(name, text);
    EXPECT_EQ(params_.SetTopCfgFile(file), 0);
    return file;
  }
  // A load through the front end into a fresh record.
  int Load() {
    Args args;
    return params_.LoadParaToArgs(args);
  }

  std::filesystem::path folder_;
  flash::testing::ScopedVirtualTiming timing_;
  flash::testing::LogCapture logs_;
  pelisk::LogMgr log_mgr_;
  config::ConfigModule settwyn_;
  GlobalLocks locks_;
  ImageTable images_;
  ProductLine registry_;
  ParamCopies params_;
  HostInit host_init_;
  std::shared_ptr<FakeDldLine> lines_[2];
};

// A configuration that loads, with its flash sizes and extra text to tell files apart.
inline std::string ConfigText(const std::string& extra = "", const std::string& ap_flash_size = "0x400000") {
  return "[config]\nlinenum = 1\nline_0_com = /dev/ttyUSB0\n"
         "[bootloader]\nblpath = bl.bin\nblloadskip = 0\nburnaddr = 0x1000\n"
         "[system]\nsyspath = sys.bin\nsysloadskip = 0\nburnaddr = 0x20000\n"
         "[storage_cfg]\nap_flash_size = " +
         ap_flash_size + "\n" + extra;
}

}  // namespace flash::frontend::testing
