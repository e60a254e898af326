/*
 * Tests for the image tables that InitLoadImgInfo builds from an Args record. The record yields a
 * main table of agentboot, bootloader, system and an optional cp_system, plus a flexible table.
 * The AP/CP flash-spec lists are checked before anything is published, and a refused record leaves
 * the earlier tables in place. Further tests cover lookups by index, by type and across both
 * tables, the appenders and the download-state reset. A threaded test checks that Tables() hands a
 * reader a whole, consistent snapshot while another thread rebuilds.
 */
#include <thread>

#include "frontend_fixture.h"
#include "image/image_ids.h"
#include "common/tarvel.h"
#include "support/row_names.h"

namespace flash::frontend {
namespace {

using testing::FrontEndFixture;

// Adds record and entry builders on top of FrontEndFixture's images_, logs_, Write and Path.
class ImageTableTest : public FrontEndFixture {
 protected:
  // A loaded record as the table builder reads it.
  Args Record() {
    Args args;
    // The surrounding spaces check that the body path is trimmed; it reads back as "ag.bin".
    args.ag_biname = " ag.bin ";
    args.bl_biname = "bl.bin";
    args.blhead_biname = "bl_head.bin";
    args.blburnaddr = 0x1000;
    args.sys_biname = "sys.bin";
    args.sysburnaddr = 0x20000;
    // With this default skip and no CP lists, the first test's main table holds no cp_system
    // entry.
    args.cp_sysskip = 1;
    return args;
  }
  // With file_exists false, the path names a file that is never written.
  TFleximg Flex(const std::string& name, int64_t burnaddr, bool file_exists = true) {
    TFleximg flex;
    flex.flexname = name;
    flex.filepath = file_exists ? Write(name + ".bin", "x") : Path("missing.bin");
    flex.burnaddr = burnaddr;
    flex.opt_storage_type_str = "ap_flash";
    return flex;
  }
  // Reduces a table to its types in order, so whole tables can be compared in one assertion.
  std::vector<std::string> Types(const ImageList& list) {
    std::vector<std::string> types;
    for (const auto& entry : list) types.push_back(entry->imgtype());
    return types;
  }
};

TEST_F(ImageTableTest, BuildsTheMainAndFlexibleTables) {
  Args args = Record();
  // flexfile1 has burn address 0 and flexfile2 has no file on disk; neither appears in the
  // flexible table, and flexfile0 and flexfile3 keep their relative order.
  args.flexlist = {Flex("flexfile0", 0x300000), Flex("flexfile1", 0), Flex("flexfile2", 0x310000, false),
                   Flex("flexfile3", 0x320000)};
  args.pkgflag = 1;
  args.arg_pkg_path_val = "pkg.zip";
  ASSERT_EQ(images_.InitLoadImgInfo(args), 0);

  const auto tables = images_.Tables();
  EXPECT_EQ(Types(tables->imglist), (std::vector<std::string>{"agentboot", "bootloader", "system"}));
  EXPECT_EQ(Types(tables->fleximglist), (std::vector<std::string>{"flexfile0", "flexfile3"}));
  EXPECT_EQ(tables->pkgflag, 1);
  EXPECT_EQ(tables->arg_pkg_path_val, "pkg.zip");
  // The index is 3 even though the main table here holds only three entries.
  EXPECT_EQ(tables->imgidx_cp_sys, 3);

  const ImageInfo& agent = *tables->imglist[imgidx_ag];
  EXPECT_EQ(agent.bodypath(), "ag.bin");
  EXPECT_EQ(agent.imgid(), OBMIDENTIFIER);
  EXPECT_EQ(agent.burnaddr(), 0u);
  const ImageInfo& bootloader = *tables->imglist[imgidx_bl];
  EXPECT_EQ(bootloader.headpath(), "bl_head.bin");
  // Setting a head file marks the bootloader's head configuration source as 1.
  EXPECT_EQ(bootloader.headcfgsrc(), 1);
  EXPECT_EQ(bootloader.burnaddr(), 0x1000u);
  EXPECT_EQ(tables->imglist[imgidx_sys]->imgid(), DKBIDENTIFIER);
  EXPECT_EQ(tables->fleximglist[1]->imgid(), FLEXIDENTIFIER);
  // The flexible entry keeps the storage type string it was given.
  EXPECT_EQ(tables->fleximglist[1]->GetOptStorTypeStr(), "ap_flash");
  EXPECT_EQ(args.bodypath, Path("flexfile3.bin"));  // the working fields hold the last entry
}

// One storage-consistency case: the record fields it sets, the expected return code, the refusal
// text, and the main types expected after success.
struct StorageRow {
  const char* name;
  const char* opt_storage_list;
  TextList ap;
  TextList cp;
  int64_t cp_sysskip;
  const char* cp_sys_biname;
  int result;
  const char* log_line;  // "" for no refusal
  std::vector<std::string> main_types;  // of the published table
};

const std::vector<std::string> kBase = {"agentboot", "bootloader", "system"};
const std::vector<std::string> kWithCp = {"agentboot", "bootloader", "system", "cp_system"};

// Runs the same body once for each StorageRow.
class StorageCheck : public ImageTableTest, public ::testing::WithParamInterface<StorageRow> {};

TEST_P(StorageCheck, RefusesInconsistentSettingsAndPublishesNothing) {
  const StorageRow& row = GetParam();
  // Publishes a valid table first so that a refusal can be shown to leave it in place.
  Args previous = Record();
  previous.flexlist = {Flex("flexfile0", 0x300000)};
  ASSERT_EQ(images_.InitLoadImgInfo(previous), 0);
  const auto before = images_.Tables();

  Args args = Record();
  args.opt_storage_list = row.opt_storage_list;
  args.ap_flash_spec_images = row.ap;
  args.cp_flash_spec_images = row.cp;
  args.cp_sysskip = row.cp_sysskip;
  args.cp_sys_biname = row.cp_sys_biname;
  // Clearing here means the checks below see only the second call's log lines.
  logs_.Clear();
  EXPECT_EQ(images_.InitLoadImgInfo(args), row.result);

  const auto after = images_.Tables();
  if (row.result != 0) {
    EXPECT_EQ(after, before);  // nothing published: neither table nor copies changed
    // A refusal ends with two lines in this order: the specific reason with the error code in hex,
    // then the generic failure line.
    const auto lines = logs_.Texts("DevivUro");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{Format("InitLdFlhSpecImgInfo failed(0x%x), %s", tarvel::ParameterError,
                                               row.log_line),
                                        "InitLoadImgInfo fail for FlhSpecImg"}));
    return;
  }
  EXPECT_EQ(Types(after->imglist), row.main_types);
  // The second record has no flexible list, so a successful rebuild leaves the flexible table
  // empty.
  EXPECT_TRUE(after->fleximglist.empty());
  // Four main entries means cp_system was built; it sits at index 3 and carries the CP identifier.
  // Otherwise the index resolves to no entry.
  if (row.main_types.size() == 4) {
    EXPECT_EQ(after->imgidx_cp_sys, 3);
    EXPECT_EQ(images_.GetImgInfoByIdx(after->imgidx_cp_sys)->imgid(), CPBIDENTIFIER);
  } else {
    EXPECT_EQ(images_.GetImgInfoByIdx(after->imgidx_cp_sys), nullptr);
  }
}

// Example: cp_system_then_ap_list (cp_flash, AP {system}, CP {cp_system}, skip 0, file cp.bin) is
// refused with "loaded already". cp_list_without_file differs only by an empty file name and is
// accepted without cp_system. The same word in both lists is refused, but cp_system twice in the
// CP list alone is accepted.
INSTANTIATE_TEST_SUITE_P(
    Rows, StorageCheck,
    ::testing::Values(
        StorageRow{"cp_system_in_both", "cp_flash", {"cp_system"}, {"cp_system"}, 0, "cp.bin", tarvel::ParameterError,
                   "AP/CP FLASH spec cp_system twice", {}},
        StorageRow{"other_word_in_both", "", {"system", "flexfile0"}, {"flexfile0"}, 1, "", tarvel::ParameterError,
                   "AP/CP FLASH spec flexfile0 twice", {}},
        StorageRow{"empty_word_in_both", "", {""}, {""}, 1, "", tarvel::ParameterError,
                   "AP/CP FLASH spec  twice", {}},
        StorageRow{"cp_system_in_neither", "", {}, {}, 0, "cp.bin", tarvel::ParameterError,
                   "AP/CP FLASH spec cp_system not exist ", {}},
        StorageRow{"cp_flash_without_cp_system", "cp_flash", {}, {}, 1, "cp.bin", tarvel::ParameterError,
                   "cp_flash sup, cp_flash_spec_images not inc cp_system", {}},
        StorageRow{"cp_system_without_cp_flash", "", {}, {"cp_system"}, 1, "cp.bin", tarvel::ParameterError,
                   "cp_flash not sup, but cp_flash_spec_images inc cp_system", {}},
        StorageRow{"cp_system_then_ap_list", "cp_flash", {"system"}, {"cp_system"}, 0, "cp.bin",
                   tarvel::ParameterError, "cp_system loaded already", {}},
        StorageRow{"no_cp_image_at_all", "", {}, {}, 1, "cp.bin", 0, "", kBase},
        StorageRow{"cp_list_on_cp_flash", "cp_flash", {}, {"cp_system"}, 0, "cp.bin", 0, "", kWithCp},
        StorageRow{"cp_list_without_file", "cp_flash", {"system"}, {"cp_system"}, 0, "", 0, "", kBase},
        StorageRow{"ap_list_names_cp_system", "", {"cp_system"}, {}, 0, "cp.bin", 0, "", kWithCp},
        StorageRow{"cp_list_of_another_word", "", {}, {"flexfile0"}, 1, "cp.bin", 0, "", kWithCp},
        StorageRow{"cp_system_named_twice", "cp_flash", {}, {"cp_system", "cp_system"}, 0, "cp.bin", 0, "",
                   kWithCp}),
    flash::testing::RowName());

TEST_F(ImageTableTest, LooksEntriesUpByPositionTypeAndBothTables) {
  Args args = Record();
  args.flexlist = {Flex("flexfile0", 0x300000), Flex("flexfile1", 0x310000)};
  ASSERT_EQ(images_.InitLoadImgInfo(args), 0);
  const auto tables = images_.Tables();

  EXPECT_EQ(images_.GetImgInfoByIdx(0), tables->imglist[0]);
  EXPECT_EQ(images_.GetImgInfoByIdx(2), tables->imglist[2]);
  // Out-of-range indices give null rather than wrapping: one past the end, negatives and
  // INT64_MIN.
  for (int64_t idx : {int64_t{3}, int64_t{-1}, int64_t{-3}, INT64_MIN}) {
    EXPECT_EQ(images_.GetImgInfoByIdx(idx), nullptr) << idx;
  }
  EXPECT_EQ(images_.GetFlexImgInfoByIdx(2), nullptr);
  EXPECT_EQ(images_.GetFlexImgInfoByIdx(-1), nullptr);
  EXPECT_EQ(images_.GetFlexImgInfoByIdx(1), tables->fleximglist[1]);

  // Type matching is case-sensitive, and the main-table lookup ignores flexible entries.
  EXPECT_EQ(images_.GetImgInfoByType("bootloader"), tables->imglist[1]);
  EXPECT_EQ(images_.GetImgInfoByType("Bootloader"), nullptr);
  EXPECT_EQ(images_.GetImgInfoByType("flexfile0"), nullptr);
  EXPECT_EQ(images_.GetFlexImgInfoByType("flexfile0"), tables->fleximglist[0]);
  // The GL lookup searches both tables; cp_system is absent from both here.
  EXPECT_EQ(images_.GetGLImgInfoByType("flexfile1"), tables->fleximglist[1]);
  EXPECT_EQ(images_.GetGLImgInfoByType("system"), tables->imglist[2]);
  EXPECT_EQ(images_.GetGLImgInfoByType("cp_system"), nullptr);

  // A flexible entry has no index in the main table, but it is found at its position in the
  // flexible one.
  EXPECT_EQ(images_.GetIdxByImgInfo(*tables->fleximglist[1]), std::nullopt);
  EXPECT_EQ(images_.GetFlexIdxByImgInfo(*tables->fleximglist[1]), 1);
  // A fresh object with type system and no place in any table.
  ImageInfo same_type;
  same_type.UpdateID("system");
  Args paths;
  same_type.InitInfo(paths, "system");
  EXPECT_EQ(images_.GetIdxByImgInfo(same_type), 2);  // matched by type, not identity
}

TEST_F(ImageTableTest, AppendersAndDownloadResetWorkOnThePublishedTables) {
  Args args = Record();
  args.flexlist = {Flex("flexfile0", 0x300000)};
  ASSERT_EQ(images_.InitLoadImgInfo(args), 0);
  // Holds a shared reference to the current system entry to check at the end.
  const auto held = images_.GetImgInfoByIdx(imgidx_sys);

  args.cp_sys_biname = "cp.bin";
  args.opt_storage_list = "cp_flash";
  // Appends a cp_system entry to the published main table.
  images_.InitLdSubOSTImgInfoBack(args);
  args.cp_sysskip = 0;
  // With skip 0 a second cp_system is appended, and imgidx_cp_sys moves to this last one, index 4.
  images_.InitLdFlhSpecImgInfoBack(args);
  EXPECT_EQ(Types(images_.Tables()->imglist),
            (std::vector<std::string>{"agentboot", "bootloader", "system", "cp_system", "cp_system"}));
  EXPECT_EQ(images_.Tables()->imgidx_cp_sys, 4);
  EXPECT_TRUE(logs_.Contains("InitLdFlhSpecImgInfo cp_system"));
  auto extra = std::make_shared<ImageInfo>();
  // AddImgInfo appends after the existing entries, so the new entry is at index 5.
  images_.AddImgInfo(extra);
  EXPECT_EQ(images_.GetImgInfoByIdx(5), extra);

  for (const auto& list : {images_.Tables()->imglist, images_.Tables()->fleximglist}) {
    for (const auto& entry : list) entry->SetDLDFail(tarvel::CrcCheckError);
  }
  // Resets every entry of both tables to idle with error value 0, undoing the failures set just
  // above.
  images_.InitDldImgInfo();
  for (const auto& list : {images_.Tables()->imglist, images_.Tables()->fleximglist}) {
    for (const auto& entry : list) {
      EXPECT_EQ(entry->dldstate(), tarvel::gdldidle);
      EXPECT_EQ(entry->dlderrval(), 0);
    }
  }

  // A rebuild replaces the tables; an entry a line holds stays valid and unchanged.
  held->SetDLDStart();
  Args plain = Record();
  // The rebuild publishes new entries; the held reference keeps the old one alive with its start
  // state and type.
  ASSERT_EQ(images_.InitLoadImgInfo(plain), 0);
  EXPECT_NE(images_.GetImgInfoByIdx(imgidx_sys), held);
  EXPECT_EQ(held->dldstate(), tarvel::gdldstart);
  EXPECT_EQ(held->imgtype(), "system");
}

// A reader on another thread sees whole tables only, while the parameters are reloaded and
// the tables rebuilt 200 times.
TEST_F(ImageTableTest, ReadersSeeWholeTablesWhileReloaded) {
  // Two configurations alternate: one with CP flash, cp_system and flexfile1, the other with only
  // flexfile0.
  const std::string flex0 = Write("f0.bin", "a");
  const std::string flex1 = Write("f1.bin", "b");
  const std::string with_cp = testing::ConfigText(
      "opt_storage_list = cp_flash\n[cp_system]\ncp_syspath = cp.bin\ncp_sysloadskip = 0\nburnaddr = 0x1000\n"
      "[flexfile1]\nfilepath = " + flex1 + "\nburnaddr = 0x400000\n");
  const std::string without_cp = testing::ConfigText("[flexfile0]\nfilepath = " + flex0 + "\nburnaddr = 0x300000\n");

  std::atomic<bool> done{false};
  std::atomic<int> seen{0};
  std::thread reader([&] {
    while (!done.load()) {
      const auto tables = images_.Tables();
      // Skips the moments before any table has been published.
      if (tables->imglist.empty()) continue;
      // Four main entries identify a CP build. The flexible entry checked next must come from that
      // same build, so a mix of two builds fails.
      const bool cp = tables->imglist.size() == 4;
      ASSERT_TRUE(tables->imglist.size() == 3 || cp);
      EXPECT_EQ(tables->imglist[imgidx_sys]->imgtype(), "system");
      ASSERT_EQ(tables->fleximglist.size(), 1u);
      EXPECT_EQ(tables->fleximglist[0]->imgtype(), cp ? "flexfile1" : "flexfile0");
      if (cp) {
        EXPECT_EQ(tables->imglist[tables->imgidx_cp_sys]->imgtype(), "cp_system");
      }
      // The lookup goes through the published tables rather than the snapshot the reader already
      // holds.
      ASSERT_NE(images_.GetImgInfoByType("system"), nullptr);
      seen.fetch_add(1);
    }
  });
  for (int i = 0; i < 200; ++i) {
    // A different file name on each turn makes every load read the new text.
    UseConfig(i % 2 == 0 ? with_cp : without_cp, i % 2 == 0 ? "a.ini" : "b.ini");
    EXPECT_EQ(Load(), 0);
    Args copy = params_.GetCopyFromPLArgs();
    // The builder runs under the global lock while the reader takes no lock, so every consistent
    // view the reader gets comes from Tables() alone.
    std::lock_guard global(locks_.tGlobalLock);
    EXPECT_EQ(images_.InitLoadImgInfo(copy), 0);
  }
  done = true;
  reader.join();
  // Proves the reader checked at least one table rather than exiting at once.
  EXPECT_GT(seen.load(), 0);
}

}  // namespace
}  // namespace flash::frontend
