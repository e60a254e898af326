/*
 * Tests how ImageInfo finds, generates and writes an image head file. GenImghd reads a configured
 * head file, or generates a head when genhead is set and writes it beside the body. GenImghdForce
 * writes the head to the configured path when it is usable, otherwise beside the body. Each test
 * builds a record with the fixture's Record, then checks the result code, the generated-head flag,
 * the head path, the file on disk and the log text. Failure cases check that a failed read or
 * write keeps the previous head object and any old file intact.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <stdexcept>

#include "common/args.h"
#include "image/image_info.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace flash {
namespace {

namespace fs = std::filesystem;

class HeadFilesTest : public ::testing::Test {
 protected:
  // Each call makes a fresh ImageInfo and rewrites the same 500-byte img.bin, but it reuses the
  // fixture's args. Fields set by an earlier case, such as genhead, therefore carry over to later
  // ones.
  std::shared_ptr<ImageInfo> Record(const std::string& imgtype, uint32_t imgid, const std::string& headpath) {
    Args init;
    init.bodypath = dir.Write("img.bin", Bytes(500, 7));
    init.headpath = headpath;
    auto info = std::make_shared<ImageInfo>();
    info->InitInfo(init, imgtype);
    args.imgid = imgid;
    args.burnaddr = 0x20000;
    return info;
  }
  // img_head.bin in the temp folder is where the tests expect a head to go when it is written
  // beside img.bin.
  std::string Beside() const { return dir.File("img_head.bin"); }

  testing::TempDir dir;
  Args args;
};

TEST_F(HeadFilesTest, GenImghdTakesTheConfiguredHeadFile) {
  ImageHead stored;
  stored.imgbody.burnaddr = 0xABC000;
  const std::string head_file = dir.Write("stored_head.bin", stored.to_bytes());
  auto info = Record("system", DKBIDENTIFIER, head_file);
  testing::LogCapture capture;
  EXPECT_EQ(info->GenImghd(args), 0);
  EXPECT_EQ(info->imghd()->imgbody.burnaddr, 0xABC000u);
  EXPECT_EQ(info->GetGenImgHdFlag(), 1);
  EXPECT_TRUE(capture.Contains("genimghd load buf from head path: " + head_file + " exist"));

  // A configured head path that does not exist gives a result code, not an exception, and leaves
  // the flag at 0.
  auto missing = Record("system", DKBIDENTIFIER, dir.File("none.bin"));
  EXPECT_EQ(missing->GenImghd(args), tarvel::FileNotExistErr);
  EXPECT_TRUE(capture.Contains("genimghd failed, head path: " + dir.File("none.bin") + " does not exist"));
  EXPECT_EQ(missing->GetGenImgHdFlag(), 0);

  // A cut head file fails without leaving a half-parsed head in the record.
  const Bytes stored_bytes = stored.to_bytes();
  // Only the first 100 of the head's bytes are written, so the parse runs out of input partway
  // through.
  auto cut = Record("system", DKBIDENTIFIER, dir.Write("cut.bin", ByteView(stored_bytes).first(100)));
  const auto before = cut->imghd();
  EXPECT_THROW(cut->GenImghd(args), std::out_of_range);
  // Comparing the pointers shows imghd still refers to the same head object it held before the
  // failed parse.
  EXPECT_EQ(cut->imghd(), before);
  EXPECT_EQ(cut->GetGenImgHdFlag(), 0);
}

TEST_F(HeadFilesTest, GenImghdGeneratesAndWritesByTheSwitch) {
  const struct {
    const char* what;
    std::string imgtype;
    uint32_t imgid;
    std::string headpath;
    int64_t genhead;
    bool file_beside;
    int flag;
  } cases[] = {
      {"genhead 1", "system", DKBIDENTIFIER, "", 1, true, 1},
      {"genhead 0", "system", DKBIDENTIFIER, "", 0, false, 0},
      {"flex ignores the head file", "flexfile1", FLEXIDENTIFIER, "x_head.bin", 1, false, 1},
  };
  // Beside() is removed before each case, so its existence afterwards shows whether this case
  // wrote it. A flex image with genhead 1 writes no file, even with a head path named, yet the
  // flag is still 1.
  for (const auto& c : cases) {
    fs::remove(Beside());
    auto info = Record(c.imgtype, c.imgid, c.headpath.empty() ? "" : dir.File(c.headpath));
    args.genhead = c.genhead;
    EXPECT_EQ(info->GenImghd(args), 0) << c.what;
    EXPECT_EQ(fs::exists(Beside()), c.file_beside) << c.what;
    EXPECT_EQ(info->GetGenImgHdFlag(), c.flag) << c.what;
    if (c.file_beside) {
      EXPECT_EQ(info->headpath(), Beside());
      // The written file holds exactly the serialised head kept in the record.
      EXPECT_EQ(testing::ReadFileBytes(Beside()), info->imghd()->to_bytes());
    }
  }
}

TEST_F(HeadFilesTest, GenImghdForceChoosesWhereTheHeadGoes) {
  fs::create_directory(dir.File("folder"));
  const struct {
    const char* what;
    std::string headpath;
    std::string warning;
    bool beside;
  } cases[] = {
      {"empty", "", "", true},
      {"folder", dir.File("folder"), "path " + dir.File("folder") + " is dir, will be ignored!!!", true},
      {"missing folder", dir.File("nodir/h.bin"), dir.File("nodir") + " do not exist , will be ignored!!!", true},
      {"configured", dir.File("folder/h.bin"), "", false},
  };
  // In all four cases GenImghdForce returns 0 and leaves the flag at 0. An empty path, a folder,
  // or a path whose parent folder is missing all fall back to writing beside the body; the last
  // two also log a warning.
  for (const auto& c : cases) {
    fs::remove(Beside());
    auto info = Record("bootloader", OBMIDENTIFIER, c.headpath);
    testing::LogCapture capture;
    EXPECT_EQ(info->GenImghdForce(args), 0) << c.what;
    EXPECT_EQ(fs::exists(Beside()), c.beside) << c.what;
    if (!c.warning.empty()) {
      EXPECT_TRUE(capture.Contains(c.warning)) << c.what;
    }
    if (c.beside) {
      EXPECT_EQ(info->headpath(), Beside()) << c.what;
      EXPECT_TRUE(capture.Contains("GenHeadBin " + Beside() + " success")) << c.what;
    } else {
      EXPECT_EQ(testing::ReadFileBytes(c.headpath), info->imghd()->to_bytes());
      EXPECT_TRUE(capture.Contains("GenImghdForce file " + c.headpath + " success"));
    }
    EXPECT_EQ(info->GetGenImgHdFlag(), 0) << c.what;
  }

  // After the first forced write, headpath points beside the body. The second write therefore logs
  // as a write to a configured file.
  auto twice = Record("bootloader", OBMIDENTIFIER, "");
  ASSERT_EQ(twice->GenImghdForce(args), 0);
  testing::LogCapture capture;
  ASSERT_EQ(twice->GenImghdForce(args), 0);
  EXPECT_TRUE(capture.Contains("GenImghdForce file " + Beside() + " success"));

  // A flex image is skipped with a log line, and the record keeps the very same head object.
  auto flex = Record("flexfile2", FLEXIDENTIFIER, "");
  const auto before = flex->imghd();
  EXPECT_EQ(flex->GenImghdForce(args), 0);
  EXPECT_TRUE(capture.Contains("genimghd skip,  file with imgid FLEXIDENTIFIER does not need genimghd file"));
  EXPECT_EQ(flex->imghd(), before);
}

TEST_F(HeadFilesTest, HeadFileThatCannotBeWrittenIsAResultCode) {
  fs::create_directory(Beside());  // a folder where the head file should go
  auto info = Record("system", DKBIDENTIFIER, "");
  args.genhead = 1;
  // The target is a folder, so the write fails with FileNotExistErr. headpath stays empty and
  // nothing is created inside the folder, but the generated head still replaces the record's head.
  EXPECT_EQ(info->GenImghd(args), tarvel::FileNotExistErr);
  EXPECT_EQ(info->GetGenImgHdFlag(), 0);
  EXPECT_EQ(info->headpath(), "");
  EXPECT_EQ(info->imghd()->imgbody.imageid, DKBIDENTIFIER) << "the generated head is kept";
  EXPECT_EQ(fs::directory_iterator(Beside()), fs::directory_iterator());
}

// A write that fails midway (here: the file size limit) keeps the old head file whole.
TEST_F(HeadFilesTest, FailedWriteKeepsTheOldHeadFile) {
  const Bytes old_bytes(272, 0x5A);
  const std::string head_file = dir.Write("kept_head.bin", old_bytes);
  auto info = Record("system", DKBIDENTIFIER, head_file);
  // SIGXFSZ is ignored so that going past the size limit makes the write fail instead of ending
  // the test process. The old limit is restored right after the call so that later writes are
  // unaffected.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // 100 bytes is less than the 272-byte head, so the write cannot complete.
  small.rlim_cur = 100;
  setrlimit(RLIMIT_FSIZE, &small);
  const int ret = info->GenImghdForce(args);
  setrlimit(RLIMIT_FSIZE, &old_limit);
  EXPECT_EQ(ret, tarvel::FileNotExistErr);
  EXPECT_EQ(testing::ReadFileBytes(head_file), old_bytes);
  // Only img.bin and kept_head.bin may remain in the folder.
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 2u) << "no temporary file is left behind";
}

}  // namespace
}  // namespace flash
