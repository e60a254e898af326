/*
 * Tests the configuration module's loading paths through ConfigFixture. Areas covered include the
 * digest file and its age check, which decide whether parameters are logged, and a full load of a
 * realistic configuration into Args and the module's records. Others are the agent baud clamp,
 * failures on unreadable or missing files, the flash-size pre-load, the package extraction
 * argument text and the parameter listing. LoadingTest adds helpers to set and read a file's
 * modification time in whole seconds and to search the captured log.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "config_fixture.h"
#include "support/temp_dir.h"
#include "common/tarvel.h"

namespace flash::config {
namespace {

using testing::ConfigFixture;

// Two ports, plus empty bootloader and system image keys, so that those sections load without
// failure lines.
const std::string kPlain = "[config]\nlinenum = 2\nline_0_com = /dev/ttyUSB0\nline_1_com = /dev/ttyUSB1\n"
                           "[bootloader]\nblpath=\nblloadskip=0\n[system]\nsyspath=\nsysloadskip=0\n";

class LoadingTest : public ConfigFixture {
 protected:
  // Access and modification time are both set to the same whole second; nanoseconds stay zero,
  // matching Mtime, which returns only tv_sec.
  void SetMtime(const std::string& path, double seconds) {
    const timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  double Mtime(const std::string& path) {
    struct stat info {};
    // The result of stat is not checked, so a missing file reads as time 0 from the zeroed struct.
    stat(path.c_str(), &info);
    return double(info.st_mtim.tv_sec);
  }
  bool Logged(const std::string& text) { return logs_.Contains(text); }
};

TEST_F(LoadingTest, DigestDecidesTheParameterLogOnVirtualTime) {
  // now is read once. The age cases set the digest's mtime relative to it and compare against its
  // floor, because file times here keep whole seconds.
  const double now = timing_->WallTime();
  const std::string digest = Path("cfg.digest");

  // Missing digest file: written, log on.
  ASSERT_EQ(Load(kPlain), 0);
  EXPECT_TRUE(module_.Log().isOn());
  // The stored digest must equal the digest computed from config.ini in the fixture folder.
  EXPECT_EQ(module_.GetHisDigest(), module_.GetCurDigest(Path("config.ini")));

  // A changed file: the digest is replaced and the log is on.
  ASSERT_EQ(Load(kPlain + "[x]\n"), 0);
  EXPECT_TRUE(module_.Log().isOn());
  // A changed file turns the log on without the age check, so the 'Log para need' line of that
  // check is absent.
  EXPECT_FALSE(Logged("Log para need"));
  EXPECT_EQ(module_.GetHisDigest(), module_.GetCurDigest(Path("config.ini")));

  struct AgeCase {
    double age;
    bool on;
    const char* line;
    bool touched;
  };
  // Ages 5, 50 and 150 seconds. The log stays on only at 150. The digest's mtime is reset to now
  // at 50 and 150 but left alone at 5, so refreshing starts at an age between 5 and 50.
  for (const AgeCase& c : {AgeCase{5, false, "Log para no need", false}, AgeCase{50, false, "Log para no need", true},
                           AgeCase{150, true, "Log para need", true}}) {
    SCOPED_TRACE(c.age);
    // A new process: the first unchanged load asks the age of the digest file.
    ConfigModule fresh(folder_.string());
    fresh.Log().setOn();  // as the previous process left it
    SetMtime(digest, now - c.age);
    Args args;
    args.cfgfile = Path("config.ini");
    logs_.Clear();
    ASSERT_EQ(fresh.LoadPara(args), 0);
    EXPECT_EQ(fresh.Log().isOn(), c.on);
    EXPECT_TRUE(Logged(c.line));
    EXPECT_EQ(Mtime(digest), c.touched ? std::floor(now) : std::floor(now - c.age));
    // Later unchanged loads of that process switch the log off without asking.
    logs_.Clear();
    // A second unchanged load in the same module skips the age check: the log goes off and neither
    // age message appears, whatever the age.
    ASSERT_EQ(fresh.LoadPara(args), 0);
    EXPECT_FALSE(fresh.Log().isOn());
    EXPECT_FALSE(Logged("Log para need"));
    EXPECT_FALSE(Logged("Log para no need"));
  }
}

TEST_F(LoadingTest, ChkDgstTmLogNeedWritesBothTimesAfterHundredSeconds) {
  // With no digest file at all, the check returns 1, asking for the log.
  EXPECT_EQ(module_.ChkDgstTmLogNeed(), 1);  // no digest file
  module_.UpdateNewDigest(ToBytes("12345678"));
  EXPECT_EQ(module_.GetHisDigest(), ToBytes("12345678"));
  // Aged 150 seconds, the digest file is past the threshold, so the check returns 1 and logs
  // exactly one Para line beginning 'Chk digest file mtime '.
  SetMtime(Path("cfg.digest"), timing_->WallTime() - 150);
  logs_.Clear();
  EXPECT_EQ(module_.ChkDgstTmLogNeed(), 1);
  ASSERT_EQ(logs_.Texts("Para").size(), 1u);
  EXPECT_EQ(logs_.Texts("Para")[0].rfind("Chk digest file mtime ", 0), 0u);
  // trans writes bytes as a Python bytes literal: 0x01 and 0xab both come out as \xNN, four
  // characters each, plus b and two quotes, so 32 bytes of 0xab give 32*4+3 = 131 characters.
  EXPECT_EQ(trans(Bytes(32, 0xab)).size(), 131u);
  EXPECT_EQ(trans({0x01, 0xab}), "b'\\x01\\xab'");
}

// The digest file is replaced whole, never emptied and rewritten where a crash or a reader
// could catch it half written.
TEST_F(LoadingTest, TheDigestFileIsReplacedNotRewritten) {
  // The hard link keeps the first file's contents reachable. Had the update rewritten cfg.digest
  // in place, the link would show the new bytes as well.
  module_.UpdateNewDigest(ToBytes("12345678"));
  std::filesystem::create_hard_link(Path("cfg.digest"), Path("seen.digest"));
  module_.UpdateNewDigest(Bytes(32, 0xab));
  EXPECT_EQ(module_.GetHisDigest(), Bytes(32, 0xab));
  EXPECT_EQ(flash::testing::ReadFileBytes(Path("seen.digest")), ToBytes("12345678"));
  // Exactly two entries remain, cfg.digest and the link, so the replacement leaves no temporary
  // file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), std::filesystem::directory_iterator()), 2);
}

// Eight ports, every image section, security keys, control values and four flex files; several
// values here are adjusted on load, as the next test checks.
const std::string kRealistic = R"([config]
linenum = 8
line_0_com = /dev/ttyUSB0
line_1_com = /dev/ttyUSB1
line_2_com = /dev/ttyUSB2
line_3_com = /dev/ttyUSB3
line_4_com = /dev/ttyUSB4
line_5_com = /dev/ttyUSB5
line_6_com = /dev/ttyUSB6
line_7_com = /dev/ttyUSB7
baud = 921600
agbaud = 9600
filter_embedusb = 1
filter_explicitcom0 = 1a86:7523
[storage_cfg]
opt_storage_list = cp_flash
ap_flash_spec_images = system
ap_flash_size = 0x800000
cp_flash_size = 0x200000
format_path = fmt.bin
[package_info]
pkgflag = 0
[security]
hashtype = 1
curve_type = curve_224
privkeyfilebl = keys/bl_priv.pem
pubkeyfilebl = keys/bl_pub.pem
privkeyfile = keys/priv.pem
pubkeyfile = keys/pub.pem
[agentboot]
agpath = img/agent.bin
[bootloader]
headpath = img/bl_head.bin
blpath = img/bl.bin
blloadskip = 0
burnaddr = 0x4000
[system]
headpath =
syspath = img/sys.bin
sysloadskip = 0
burnaddr = 0x20000
[cp_system]
cp_syspath = img/cp.bin
cp_sysloadskip = 0
burnaddr = 0x18000000
[control]
detect = 1
trace = 0x11
trc_ser = 1
max_preamble_cnt = 12
msg_waittime = 3
rom_version = 0x1a2b
[test]
test_protocol = off
[flexfile0]
filepath = img/f0.bin
burnaddr = 0x100000
[flexfile1]
filepath = img/f1.bin
burnaddr = 0x110000
storage_type = cp_flash
[flexfile2]
filepath = img/f2.bin
burnaddr = 0x120000
[flexfile3]
filepath = img/f3.bin
burnaddr = 0x130000
)";

TEST_F(LoadingTest, FullLoadGivesTheAdjustedOwnedRecord) {
  // The four flex images are written, so every flexfile section refers to an existing file.
  for (int i = 0; i < 4; ++i) Write(Format("img/f%d.bin", i), "flex");
  Write("config.ini", kRealistic);
  ASSERT_EQ(module_.SetTopCfgFile(Path("config.ini")), 0);
  Args args;
  args.cfgfile = Path("config.ini");
  // port is set by the caller and must come back unchanged after the load.
  args.port = "kept";
  ASSERT_EQ(module_.LoadParaToArgs(args), 0);

  ASSERT_TRUE(args.lineconfig);
  EXPECT_EQ(args.lineconfig->linenum, 8);
  ASSERT_EQ(args.lineconfig->tLineList.size(), 8u);
  EXPECT_EQ(args.lineconfig->tLineList[7], (LinePara{"/dev/ttyUSB7", 1, 7}));
  EXPECT_EQ(args.baud, 921600);
  // agbaud 9600 in the file comes back as 115200, and hashtype 1 yields ghash 2, so both are
  // derived rather than copied.
  EXPECT_EQ(args.agbaud, 115200);
  EXPECT_EQ(args.ghash, 2);
  EXPECT_EQ(args.curve_type, "curve_224");
  EXPECT_EQ(args.privkeyfile, Path("keys/priv.pem"));
  EXPECT_EQ(args.blhead_biname, Path("img/bl_head.bin"));
  EXPECT_EQ(args.syshead_biname, "");
  EXPECT_EQ(args.cp_syshead_biname, "");
  EXPECT_EQ(args.cp_sysburnaddr, 0x18000000);
  EXPECT_EQ(args.cp_flash_spec_images, (TextList{"cp_system"}));
  // The burn-one fields take the bootloader section and its burnaddr 0x4000.
  EXPECT_EQ(args.burnonetype, "bootloader");
  EXPECT_EQ(args.burnoneddr, 0x4000);
  EXPECT_EQ(args.reset, 2);
  EXPECT_EQ(args.rom_version_int, 0x1a2bu);
  EXPECT_EQ(args.trc_ser_int, 1);
  ASSERT_EQ(args.flexlist.size(), 4u);
  EXPECT_EQ(args.flexlist[1].opt_storage_type_str, "cp_flash");
  EXPECT_EQ(args.curdigest, module_.GetCurDigest(Path("config.ini")));
  EXPECT_EQ(args.port, "kept");
  EXPECT_EQ(tarvel::APFlashMaxSize(), 0x800000u);
  // ap_flash_size is logged in hex and cp_flash_size in decimal; 0x200000 is 2097152.
  EXPECT_TRUE(logs_.Contains("ap_flash_size:0x800000"));
  EXPECT_TRUE(logs_.Contains("cp_flash_size:2097152"));

  // A later load, good or failed, changes nothing of this record.
  const Args before = args;
  Write("config.ini", "[config]\nline_0_com = COM9\n");
  Args second;
  second.cfgfile = Path("config.ini");
  ASSERT_EQ(module_.LoadParaToArgs(second), 0);
  EXPECT_EQ(args.lineconfig, before.lineconfig);
  EXPECT_EQ(second.lineconfig->tLineList.size(), 1u);

  // Two lines naming COM1 make the load fail. third starts as a copy of second, so the untouched
  // line table and digest can be compared.
  Write("config.ini", "[config]\nline_0_com = COM1\nline_1_com = COM1\nbaud = 1\n");
  Args third = second;
  logs_.Clear();
  EXPECT_EQ(module_.LoadParaToArgs(third), tarvel::LineParaPortCorruptError);
  EXPECT_TRUE(logs_.Contains("invalid config, line_1_com: portname COM1 config more than once"));
  EXPECT_TRUE(logs_.Contains(Format("LoadParaToArgs failed 0x%x  ", tarvel::LineParaPortCorruptError)));
  EXPECT_EQ(third.lineconfig, second.lineconfig);
  EXPECT_EQ(third.curdigest, second.curdigest);
  // The line table built before the duplicate is never committed.
  EXPECT_EQ(module_.records().lineconfig, *second.lineconfig);
  // The baud = 1 of the failed file is not committed either; the records keep 115200.
  EXPECT_EQ(module_.records().config.baud, 115200);
  // Restores the global flash sizes that the load changed, so later tests start from the same
  // values.
  tarvel::ConstUpdateFromCfg(0x400000, 0x100000);
}

TEST_F(LoadingTest, AgentBaudIsHeldInRange) {
  struct BaudCase {
    const char* line;
    int64_t agbaud;
    bool logged;
  };
  // Absent or zero gives 1500000, 9600 and 115200 both give 115200, and 3200000 is kept. Anything
  // above is clamped to 3200000 with an 'agbaud too big' line. -1 is read unsigned, so it is
  // clamped too.
  for (const BaudCase& c : {BaudCase{"", 1500000, false}, BaudCase{"agbaud = 0\n", 1500000, false},
                            BaudCase{"agbaud = 9600\n", 115200, false}, BaudCase{"agbaud = 115200\n", 115200, false},
                            BaudCase{"agbaud = 3200000\n", 3200000, false},
                            BaudCase{"agbaud = 3200001\n", 3200000, true}, BaudCase{"agbaud = -1\n", 3200000, true}}) {
    SCOPED_TRACE(c.line);
    Write("config.ini", "[config]\n" + std::string(c.line) + "[x]\n" + c.line);
    Args args;
    args.cfgfile = Path("config.ini");
    logs_.Clear();
    ASSERT_EQ(module_.LoadParaToArgs(args), 0);
    EXPECT_EQ(args.agbaud, c.agbaud);
    const auto texts = logs_.Texts("Para");
    const bool logged = std::any_of(texts.begin(), texts.end(),
                                    [](const std::string& text) { return text.rfind("agbaud too big ", 0) == 0; });
    EXPECT_EQ(logged, c.logged);
  }
  // The -1 case logs its wrapped unsigned value, 4294967295.
  EXPECT_TRUE(logs_.Contains("agbaud too big 4294967295, set to 3200000"));
}

TEST_F(LoadingTest, UnreadableFileFailsEveryEntryPoint) {
  // A folder named folder.ini cannot be read as a file. Each of the three entry points reports
  // FileNotExistErr with the same read error line.
  std::filesystem::create_directories(Path("folder.ini"));
  Args args;
  args.cfgfile = Path("folder.ini");
  const std::string line = "ConfigParser read error from cfgfile(" + Path("folder.ini") + "), please check it";
  logs_.Clear();
  EXPECT_EQ(module_.LoadParaToArgs(args), tarvel::FileNotExistErr);
  EXPECT_TRUE(logs_.Contains(line));
  // The failed load leaves lineconfig unset.
  EXPECT_FALSE(args.lineconfig.has_value());
  logs_.Clear();
  EXPECT_EQ(module_.PreLoadConstPara(args), tarvel::FileNotExistErr);
  EXPECT_TRUE(logs_.Contains(line));
  logs_.Clear();
  EXPECT_EQ(module_.LoadPkgInfoTmp(args), tarvel::FileNotExistErr);
  EXPECT_TRUE(logs_.Contains(line));

  args.cfgfile = Path("missing.ini");
  EXPECT_EQ(module_.LoadPara(args), tarvel::FileNotExistErr);
  EXPECT_TRUE(logs_.Contains("LoadPara failed, cfgfile(" + Path("missing.ini") + ") not exist"));
  // A missing file fails LoadPara before any digest file is written.
  EXPECT_FALSE(std::filesystem::exists(Path("cfg.digest")));

  // No file named: the default file in the tool folder, recorded as the top file.
  args.cfgfile = std::nullopt;
  EXPECT_EQ(module_.LoadPara(args), tarvel::FileNotExistErr);
  EXPECT_TRUE(logs_.Contains("SetTopCfgFile failed, cfgfile(" + Path("config.ini") + ") not exist"));
  Write("config.ini", kPlain);
  // Once the default file exists, the same call succeeds and records it as the top file.
  EXPECT_EQ(module_.LoadPara(args), 0);
  EXPECT_EQ(module_.GetTopCfgFile(), Path("config.ini"));
}

TEST_F(LoadingTest, PreLoadTakesOnlyTheFlashSizes) {
  // 800000 without a prefix is read as hex, 0x800000. '8M' is refused, leaving cp_flash_size at
  // 0x100000 and logging a failure line.
  Write("config.ini", "[storage_cfg]\nap_flash_size = 800000\ncp_flash_size = 8M\n");
  Args args;
  args.cfgfile = Path("config.ini");
  logs_.Clear();
  ASSERT_EQ(module_.PreLoadConstPara(args), 0);
  EXPECT_EQ(args.ap_flash_size, 0x800000);
  EXPECT_EQ(args.cp_flash_size, 0x100000);
  EXPECT_TRUE(logs_.Contains(FailLine("storage_cfg", "cp_flash_size")));
  // The pre-load fills args only; the module's records keep their 0x400000.
  EXPECT_EQ(module_.records().storage_cfg.ap_flash_size, 0x400000);
  tarvel::ConstUpdateFromCfg(0x400000, 0x100000);
}

TEST_F(LoadingTest, PackagePreReadBuildsTheArgumentText) {
  Write("pkg/images.bin", "p");
  // pkgflag 1 with an existing package file. The empty arg_extract_opt replaces the first
  // argument, which is -E when the key is absent.
  ASSERT_EQ(module_.SetTopCfgFile(Write("config.ini", "[package_info]\npkgflag = 1\narg_pkg_path_val = pkg/images.bin\n"
                                                      "arg_extract_opt =\n")),
            0);
  Args args;
  args.cfgfile = Path("config.ini");
  // No error code comes back on success.
  EXPECT_EQ(module_.LoadPkgInfoTmp(args), std::nullopt);
  // Seven arguments, each followed by one space: the empty option, -input, the package, -info, the
  // info file, -dir and the folder. The info file and the folder are derived from the package's
  // folder.
  EXPECT_EQ(module_.records().package_info.pkg_extract_para,
            " -input " + Path("pkg/images.bin") + " -info " + Path("pkg/imagedata.json") + " -dir " +
                Path("pkg/pkg_extract_tmp") + " ");
  EXPECT_TRUE(module_.records().package_info.pkg_extract_para_list.empty());

  Write("config.ini", "[package_info]\narg_pkg_path_val = /nowhere/p.bin\n");
  module_.LoadPkgInfoTmp(args);
  // Here the first argument is -E and the four after the unresolved path are empty, which gives
  // the five trailing spaces.
  EXPECT_EQ(module_.records().package_info.pkg_extract_para, "-E -input /nowhere/p.bin     ");
}

TEST_F(LoadingTest, ListingOfAPlainConfiguration) {
  Write("config.ini", kPlain);
  ASSERT_EQ(module_.SetTopCfgFile(Path("config.ini")), 0);
  Args args;
  args.cfgfile = Path("config.ini");
  ASSERT_EQ(module_.LoadParaToArgs(args), 0);
  logs_.Clear();
  module_.DumpArgsPara(args);
  // Each Para line is compared exactly, tabs included. Empty image paths leave nothing after their
  // tab, and the agent path defaults to agentboot.bin in the folder.
  EXPECT_EQ(logs_.Texts("Para"),
            (std::vector<std::string>{
                "args->linelist[0]: com:/dev/ttyUSB0", "args->linelist[1]: com:/dev/ttyUSB1",
                "args->baud:  \t\t115200", "args->agbaud: \t\t1500000",
                "args->agskip: \t0, ->blskip: \t0, ->sysskip:\t0,->cp_sysskip:\t1", "args->ghash: \t\t0",
                "args->ag_biname: \t" + Path("agentboot.bin"), "args->bl_biname:\t", "args->sys_biname:\t",
                "args->cp_sys_biname:\t"}));

  // Setting these fields adds lines to the listing. The unset keyfile prints as None, and
  // rom_version_int 0x1234 prints as 1234, hex without a prefix.
  args.use_key_union = 1;
  args.keyfile = std::nullopt;
  args.reset = 2;
  args.rom_version_int = 0x1234;
  args.filter_explicitcom_list = {"a\\b", "c"};
  logs_.Clear();
  module_.DumpArgsPara(args);
  EXPECT_TRUE(logs_.Contains("args->keyfile:   \tNone"));
  EXPECT_TRUE(logs_.Contains("args->reset:\t\t2"));
  EXPECT_TRUE(logs_.Contains("args->rom_version_int:\t\t1234"));
  // The list prints in Python form with quotes, and the backslash of a\b appears doubled.
  EXPECT_TRUE(logs_.Contains("args->filter_explicitcom: \t\t['a\\\\b', 'c']"));
}

}  // namespace
}  // namespace flash::config
