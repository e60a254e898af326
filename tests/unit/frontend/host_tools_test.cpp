// The host-side tools end to end: keys that sign heads, a key source that compiles, e-fuse
// data that the agent manager reads as it would burn it.
#include "frontend/host_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>

#include "agentcmd/lpc_manage.h"
#include "image/image_ids.h"
#include "image/image_text.h"
#include "common/tarvel.h"
#include "support/ec_keys.h"
#include "support/fake_line.h"
#include "support/log_capture.h"
#include "support/pattern_bytes.h"
#include "support/source_files.h"
#include "support/temp_dir.h"

namespace flash::frontend {
namespace {

namespace fs = std::filesystem;

// AddEntry gives each entry a 300-byte pattern body in `dir` and adds it to `images`, where
// genimghd looks types up. The same `image_lock` is passed to every genimghd call.
class HostToolsTest : public ::testing::Test {
 protected:
  // An image-table entry of `imgtype` with a body file.
  ImageEntry AddEntry(const std::string& imgtype) {
    Args init;
    init.bodypath = dir.Write(imgtype + ".bin", testing::PatternBytes(300));
    auto entry = std::make_shared<ImageInfo>();
    entry->InitInfo(init, imgtype);
    images.AddImgInfo(entry);
    return entry;
  }

  testing::TempDir dir;
  testing::LogCapture logs;
  pelisk::LogMgr log_mgr;
  ImageTable images{log_mgr};
  OwnedLock image_lock;
  Args args;
};

// Keys made by genkey sign the head genimghd writes, and OpenSSL's own verification accepts
// the signature with the generated public key.
TEST_F(HostToolsTest, GenkeyThenGenimghdSignsAHeadThatOpenSslVerifies) {
  const ImageEntry system = AddEntry("system");
  struct Keys {
    const char* what;
    int64_t use_key_union;
    const char* curve_type;
    size_t width;
  };
  // The pair case uses curve_256 and the union case curve_224. The width sets how many leading
  // hash bytes the check takes, and ghash is 2 only for the 28-byte case.
  for (const Keys& keys : {Keys{"pair", 0, "curve_256", 32}, Keys{"union", 1, "curve_224", 28}}) {
    SCOPED_TRACE(keys.what);
    args.use_key_union = keys.use_key_union;
    args.curve_type = keys.curve_type;
    args.ghash = keys.width == 28 ? 2 : 0;
    args.gkeyfile = dir.File(std::string(keys.what) + "_union.pem");
    args.gprivkeyfile = dir.File(std::string(keys.what) + ".pem");
    args.gpubkeyfile = dir.File(std::string(keys.what) + ".pub");
    ASSERT_EQ(genkey(args), 0);
    // Genkey writes to the g-prefixed paths, while genimghd signs with the keyfile paths, so the
    // generated files are copied over.
    args.keyfile = args.gkeyfile;
    args.privkeyfile = args.gprivkeyfile;
    args.pubkeyfile = args.gpubkeyfile;
    // With use_key_union 1 the public key is read from the union file, otherwise from the .pub
    // file.
    const std::string public_pem = keys.use_key_union == 1 ? args.gkeyfile : args.gpubkeyfile;

    args.imgtype = "system";
    // Genimghd writes the head file beside the system body and sets the entry's head. The parsed
    // file must match the entry head byte for byte, and imgid becomes DKBIDENTIFIER.
    ASSERT_EQ(genimghd(args, images, image_lock), 0);
    EXPECT_EQ(args.imgid, DKBIDENTIFIER);
    const Bytes written = testing::ReadFileBytes(HeadBinPathFor(system->bodypath()));
    const ImageHead head = ImageHead::Parse(written);
    EXPECT_EQ(head.to_bytes(), system->imghd()->to_bytes());
    EXPECT_TRUE(testing::VerifyLittleEndianSignature(public_pem, ByteView(head.imgbody.hashv).first(keys.width),
                                                     head.imgbody.ecdsasign, keys.width));
  }
}

TEST_F(HostToolsTest, GenimghdFindsFlexibleImagesAndRefusesUnknownTypes) {
  AddEntry("flexfile0");
  args.imgtype = "flexfile0";
  // A flexible type is found as well and gets FLEXIDENTIFIER, but no head file appears beside its
  // body.
  EXPECT_EQ(genimghd(args, images, image_lock), 0);
  EXPECT_EQ(args.imgid, FLEXIDENTIFIER);
  EXPECT_FALSE(fs::exists(HeadBinPathFor(dir.File("flexfile0.bin"))));

  args.imgtype = "flexfile7";
  args.imgid = 0;
  logs.Clear();
  // An unknown type returns UnknownImageError, leaves imgid as set, and logs the call and the
  // lookup failure under DevivUro.
  EXPECT_EQ(genimghd(args, images, image_lock), tarvel::UnknownImageError);
  EXPECT_EQ(args.imgid, 0);
  EXPECT_EQ(logs.Texts("DevivUro"), (std::vector<std::string>{"genimghd flexfile7",
                                                              "genimghd: GetGLImgInfoByType fail, args.imgtype=flexfile7"}));
}

// A line preparing the shared entry holds the image lock: genimghd waits for it rather than
// replacing the head under the line.
TEST_F(HostToolsTest, GenimghdReplacesASharedHeadOnlyUnderTheImageLock) {
  const ImageEntry system = AddEntry("system");
  const auto before = system->imghd();
  args.imgtype = "system";
  // The test thread holds the image lock as a preparing line would.
  std::unique_lock line_holds(image_lock);
  auto generation = std::async(std::launch::async, [&] { return genimghd(args, images, image_lock); });
  // Within 200 ms the generation has not finished and the entry still holds the same head object.
  // Once the lock is released it returns 0 with a new head.
  EXPECT_EQ(generation.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_EQ(system->imghd(), before);
  line_holds.unlock();
  EXPECT_EQ(generation.get(), 0);
  EXPECT_NE(system->imghd(), before);
}

TEST_F(HostToolsTest, GenkeyMakesAUnionFileOnlyForUseKeyUnionOne) {
  for (int64_t use_key_union : {0, 1, 2}) {
    SCOPED_TRACE(use_key_union);
    testing::TempDir out;
    args.use_key_union = use_key_union;
    args.gkeyfile = out.File("union.pem");
    args.gprivkeyfile = out.File("key.pem");
    args.gpubkeyfile = out.File("key.pub");
    ASSERT_EQ(genkey(args), 0);
    // Only use_key_union 1 writes the union file; both 0 and 2 write the .pub file instead.
    EXPECT_EQ(fs::exists(args.gkeyfile), use_key_union == 1);
    EXPECT_EQ(fs::exists(args.gpubkeyfile), use_key_union != 1);
  }
}

TEST_F(HostToolsTest, ToolCodesComeBackUnchanged) {
  args.use_key_union = 1;
  args.gkeyfile = dir.File("none/union.pem");
  // A union file under a folder that does not exist, an absent input and an absent XML each come
  // back as FileNotExistErr.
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
  // The agent manager on a fake line named Thread3 reads the generated file and logs one line per
  // e-fuse word under that line's name.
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
  // The failure code is logged once under DevivUro as eight hex digits.
  EXPECT_EQ(logs.Texts("DevivUro"), std::vector<std::string>{"cfgtoxml failed, ret=0x00000003"});
  args.xsdfile = testing::SourceFile("tests/data/efuse/efuse.xsd");
  logs.Clear();
  EXPECT_EQ(cfgtoxml(args), 0);
  // A successful conversion logs nothing and writes the XML file.
  EXPECT_TRUE(logs.Texts("DevivUro").empty());
  EXPECT_TRUE(fs::exists(args.xmlfile));
}

}  // namespace
}  // namespace flash::frontend
