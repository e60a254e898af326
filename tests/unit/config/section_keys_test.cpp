// Per-key behaviour of the configuration reader: absent values, unreadable values, clamps
// and their exact log lines, one table per section.
#include <functional>

#include "config_fixture.h"
#include "common/tarvel.h"

namespace flash::config {
namespace {

using testing::ConfigFixture;

// One table row: a configuration text, a check on the records after the load, and the Para lines
// that load must produce.
struct KeyCase {
  const char* name;
  std::string file;
  // Lambdas that capture this can use the fixture's Path to build expected file names.
  std::function<void(const ConfigRecords&)> check;
  std::vector<std::string> lines;  // every error, warning and failure line, in order
  bool quiet_images = true;        // add image sections whose keys log nothing
};

// Image sections whose keys log nothing; with [security] the head paths are read without a
// presence test, so they are given too.
std::string QuietImages(bool heads) {
  // heads adds an empty headpath to both sections. Without one, a load with [security] logs a
  // failure for it, as the ImageSections 'with security' row shows.
  const std::string head = heads ? "headpath=\n" : "";
  return "[bootloader]\nblpath=\nblloadskip=0\n" + head + "[system]\nsyspath=\nsysloadskip=0\n" + head;
}

// Loads each row through the fixture and compares the filtered Para log with the row's expected
// lines.
class SectionKeysTest : public ConfigFixture {
 protected:
  // Rows run in order against the same module, so a row sees whatever earlier rows left in the
  // records. That is why some 'no section' and 'kept' rows expect values from the row before.
  void Run(const std::vector<KeyCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // Quiet image sections are put in front only when the row asks for them and its file has no
      // [bootloader] of its own.
      const bool add_images = c.quiet_images && c.file.find("[bootloader]") == std::string::npos;
      const bool heads = c.file.find("[security]") != std::string::npos;
      ASSERT_EQ(Load(add_images ? QuietImages(heads) + c.file : c.file), 0);
      c.check(module_.records());
      std::vector<std::string> lines;
      for (const auto& record : logs_.Records()) {
        // A line is kept if it is a warning or worse. A lower-level line is kept only if it starts
        // with CfgGetOpt or 'config atreset_cust'.
        const bool reported = record.level >= pelisk::Level::Warning || record.text.rfind("CfgGetOpt", 0) == 0 ||
                              record.text.rfind("config atreset_cust", 0) == 0;
        if (record.module == "Para" && reported) lines.push_back(record.text);
      }
      EXPECT_EQ(lines, c.lines);
    }
  }
};

TEST_F(SectionKeysTest, Config) {
  Run({
      {"no section", "[x]\n",
       [](const ConfigRecords& r) {
         // Without [config], linenum takes the maximum line count and no lines load. baud defaults
         // to 115200 while agbaud stays 0.
         EXPECT_EQ(r.lineconfig.linenum, tarvel::gMaxLineNum);
         EXPECT_TRUE(r.lineconfig.tLineList.empty());
         EXPECT_EQ(r.config.baud, 115200);
         EXPECT_EQ(r.config.agbaud, 0);
         EXPECT_EQ(r.config.filter_embedusb, 0);
         EXPECT_TRUE(r.config.filter_explicitcom_list.empty());
       },
       {}},
      {"gaps and case", "[config]\nlinenum = 4\nLINE_0_COM = COM3\nline_2_com = COM5\nline_4_com = COM7\nline_00_com = X\n",
       [](const ConfigRecords& r) {
         ASSERT_EQ(r.lineconfig.tLineList.size(), 2u);
         EXPECT_EQ(r.lineconfig.tLineList[1], (LinePara{"COM5", 1, 2}));
       },
       {}},
      {"empty port and unreadable numbers", "[config]\nlinenum = ten\nline_0_com =\nbaud = 0x1C200\nagbaud = x\n",
       [](const ConfigRecords& r) {
         // An unreadable linenum falls back to 1. The empty port logs 'portname ' with nothing
         // after it and adds no line. The hex text is refused for baud, which keeps 115200.
         EXPECT_EQ(r.lineconfig.linenum, 1);
         EXPECT_TRUE(r.lineconfig.tLineList.empty());
         EXPECT_EQ(r.config.baud, 115200);
         EXPECT_EQ(r.config.agbaud, 0);
       },
       {FailLine("config", "linenum"), "invalid config, line_0_com: portname ", FailLine("config", "baud"),
        FailLine("config", "agbaud")}},
      {"negative linenum wraps and reads every line", "[config]\nlinenum = -1\nline_0_com = a\nline_900_com = b\n",
       [](const ConfigRecords& r) {
         // -1 read unsigned gives 4294967295, so index 900 is within range and both lines load.
         EXPECT_EQ(r.lineconfig.linenum, 4294967295);
         EXPECT_EQ(r.lineconfig.tLineList.size(), 2u);
       },
       {}},
      {"filters", "[config]\nfilter_embedusb = 1\nfilter_externcom = yes\nfilter_explicitcom0 = ABC\nfilter_explicitcom1 =\n"
                  "filter_explicitcom2 = XYZ\n",
       [](const ConfigRecords& r) {
         // 'yes' is not a number, so filter_externcom stays 0 with a failure line. The empty entry
         // 1 is skipped and reading continues with entry 2.
         EXPECT_EQ(r.config.filter_embedusb, 1);
         EXPECT_EQ(r.config.filter_externcom, 0);
         EXPECT_EQ(r.config.filter_explicitcom_list, (TextList{"ABC", "XYZ"}));
       },
       {FailLine("config", "filter_externcom")}},
  });
}

TEST_F(SectionKeysTest, StorageCfg) {
  Run({
      {"section", "[storage_cfg]\nopt_storage_list = ap_flash cp_flash\nap_flash_spec_images = system  cp_system\n"
                  "ap_flash_size = 800000\ncp_flash_size = -1\nformat_path = fmt/a.bin\n",
       [this](const ConfigRecords& r) {
         // Splitting on single spaces turns the double space into an empty entry.
         EXPECT_EQ(r.storage_cfg.ap_flash_spec_images, (TextList{"system", "", "cp_system"}));
         EXPECT_EQ(r.storage_cfg.cp_flash_spec_images, (TextList{"cp_system"}));
         // 800000 is read as hex, 0x800000, while -1 wraps to 4294967295.
         EXPECT_EQ(r.storage_cfg.ap_flash_size, 0x800000);
         EXPECT_EQ(r.storage_cfg.cp_flash_size, 4294967295);
         EXPECT_EQ(r.storage_cfg.format_path, Path("fmt/a.bin"));
       },
       {}},
      {"sizes kept, cp_flash twice, bad size", "[storage_cfg]\nopt_storage_list = cp_flash cp_flash\ncp_flash_size = 8M\n",
       [](const ConfigRecords& r) {
         // cp_flash listed twice leaves the cp image list empty. The ap size carries over from the
         // previous row, while the refused '8M' puts the cp size at 0x100000.
         EXPECT_TRUE(r.storage_cfg.cp_flash_spec_images.empty());
         EXPECT_EQ(r.storage_cfg.ap_flash_size, 0x800000);
         EXPECT_EQ(r.storage_cfg.cp_flash_size, 0x100000);
       },
       {FailLine("storage_cfg", "cp_flash_size")}},
      {"no section keeps texts, empties lists", "[x]\n",
       [](const ConfigRecords& r) {
         // Without the section, the text keeps the previous row's value while the image list is
         // emptied.
         EXPECT_EQ(r.storage_cfg.opt_storage_list, "cp_flash cp_flash");
         EXPECT_TRUE(r.storage_cfg.ap_flash_spec_images.empty());
       },
       {}},
  });
}

TEST_F(SectionKeysTest, PackageInfo) {
  Write("pkg/images.bin", "p");
  Run({
      {"only pkgflag", "[package_info]\npkgflag = 1\n",
       [this](const ConfigRecords& r) {
         // The extractor defaults to kadrel.exe in the folder. The seven-entry list holds -E and
         // -input followed by five empty entries, and the empty package path is reported.
         EXPECT_EQ(r.package_info.pkg_extract_exe, Path("kadrel.exe"));
         EXPECT_EQ(r.package_info.pkg_extract_para_list, (TextList{"-E", "-input", "", "", "", "", ""}));
       },
       {"invalid config, pkg extract pkg \"\""}},
      {"valid package, missing extractor", "[package_info]\npkgflag = 1\narg_pkg_path_val = pkg/images.bin\n",
       [this](const ConfigRecords& r) {
         // The info file and extraction folder are derived from the package's folder. The package
         // passes, but the missing extractor is reported.
         EXPECT_EQ(r.package_info.arg_info_path_val, Path("pkg/imagedata.json"));
         EXPECT_EQ(r.package_info.arg_extract_dir_val, Path("pkg/pkg_extract_tmp"));
         EXPECT_EQ(r.package_info.pkg_extract_para_list[5], "-dir");
       },
       {"invalid config, pkg extract exe \"" + Path("kadrel.exe") + "\""}},
      {"word for pkgflag", "[package_info]\npkgflag = true\narg_pkg_path_val = pkg/images.bin\n",
       [](const ConfigRecords& r) { EXPECT_EQ(r.package_info.pkgflag, 0); },
       {FailLine("package_info", "pkgflag"), "invalid config, pkg extract pkg \"" + Path("pkg/images.bin") + "\""}},
      {"no section keeps the list", "[x]\n",
       [](const ConfigRecords& r) {
         // Without the section, the package path reads empty while the seven-entry list from
         // earlier rows remains.
         EXPECT_EQ(r.package_info.arg_pkg_path_val, "");
         EXPECT_EQ(r.package_info.pkg_extract_para_list.size(), 7u);
       },
       {}},
  });
}

TEST_F(SectionKeysTest, Security) {
  Run({
      {"no section", "[x]\n",
       [](const ConfigRecords& r) {
         // In contrast with the empty-section row below, where ghash becomes 1 and each of the
         // four key paths logs a failure, no section means no failure lines.
         EXPECT_EQ(r.security.ghash, 0);
         EXPECT_EQ(r.security.keyfile, "");
         EXPECT_EQ(r.security.curve_type, "curve_256");
       },
       {}},
      {"empty section", "[security]\n",
       [](const ConfigRecords& r) {
         EXPECT_EQ(r.security.ghash, 1);
         EXPECT_EQ(r.security.privkeyfile, "");
       },
       {FailLine("security", "privkeyfilebl"), FailLine("security", "pubkeyfilebl"),
        FailLine("security", "privkeyfile"), FailLine("security", "pubkeyfile")}},
      {"key union", "[security]\nhashtype = 2\nuse_key_union = 1\nkeyfile = k/sys.pem\ncurve_type = 50%\n"
                    "privkeyfilebl =\npubkeyfilebl =\nprivkeyfile =\npubkeyfile = /abs/pub.pem\n",
       [this](const ConfigRecords& r) {
         // hashtype 2 gives ghash 0. Relative key paths are resolved against the folder, while an
         // absolute one stays as written. '50%' cannot be expanded, so curve_type falls to '0'
         // with one failure line.
         EXPECT_EQ(r.security.ghash, 0);
         EXPECT_EQ(r.security.use_key_union, 1);
         EXPECT_EQ(r.security.keyfile, Path("k/sys.pem"));
         EXPECT_EQ(r.security.curve_type, "0");
         EXPECT_EQ(r.security.pubkeyfile, "/abs/pub.pem");
       },
       {FailLine("security", "curve_type")}},
      {"key union kept, unreadable switch", "[security]\nuse_key_union = on\nprivkeyfilebl =\npubkeyfilebl =\n"
                                            "privkeyfile =\npubkeyfile =\n",
       [this](const ConfigRecords& r) {
         // 'on' is not a number, so use_key_union becomes 0. keyfile keeps the previous row's
         // value because this row gives none.
         EXPECT_EQ(r.security.use_key_union, 0);
         EXPECT_EQ(r.security.keyfile, Path("k/sys.pem"));
       },
       {FailLine("security", "use_key_union")}},
  });
}

TEST_F(SectionKeysTest, ImageSections) {
  Run({
      {"no sections", "[x]\n",
       [this](const ConfigRecords& r) {
         // With no image sections, agentboot defaults to agentboot.bin and cp_sysskip to 1. Each
         // bootloader and system key logs a failure, because quiet_images is false.
         EXPECT_EQ(r.agimg.ag, Path("agentboot.bin"));
         EXPECT_EQ(r.cp_sysimg.cp_sysskip, 1);
       },
       {FailLine("bootloader", "blpath"), FailLine("bootloader", "blloadskip"), FailLine("system", "syspath"),
        FailLine("system", "sysloadskip")},
       false},
      {"without security", "[agentboot]\nagpath = ag.bin\ntool_basedir = 1\n[bootloader]\nheadpath = h/bl_head.bin\n"
                           "blpath = bl.bin\nblloadskip = 2\nburnaddr = 8000\n[system]\nsyspath = /s.bin\n"
                           "sysloadskip = 1\nburnaddr = -1\n[cp_system]\n",
       [this](const ConfigRecords& r) {
         // Without [security], the bootloader head path is ignored with a warning. blloadskip 2
         // becomes 0, burnaddr 8000 reads as 0x8000 and -1 wraps. The empty [cp_system] logs both
         // its keys and sets cp_sysskip to 0.
         EXPECT_EQ(r.agimg.ag, Path("ag.bin"));
         EXPECT_EQ(r.blimg.blhead, "");
         EXPECT_EQ(r.blimg.bl, Path("bl.bin"));
         EXPECT_EQ(r.blimg.blskip, 0);
         EXPECT_EQ(r.blimg.burnaddr, 0x8000);
         EXPECT_EQ(r.sysimg.sys, "/s.bin");
         EXPECT_EQ(r.sysimg.burnaddr, 4294967295);
         EXPECT_EQ(r.cp_sysimg.cp_sysskip, 0);
       },
       {"secure is not configured, bootloader headpath h/bl_head.bin will be ignored ",
        FailLine("cp_system", "cp_syspath"), FailLine("cp_system", "cp_sysloadskip")},
       false},
      {"with security", "[security]\nprivkeyfilebl=\npubkeyfilebl=\nprivkeyfile=\npubkeyfile=\n[system]\n"
                        "headpath = h.bin\nsyspath = s.bin\nsysloadskip = 1\nburnaddr = zz\n",
       [this](const ConfigRecords& r) {
         // With [security], head paths are read without a presence test, so the missing bootloader
         // headpath logs a failure. The unreadable burnaddr gives 0.
         EXPECT_EQ(r.sysimg.syshead, Path("h.bin"));
         EXPECT_EQ(r.sysimg.burnaddr, 0);
       },
       {FailLine("bootloader", "headpath"), FailLine("bootloader", "blpath"), FailLine("bootloader", "blloadskip"),
        FailLine("system", "burnaddr")},
       false},
  });
}

TEST_F(SectionKeysTest, Control) {
  Run({
      {"no section", "[x]\n",
       [](const ConfigRecords& r) {
         const TControl& c = r.control;
         EXPECT_EQ(c.reset, 0);
         // premptest and prmptime default to -1, apart from the other counters and times.
         EXPECT_EQ(c.premptest, -1);
         EXPECT_EQ(c.prmptime, -1);
         EXPECT_EQ(c.trace, "0");
         EXPECT_EQ(c.atbaud, 9600);
         EXPECT_EQ(c.detcnt, 3);
         EXPECT_EQ(c.max_preamble_cnt, 16);
         EXPECT_EQ(c.msg_waittime, 5);
         EXPECT_EQ(c.prempt_detect_time, 6);
         EXPECT_EQ(c.rom_version_int, 0u);
       },
       {FailLine("bootloader", "blpath"), FailLine("bootloader", "blloadskip"), FailLine("system", "syspath"),
        FailLine("system", "sysloadskip")},
       false},
      {"detection, clamps, hex texts",
       "[bootloader]\nblpath=\nblloadskip=0\n[system]\nsyspath=\nsysloadskip=0\n"
       "[control]\ndetect = -1\ndetect_support_tips = tip\nprmptime = 5\npremptest = x\ntrc_ser = -1\n"
       "atreset = AT+QMRST=DELAY,200\nmax_preamble_cnt = ten\nmsg_waittime = 9\nprempt_detect_time = 61\n"
       "pullup_qspi = 2\nremap_dld_addr = 0x8000\nrom_version = 0x1a2b\n[test]\ntest_protocol = t\n",
       [](const ConfigRecords& r) {
         const TControl& c = r.control;
         // detect -1 wraps and yields reset 2, and prmptime 5 becomes 10. The uppercase atreset is
         // refused and cleared. The clamps hold max_preamble_cnt at no less than 8, msg_waittime
         // between 2 and 5, and prempt_detect_time at 6 for both 3 and 61.
         EXPECT_EQ(c.detect, 4294967295);
         EXPECT_EQ(c.detect_support_tips, "tip");
         EXPECT_EQ(c.reset, 2);
         EXPECT_EQ(c.prmptime, 10);
         EXPECT_EQ(c.premptest, 0);
         EXPECT_EQ(c.trc_ser_int, -1);
         EXPECT_EQ(c.atreset, "");
         EXPECT_EQ(c.max_preamble_cnt, 8);
         EXPECT_EQ(c.msg_waittime, 5);
         EXPECT_EQ(c.prempt_detect_time, 6);
         EXPECT_EQ(c.pullup_qspi, 0);
         EXPECT_EQ(c.remap_dld_addr, 0);
         EXPECT_EQ(c.rom_version_int, 0x1a2bu);
         EXPECT_EQ(c.test_protocol, "t");
       },
       {FailLine("control", "premptest"), "invalid config, atreset:AT+QMRST=DELAY,200 , should config like at+qmrst=delay,200",
        FailLine("control", "max_preamble_cnt"), "max_preamble_cnt too small 0, set to 8",
        "msg_waittime too large 9, set to 5", "prempt_detect_time too large 61, set to 6",
        FailLine("control", "remap_dld_addr")}},
      {"at reset forms and an unreadable rom version",
       "[bootloader]\nblpath=\nblloadskip=0\n[system]\nsyspath=\nsysloadskip=0\n"
       "[control]\natreset_cust = at+xyz\nmax_preamble_cnt = 4\nmsg_waittime = 1\nprempt_detect_time = 3\n"
       "rom_version = 1.0\n",
       [](const ConfigRecords& r) {
         // A cust text containing 'at' is written twice, each copy ending in CR LF. rom_version
         // 1.0 is not hex, so the check goes off with value 0. In the next row, a cust text
         // without 'at' leaves the valid atreset doubled.
         EXPECT_EQ(r.control.atreset, "at+xyz\r\nat+xyz\r\n");
         EXPECT_EQ(r.control.rom_version_int, 0u);
       },
       {"config atreset_cust :at+xyz ", "max_preamble_cnt too small 4, set to 8", "msg_waittime too small 1, set to 2",
        "prempt_detect_time too small 3, set to 6",
        "invalid config, rom_version:1.0 , not a hexadecimal number of at most 64 bits, rom version check off"}},
      {"valid at reset, cust without at",
       "[bootloader]\nblpath=\nblloadskip=0\n[system]\nsyspath=\nsysloadskip=0\n"
       "[control]\natreset = delay qmrst at\natreset_cust = reset\n",
       [](const ConfigRecords& r) { EXPECT_EQ(r.control.atreset, "delay qmrst at\r\ndelay qmrst at\r\n"); }, {}},
  });
}

TEST_F(SectionKeysTest, FlexFiles) {
  // Only extra.bin and b.bin exist; missing.bin does not.
  Write("img/extra.bin", "x");
  Write("img/b.bin", "x");
  Run({
      {"kept, dropped, skipped",
       "[bootloader]\nblpath=\nblloadskip=0\n[system]\nsyspath=\nsysloadskip=0\n"
       "[flexfile2]\nfilepath = img/b.bin\nburnaddr = 10000\nstorage_type = nand\n"
       "[flexfile0]\nfilepath = img/extra.bin\nburnaddr = 0x10000\n"
       "[flexfile1]\nfilepath = img/extra.bin\n"
       "[flexfile3]\nfilepath = img/missing.bin\nburnaddr = 12G4\n"
       "[flexfile4]\nburnaddr = 1\n[flexfile05]\nfilepath = img/b.bin\nburnaddr = 1\n",
       [this](const ConfigRecords& r) {
         // Entries come in index order, flexfile0 before flexfile2, although the file lists
         // flexfile2 first. flexfile1, which lacks burnaddr, and flexfile3, which has a missing
         // file and an unreadable address, are logged and dropped. flexfile4 and flexfile05 are
         // dropped without a line.
         ASSERT_EQ(r.flexflist.size(), 2u);
         EXPECT_EQ(r.flexflist[0].flexname, "flexfile0");
         EXPECT_EQ(r.flexflist[0].burnaddr, 0x10000);
         EXPECT_EQ(r.flexflist[1].filepath, Path("img/b.bin"));
         EXPECT_EQ(r.flexflist[1].opt_storage_type_str, "nand");
       },
       {"invalid config, filepath:" + Path("img/extra.bin") + ", burnaddr 0x0", FailLine("flexfile3", "burnaddr"),
        "invalid config, filepath:" + Path("img/missing.bin") + ", burnaddr 0x0"}},
  });
}

}  // namespace
}  // namespace flash::config
