// The loading entry points: the reader's flow and the copies into a parameter record.
#include "common/format.h"
#include "common/sha.h"
#include "config/config_module.h"
#include "config/ini_document.h"
#include "config/option_reader.h"
#include "config/paths.h"
#include "config/section_reader.h"
#include "common/tarvel.h"

namespace flash::config {

namespace {

// Agent baud limits applied in LoadParaToArgs. A value above the maximum is cut to it with a log
// line; zero takes the default silently; any other value below the minimum is raised to it.
constexpr int64_t kMaxAgentBaud = 3200000;
constexpr int64_t kMinAgentBaud = 115200;
constexpr int64_t kDefaultAgentBaud = 1500000;

}  // namespace

// Puts the path into cfgfile and returns 0 on success. With no path given, or an empty one, it
// takes the default path and returns SetTopCfgFile's result, without checking here that the file
// exists. A given path must exist, otherwise FileNotExistErr is returned after a log line.
int ConfigModule::ChooseCfgFile(const Args& args, std::string& cfgfile) {
  if (!args.cfgfile || args.cfgfile->empty()) {
    cfgfile = GetDefaultCfgFile();
    return SetTopCfgFile(cfgfile);
  }
  cfgfile = *args.cfgfile;
  if (!PathExists(cfgfile)) {
    Log().logError(Format("LoadPara failed, cfgfile(%s) not exist", cfgfile.c_str()));
    return tarvel::FileNotExistErr;
  }
  return 0;
}

// The bytes are read once and those same bytes are parsed, so the content and conf in the result
// always describe one state of the file. Only IniReadError is caught. An unreadable or malformed
// file becomes nullopt, which every caller here reports as FileNotExistErr; other exceptions
// propagate.
std::optional<ConfigModule::ConfigFile> ConfigModule::ReadConfigFile(const std::string& cfgfile) {
  try {
    Bytes content = IniDocument::ReadFileContent(cfgfile, read_file_);
    IniDocument conf = IniDocument::ParseContent(content);
    return ConfigFile{std::move(content), std::move(conf)};
  } catch (const IniReadError& error) {
    Log().log(Format("ConfigParser read error from cfgfile(%s), please check it", cfgfile.c_str()));
    Log().logDebug(error.what());
    return std::nullopt;
  }
}

int ConfigModule::LoadPara(Args& args) {
  Log().logDebug(Format("exe path: %s", GetPyExeScriptDir().c_str()));
  std::string cfgfile;
  if (const int ret = ChooseCfgFile(args, cfgfile); ret != 0) return ret;
  const auto file = ReadConfigFile(cfgfile);
  if (!file) return tarvel::FileNotExistErr;

  // The file is chosen and read before the records lock is taken, so no file I/O happens while it
  // is held. The guard lasts until this function returns.
  const auto writing = LockRecords();
  // The digest is of the very bytes parsed: a file replaced after the read never lends the
  // record its digest, which the reload while lines are busy compares.
  const Bytes curdigest = Sha256(file->content);
  DecideParaLog(curdigest);
  Log().log(Format("LoadPara from cfgfile(%s) ", cfgfile.c_str()));

  SectionReader reader(file->conf, *this, records_);
  // ReadLines is the only reader whose result is checked, and its nonzero code ends the load. The
  // later readers return nothing that is checked here and run in this fixed order.
  if (const int ret = reader.ReadLines(); ret != 0) return ret;
  reader.ReadBaudRates();
  reader.ReadStorage();
  reader.ReadPackage();
  reader.ReadSecurity();
  reader.ReadImages();
  reader.ReadControl();
  reader.ReadControlAndTest();
  reader.ReadPortFilter();
  reader.ReadFlexFiles();

  // curdigest is stored only after every reader has run, so an early return leaves args.curdigest
  // as it was.
  args.curdigest = curdigest;
  Log().logDebug(Format("Load para curdigest %s", trans(curdigest).c_str()));
  DumpPara();
  return 0;
}

int ConfigModule::LoadParaToArgs(Args& args) {
  // Filled aside: a failed load leaves the caller's record exactly as it was.
  Args loaded = args;
  // LoadPara works on the copy, so its curdigest write lands in loaded and reaches args only
  // through the move at the end.
  if (const int ret = LoadPara(loaded); ret != 0) {
    Log().logError(Format("LoadParaToArgs failed 0x%x  ", ret));
    return ret;
  }
  // LoadPara's guard ended when it returned, so the lock is taken again before the records are
  // copied out.
  const auto reading = LockRecords();
  const ConfigRecords& r = records_;
  loaded.lineconfig = r.lineconfig;  // a copy: later loads never change this record's table
  loaded.baud = r.config.baud.value();
  loaded.agbaud = r.config.agbaud.value();
  loaded.filter_embedusb = r.config.filter_embedusb;
  loaded.filter_externcom = r.config.filter_externcom;
  loaded.filter_explicitcom_list = r.config.filter_explicitcom_list;
  // Traced: 4000000 becomes 3200000 and is logged; 0 becomes 1500000; 9600 becomes 115200; 921600
  // is kept.
  if (loaded.agbaud > kMaxAgentBaud) {
    Log().logError(Format("agbaud too big %lld, set to 3200000", static_cast<long long>(loaded.agbaud)));
    loaded.agbaud = kMaxAgentBaud;
  } else if (loaded.agbaud == 0) {
    loaded.agbaud = kDefaultAgentBaud;
  } else if (loaded.agbaud < kMinAgentBaud) {
    loaded.agbaud = kMinAgentBaud;
  }
  loaded.pkgflag = r.package_info.pkgflag;
  loaded.arg_pkg_path_val = r.package_info.arg_pkg_path_val;
  loaded.arg_chk_info_path = r.package_info.arg_info_path_val;
  loaded.pkg_extract_exe = r.package_info.pkg_extract_exe;
  loaded.pkg_extract_para_list = r.package_info.pkg_extract_para_list;
  loaded.pkg_extract_dir = r.package_info.arg_extract_dir_val;
  loaded.ghash = r.security.ghash.value() != 0 ? 2 : 0;
  loaded.gpppkg = r.security.gpppkg.value();
  loaded.use_key_union = r.security.use_key_union;
  loaded.keyfile = r.security.keyfile;
  loaded.keyfilebl = r.security.keyfilebl;
  loaded.privkeyfile = r.security.privkeyfile.value();
  loaded.pubkeyfile = r.security.pubkeyfile.value();
  loaded.privkeyfilebl = r.security.privkeyfilebl.value();
  loaded.pubkeyfilebl = r.security.pubkeyfilebl.value();
  loaded.curve_type = r.security.curve_type;
  loaded.ag_biname = r.agimg.ag.value();
  loaded.agskip = r.agimg.agskip.value();
  loaded.blhead_biname = r.blimg.blhead.value();
  loaded.bl_biname = r.blimg.bl.value();
  loaded.blskip = r.blimg.blskip.value();
  loaded.syshead_biname = r.sysimg.syshead.value();
  loaded.sys_biname = r.sysimg.sys.value();
  loaded.sysskip = r.sysimg.sysskip.value();
  loaded.opt_storage_list = r.storage_cfg.opt_storage_list;
  loaded.ap_flash_spec_images = r.storage_cfg.ap_flash_spec_images;
  loaded.cp_flash_spec_images = r.storage_cfg.cp_flash_spec_images;
  loaded.ap_flash_size = r.storage_cfg.ap_flash_size;
  loaded.cp_flash_size = r.storage_cfg.cp_flash_size;
  loaded.format_path = r.storage_cfg.format_path;
  loaded.cp_sys_biname = r.cp_sysimg.cp_sys.value();
  // Like burnonetype and burnoneddr below, this field is set to a fixed value here rather than
  // copied from the records.
  loaded.cp_syshead_biname = "";
  loaded.cp_sysskip = r.cp_sysimg.cp_sysskip.value();
  loaded.blburnaddr = r.blimg.burnaddr.value();
  loaded.sysburnaddr = r.sysimg.burnaddr.value();
  loaded.cp_sysburnaddr = r.cp_sysimg.burnaddr.value();
  const TControl& c = r.control;
  loaded.reset = c.reset;
  loaded.dtr_logic = c.dtr_logic;
  loaded.rts_logic = c.rts_logic;
  loaded.detect = c.detect;
  loaded.detect_support_tips = c.detect_support_tips.value();
  loaded.premptest = c.premptest.value();
  loaded.prmptime = c.prmptime.value();
  loaded.externreset = c.externreset.value();
  loaded.atreset = c.atreset.value();
  loaded.atbaud = c.atbaud.value();
  loaded.detcnt = c.detcnt.value();
  loaded.trace = c.trace.value();
  loaded.trc_ser_int = c.trc_ser_int.value();
  loaded.genhead = c.genhead;
  loaded.max_preamble_cnt = c.max_preamble_cnt;
  loaded.msg_waittime = c.msg_waittime;
  loaded.lpc_recover_en = c.lpc_recover_en;
  loaded.prempt_detect_time = c.prempt_detect_time;
  loaded.pullup_qspi = c.pullup_qspi;
  loaded.test_protocol = c.test_protocol.value();
  loaded.remap_dld_addr = c.remap_dld_addr;
  loaded.dribble_dld_en = c.dribble_dld_en;
  loaded.rom_version_int = c.rom_version_int;
  loaded.burnonetype = "bootloader";
  loaded.burnoneddr = 0x4000;
  loaded.flexlist = r.flexflist;

  // The constants are updated from the filled copy before args is replaced. The returned bits say
  // which flash sizes were taken, and only those are logged.
  const int taken = tarvel::ConstUpdateFromCfg(loaded);
  if (taken & tarvel::ApFlashSizeTaken) Log().logDebug(Format("ap_flash_size:0x%x", tarvel::APFlashMaxSize()));
  if (taken & tarvel::CpFlashSizeTaken) Log().logDebug(Format("cp_flash_size:%u", tarvel::CPFlashMaxSize()));
  args = std::move(loaded);
  DumpArgsPara(args);
  return 0;
}

// Reads only the two storage_cfg flash sizes, without SectionReader or the records lock, and
// writes them straight into args. An option that is absent leaves the size as TPreLoadPara starts
// it; one that is present but unreadable takes 0x400000 or 0x100000 with a log line.
int ConfigModule::PreLoadConstPara(Args& args) {
  std::string cfgfile;
  if (const int ret = ChooseCfgFile(args, cfgfile); ret != 0) return ret;
  const auto file = ReadConfigFile(cfgfile);
  if (!file) return tarvel::FileNotExistErr;
  const IniDocument& conf = file->conf;
  TPreLoadPara sizes;
  if (conf.HasSection("storage_cfg")) {
    // The HasOption checks keep an absent option silent, because CfgGetOpt logs every lookup that
    // fails.
    if (conf.HasOption("storage_cfg", "ap_flash_size")) {
      sizes.ap_flash_size = CfgGetInt(conf, "storage_cfg", "ap_flash_size", 0x400000, "hex", Log());
    }
    if (conf.HasOption("storage_cfg", "cp_flash_size")) {
      sizes.cp_flash_size = CfgGetInt(conf, "storage_cfg", "cp_flash_size", 0x100000, "hex", Log());
    }
  }
  args.ap_flash_size = sizes.ap_flash_size;
  args.cp_flash_size = sizes.cp_flash_size;
  const int taken = tarvel::ConstUpdateFromCfg(args);
  if (taken & tarvel::ApFlashSizeTaken) Log().logDebug(Format("ap_flash_size:0x%x", tarvel::APFlashMaxSize()));
  if (taken & tarvel::CpFlashSizeTaken) Log().logDebug(Format("cp_flash_size:%u", tarvel::CPFlashMaxSize()));
  return 0;
}

// Returns an error code from choosing or reading the file, and nullopt otherwise. A file without
// package_info also returns nullopt and leaves the records untouched; with the section, the
// package keys are read under the lock and pkg_extract_para is rebuilt.
std::optional<int> ConfigModule::LoadPkgInfoTmp(const Args& args) {
  std::string cfgfile;
  if (const int ret = ChooseCfgFile(args, cfgfile); ret != 0) return ret;
  const auto file = ReadConfigFile(cfgfile);
  if (!file) return tarvel::FileNotExistErr;
  if (!file->conf.HasSection("package_info")) return std::nullopt;
  const auto writing = LockRecords();
  SectionReader(file->conf, *this, records_).ReadPackageKeys();
  PackageInfo& package = records_.package_info;
  std::string para;
  // The seven fields are joined in this order, each followed by one space. Traced: "-e", "-p",
  // "f.pkg", "-i", "f.info", "-d", "out" give "-e -p f.pkg -i f.info -d out " with a trailing
  // space, and an empty field still adds its space.
  for (const std::string* item :
       {&package.arg_extract_opt, &package.arg_pkg_path_opt, &package.arg_pkg_path_val, &package.arg_info_path_opt,
        &package.arg_info_path_val, &package.arg_extract_dir_opt, &package.arg_extract_dir_val}) {
    para += *item + " ";
  }
  package.pkg_extract_para = std::move(para);
  return std::nullopt;
}

}  // namespace flash::config
