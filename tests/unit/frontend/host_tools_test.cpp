// The host-side tools end to end: keys that sign heads, a key source that compiles, e-fuse
// data that the agent manager reads as it would burn it.
#include "frontend/host_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "agentcmd/lpc_manage.h"
#include "siblings/tarvel.h"
#include "support/fake_line.h"
#include "support/log_capture.h"
#include "support/source_files.h"
#include "support/temp_dir.h"

namespace flash::frontend {
namespace {

namespace fs = std::filesystem;

class HostToolsTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::LogCapture logs;
  Args args;
};

TEST_F(HostToolsTest, GenkeyMakesAUnionFileOnlyForUseKeyUnionOne) {
  for (int64_t use_key_union : {0, 1, 2}) {
    SCOPED_TRACE(use_key_union);
    testing::TempDir out;
    args.use_key_union = use_key_union;
    args.gkeyfile = out.File("union.pem");
    args.gprivkeyfile = out.File("key.pem");
    args.gpubkeyfile = out.File("key.pub");
    ASSERT_EQ(genkey(args), 0);
    EXPECT_EQ(fs::exists(args.gkeyfile), use_key_union == 1);
    EXPECT_EQ(fs::exists(args.gpubkeyfile), use_key_union != 1);
  }
}

TEST_F(HostToolsTest, ToolCodesComeBackUnchanged) {
  args.use_key_union = 1;
  args.gkeyfile = dir.File("none/union.pem");
  EXPECT_EQ(genkey(args), tarvel::FileNotExistErr);
  args.input = dir.File("none.pem");
  EXPECT_EQ(genkeycsrc(args), tarvel::FileNotExistErr);
  args.xsdfile = testing::SourceFile("tests/data/efuse/efuse.xsd");
  args.xmlfile = dir.File("none.xml");
  EXPECT_EQ(efusegen(args), tarvel::FileNotExistErr);
}

TEST_F(HostToolsTest, EfusegenOutputIsWhatTheAgentManagersListingReads) {
  args.xsdfile = testing::SourceFile("tests/data/efuse/efuse.xsd");
  args.xmlfile = testing::SourceFile("tests/data/efuse/sample.xml");
  args.outfile = dir.File("efuse.bin");
  ASSERT_EQ(efusegen(args), 0);

  testing::FakeLine line("Thread3", 0);
  agentcmd::LPCManage manager(line);
  Args burn;
  burn.efusebin = args.outfile;
  logs.Clear();
  ASSERT_EQ(manager.LPCEFuseDumpFile(burn), 0);
  const auto listed = logs.Texts("Thread3");
  EXPECT_NE(std::find(listed.begin(), listed.end(), "EFuse word 00: 0x11110000"), listed.end());
  EXPECT_NE(std::find(listed.begin(), listed.end(), "EFuse word 01: 0x0000a5a5"), listed.end());
  EXPECT_NE(std::find(listed.begin(), listed.end(), "EFuse word 15: 0x1111000f"), listed.end());
}

// The conversion's failure is not lost: its code comes back and the front end logs it.
TEST_F(HostToolsTest, CfgtoxmlReturnsAndLogsAFailure) {
  args.xsdfile = dir.File("none.xsd");
  args.xmlfile = dir.File("template.xml");
  EXPECT_EQ(cfgtoxml(args), tarvel::FileNotExistErr);
  EXPECT_EQ(logs.Texts("DevivUro"), std::vector<std::string>{"cfgtoxml failed, ret=0x00000003"});
  args.xsdfile = testing::SourceFile("tests/data/efuse/efuse.xsd");
  logs.Clear();
  EXPECT_EQ(cfgtoxml(args), 0);
  EXPECT_TRUE(logs.Texts("DevivUro").empty());
  EXPECT_TRUE(fs::exists(args.xmlfile));
}

}  // namespace
}  // namespace flash::frontend
