#pragma once
// A configuration module on a temporary tool folder, with a configuration file beside it and
// the "Para" log captured.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "common/format.h"
#include "config/config_module.h"
#include "support/log_capture.h"
#include "support/virtual_timing.h"

namespace flash::config::testing {

class ConfigFixture : public ::testing::Test {
 protected:
  ConfigFixture()
      : folder_(std::filesystem::temp_directory_path() /
                Format("cfgtest_%d_%s", int(getpid()), ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        module_((std::filesystem::create_directories(folder_), folder_.string())) {
    module_.Log().setOn();  // the switch is process-wide; a test starts from on
  }
  ~ConfigFixture() override { std::filesystem::remove_all(folder_); }

  std::string Path(const std::string& name) const { return (folder_ / name).string(); }
  std::string Write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
    std::ofstream(Path(name), std::ios::binary) << text;
    return Path(name);
  }
  // Writes config.ini, records it as the top configuration file and loads it.
  int Load(const std::string& text) {
    const std::string file = Write("config.ini", text);
    EXPECT_EQ(module_.SetTopCfgFile(file), 0);
    Args args;
    args.cfgfile = file;
    logs_.Clear();
    return module_.LoadPara(args);
  }
  std::vector<std::string> ParaLines() const { return logs_.Texts("Para"); }
  static std::string FailLine(const std::string& section, const std::string& option) {
    return "CfgGetOpt except:section[" + section + "] and option[" + option + "]";
  }

  std::filesystem::path folder_;
  ConfigModule module_;
  flash::testing::ScopedVirtualTiming timing_;
  flash::testing::LogCapture logs_;
};

}  // namespace flash::config::testing
