// The package tool: the extractor runs without a shell and the extraction folder is checked
// for the configured images.
#include <gtest/gtest.h>

#include <fstream>

#include "common/args.h"
#include "common/tarvel.h"
#include "siblings/yarrin.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace yarrin {
namespace {

class YarrinTest : public ::testing::Test {
 protected:
  YarrinTest() {
    args_.pkgflag = 1;
    args_.pkg_extract_exe = PKG_EXTRACT_PROGRAM;
    args_.pkg_extract_dir = dir_.File("out");
    args_.bl_biname = "/images/bl.bin";
    args_.sys_biname = dir_.File("sys.bin");
  }
  // A package holding the named members; points the extractor's arguments at it.
  void Package(const std::vector<std::string>& members, const std::string& name = "pkg.bin") {
    std::ofstream out(dir_.File(name), std::ios::binary);
    for (const std::string& member : members) out << member << " 3\nabc";
    args_.pkg_extract_para_list = {"-E", "-input", dir_.File(name), "", "", "-dir", args_.pkg_extract_dir};
  }

  flash::testing::LogCapture logs_;
  flash::testing::TempDir dir_;
  flash::Args args_;
  CYarrin yarrin_;
};

TEST_F(YarrinTest, ExtractsThePackageAndFindsTheConfiguredImages) {
  Package({"bl.bin", "sys.bin"});
  EXPECT_EQ(yarrin_.PkgChkExtOnly(args_), tarvel::FileNotExistErr);  // nothing extracted yet
  EXPECT_EQ(yarrin_.PkgExtract(args_), 0);
  EXPECT_EQ(yarrin_.PkgChkExtOnly(args_), 0);
}

TEST_F(YarrinTest, APackageWithoutAConfiguredImageFailsTheCheck) {
  Package({"bl.bin"});
  EXPECT_EQ(yarrin_.PkgExtract(args_), tarvel::FileNotExistErr);
  EXPECT_TRUE(logs_.Contains("PkgChkExtOnly: sys.bin not found in " + args_.pkg_extract_dir));
}

TEST_F(YarrinTest, AFailingExtractorIsAFileCheckError) {
  Package({"bl.bin", "sys.bin"});
  args_.pkg_extract_para_list[2] = dir_.File("missing.pkg");
  EXPECT_EQ(yarrin_.PkgExtract(args_), tarvel::FileCheckErr);
  EXPECT_TRUE(logs_.Contains("PkgExtract: extractor " + args_.pkg_extract_exe + " ended with status 3"));
}

TEST_F(YarrinTest, ThePackagePathIsAnArgumentNeverShellText) {
  Package({"bl.bin", "sys.bin"}, "a b;touch pwned.bin");
  EXPECT_EQ(yarrin_.PkgExtract(args_), 0);
  EXPECT_FALSE(std::filesystem::exists("pwned.bin"));
}

TEST_F(YarrinTest, AnExtractorThatCannotStartThrows) {
  Package({"bl.bin"});
  args_.pkg_extract_exe = dir_.File("no_such_extractor");
  EXPECT_THROW(yarrin_.PkgExtract(args_), PackageToolError);
}

}  // namespace
}  // namespace yarrin
