/*
 * Reads one parsed INI document, section by section, into a ConfigRecords, logging the values it
 * rejects. Each Read method fills a fixed group of fields through typed getters; the Or forms
 * return a given value when the key is missing, and file names pass through the module's
 * GetImageAbsFile or GetDefaultAbsFile. All readers share doc_, module_, records_ and log_. Some
 * rely on order within a load: ReadPackageKeys sets the values valid_pkg checks, ReadControl reads
 * detect before it chooses reset's default, and ReadImage looks at whether [security] exists. Only
 * ReadLines returns a status; on its duplicate-port error, records_.lineconfig is left as it was.
 */
#include "config/section_reader.h"

#include <algorithm>
#include <unordered_set>

#include "common/format.h"
#include "config/number_text.h"
#include "config/option_reader.h"
#include "config/paths.h"
#include "common/tarvel.h"

namespace flash::config {

namespace {

// Section names used by several readers below.
constexpr char kConfig[] = "config";
constexpr char kStorage[] = "storage_cfg";
constexpr char kPackage[] = "package_info";
constexpr char kSecurity[] = "security";
constexpr char kControl[] = "control";

}  // namespace

// An option counts only as prefix, then at least one digit, then suffix, with no leading zero
// except for "0" itself. Keeping to 19 digits means stoull cannot overflow. For example,
// line_10_com, line_2_com, line_02_com and line_x_com give [2, 10].
std::vector<uint64_t> NumberedOptions(const IniDocument& doc, const std::string& section, const std::string& prefix,
                                      const std::string& suffix) {
  std::vector<uint64_t> numbers;
  for (const std::string& name : doc.OptionNames(section)) {
    if (name.size() <= prefix.size() + suffix.size()) continue;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.size() > 19 || (digits.size() > 1 && digits[0] == '0')) continue;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    numbers.push_back(std::stoull(digits));
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// Each single space splits the text: "a  b" gives "a", "", "b", a trailing space gives a final
// empty item, and "" gives one empty item. Tabs do not split.
TextList SplitAtBlanks(const std::string& text) {
  TextList names;
  size_t start = 0;
  while (true) {
    const size_t blank = text.find(' ', start);
    names.push_back(text.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
    if (blank == std::string::npos) return names;
    start = blank + 1;
  }
}

// Counts non-overlapping matches, because each search resumes after the previous match; "atat"
// holds "at" twice.
size_t CountOccurrences(const std::string& text, const std::string& word) {
  size_t count = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++count;
  return count;
}

// Only references are kept, so the document, module and records must outlive the reader; every
// write goes straight into the given records.
SectionReader::SectionReader(const IniDocument& doc, ConfigModule& module, ConfigRecords& records)
    : doc_(doc), module_(module), records_(records), log_(module.Log()) {}

// Int, Bool and Hex differ only in the type name handed to CfgGetInt, together with the caller's
// fallback value.
int64_t SectionReader::Int(const std::string& section, const std::string& key, int64_t bad) const {
  return CfgGetInt(doc_, section, key, bad, "int", log_);
}
int64_t SectionReader::Bool(const std::string& section, const std::string& key, int64_t bad) const {
  return CfgGetInt(doc_, section, key, bad, "bool", log_);
}
int64_t SectionReader::Hex(const std::string& section, const std::string& key, int64_t bad) const {
  return CfgGetInt(doc_, section, key, bad, "hex", log_);
}
std::string SectionReader::Text(const std::string& section, const std::string& key, const std::string& bad) const {
  return CfgGetText(doc_, section, key, bad, log_);
}
// The key is read only when present; a missing key yields `absent` without any call to CfgGetInt.
int64_t SectionReader::IntOr(const std::string& section, const std::string& key, int64_t bad, int64_t absent) const {
  return Has(section, key) ? Int(section, key, bad) : absent;
}
int64_t SectionReader::BoolOr(const std::string& section, const std::string& key, int64_t bad, int64_t absent) const {
  return Has(section, key) ? Bool(section, key, bad) : absent;
}
std::string SectionReader::TextOr(const std::string& section, const std::string& key, const std::string& bad,
                                  const std::string& absent) const {
  return Has(section, key) ? Text(section, key, bad) : absent;
}

// Without a linenum key, the bound is tarvel::gMaxLineNum. The numbers arrive sorted, so the first
// number at or above the bound ends the loop. For example, linenum 2 with line_0, line_1 and
// line_5 keeps ports 0 and 1, and linenum 0 gives an empty table.
int SectionReader::ReadLines() {
  // Built aside: a load stopped by a duplicate port leaves the earlier table whole.
  LineConfig table;
  const int64_t linenum = IntOr(kConfig, "linenum", 1, tarvel::gMaxLineNum);
  table.linenum = linenum;
  // The ports taken so far, compared as exact text like LineConfig::IsPortExist does.
  std::unordered_set<std::string> ports;
  // Only the line keys present are visited, so a huge linenum costs nothing.
  for (uint64_t n : NumberedOptions(doc_, kConfig, "line_", "_com")) {
    if (n >= uint64_t(linenum)) break;
    const std::string portidx = Format("line_%llu_com", static_cast<unsigned long long>(n));
    const std::string portname = Text(kConfig, portidx, "");
    // An empty port name is only logged and skipped; the load goes on without that line.
    if (portname.empty()) {
      log_.logError(Format("invalid config, %s: portname %s", portidx.c_str(), portname.c_str()));
      continue;
    }
    if (!ports.insert(portname).second) {
      log_.logError(
          Format("invalid config, %s: portname %s config more than once", portidx.c_str(), portname.c_str()));
      return tarvel::LineParaPortCorruptError;
    }
    // The key's number is kept as the line's index, so gaps in the numbering stay visible in the
    // table.
    table.AddLine(LinePara{portname, 1, int64_t(n)});
    log_.logDebug(Format("linelist.append(%s)", portname.c_str()));
  }
  records_.lineconfig = std::move(table);
  return 0;
}

void SectionReader::ReadBaudRates() {
  records_.config.baud = IntOr(kConfig, "baud", 115200, 115200);
  records_.config.agbaud = IntOr(kConfig, "agbaud", 0, 0);
}

// The image lists are cleared before the section check, so a document without [storage_cfg] still
// empties them.
void SectionReader::ReadStorage() {
  StorageCfg& storage = records_.storage_cfg;
  storage.ap_flash_spec_images = {};
  storage.cp_flash_spec_images = {};
  if (!doc_.HasSection(kStorage)) return;
  storage.opt_storage_list = TextOr(kStorage, "opt_storage_list", "", "");
  if (Has(kStorage, "ap_flash_spec_images")) {
    storage.ap_flash_spec_images = SplitAtBlanks(Text(kStorage, "ap_flash_spec_images", ""));
  }
  if (Has(kStorage, "cp_flash_spec_images")) {
    storage.cp_flash_spec_images = SplitAtBlanks(Text(kStorage, "cp_flash_spec_images", ""));
  } else if (CountOccurrences(storage.opt_storage_list, "cp_flash") == 1) {
    storage.cp_flash_spec_images.push_back("cp_system");
  }
  storage.format_path = module_.GetImageAbsFile(TextOr(kStorage, "format_path", "", ""));
  if (Has(kStorage, "ap_flash_size")) storage.ap_flash_size = Hex(kStorage, "ap_flash_size", 0x400000);
  if (Has(kStorage, "cp_flash_size")) storage.cp_flash_size = Hex(kStorage, "cp_flash_size", 0x100000);
}

// pkgflag and arg_pkg_path_val are set before valid_pkg is called. For a package /img/p.pkg, the
// info file defaults to /img/imagedata.json and the extract folder to /img/pkg_extract_tmp.
void SectionReader::ReadPackageKeys() {
  PackageInfo& package = records_.package_info;
  package.pkgflag = BoolOr(kPackage, "pkgflag", 0, 0);
  package.pkg_extract_exe = Has(kPackage, "pkg_extract_exe")
                                ? module_.GetDefaultAbsFile(Text(kPackage, "pkg_extract_exe", ""))
                                : module_.GetDefaultAbsFile("kadrel.exe");
  package.arg_extract_opt = TextOr(kPackage, "arg_extract_opt", "", "-E");
  package.arg_pkg_path_opt = TextOr(kPackage, "arg_pkg_path_opt", "", "-input");
  package.arg_pkg_path_val = module_.GetImageAbsFile(TextOr(kPackage, "arg_pkg_path_val", "", ""));
  if (package.valid_pkg() == 1) {
    const std::string folder = DirName(package.arg_pkg_path_val);
    package.arg_info_path_opt = TextOr(kPackage, "arg_info_path_opt", "", "-info");
    package.arg_info_path_val = Has(kPackage, "arg_info_path_val")
                                    ? module_.GetImageAbsFile(Text(kPackage, "arg_info_path_val", ""))
                                    : NormPath(JoinPath(folder, "imagedata.json"));
    package.arg_extract_dir_opt = TextOr(kPackage, "arg_extract_dir_opt", "", "-dir");
    package.arg_extract_dir_val = Has(kPackage, "arg_extract_dir_val")
                                      ? module_.GetImageAbsFile(Text(kPackage, "arg_extract_dir_val", ""))
                                      : NormPath(JoinPath(folder, "pkg_extract_tmp"));
  } else {
    package.arg_info_path_opt = "";
    package.arg_info_path_val = "";
    package.arg_extract_dir_opt = "";
    package.arg_extract_dir_val = "";
  }
}

// Without the section, only pkgflag and the package path are reset; the other package fields keep
// the previous load's values.
void SectionReader::ReadPackage() {
  PackageInfo& package = records_.package_info;
  if (!doc_.HasSection(kPackage)) {
    package.pkgflag = 0;
    package.arg_pkg_path_val = "";
    return;
  }
  ReadPackageKeys();
  // The extractor's command line stays a list of separate items: whoever starts it later
  // passes them as arguments, never through a shell.
  package.pkg_extract_para_list = {package.arg_extract_opt,   package.arg_pkg_path_opt,    package.arg_pkg_path_val,
                                   package.arg_info_path_opt, package.arg_info_path_val,   package.arg_extract_dir_opt,
                                   package.arg_extract_dir_val};
  // Problems are only logged and the load goes on; a missing extractor is reported only when the
  // package file exists.
  if (package.valid_pkg() == 0) {
    log_.logError(Format("invalid config, pkg extract pkg \"%s\"", package.arg_pkg_path_val.c_str()));
  } else if (package.valid_exe() == 0) {
    log_.logError(Format("invalid config, pkg extract exe \"%s\"", package.pkg_extract_exe.c_str()));
  }
}

void SectionReader::ReadSecurity() {
  TSecurity& security = records_.security;
  if (!doc_.HasSection(kSecurity)) {
    security.ghash = 0;
    security.gpppkg = 0;
    security.keyfilebl = "";
    security.keyfile = "";
    security.privkeyfilebl = "";
    security.pubkeyfilebl = "";
    security.privkeyfile = "";
    security.pubkeyfile = "";
    return;
  }
  // A missing hashtype key means 1, while a present but unreadable one means 0.
  security.ghash = BoolOr(kSecurity, "hashtype", 0, 1);
  if (Has(kSecurity, "curve_type")) {
    // An unreadable name becomes "0", which names no curve.
    const OptValue curve = CfgGetOpt(doc_, kSecurity, "curve_type", int64_t{0}, "str", log_);
    security.curve_type = std::holds_alternative<std::string>(curve) ? std::get<std::string>(curve) : "0";
  } else {
    security.curve_type = "curve_256";
  }
  security.gpppkg = BoolOr(kSecurity, "generate_package", 0, 0);
  // Without the key, use_key_union keeps its previous value, which is 0 on the first load.
  if (Has(kSecurity, "use_key_union")) {
    // An unreadable switch is the empty text, which only ever counts as "not 1".
    const OptValue union_switch = CfgGetOpt(doc_, kSecurity, "use_key_union", std::string(), "bool", log_);
    security.use_key_union = std::holds_alternative<int64_t>(union_switch) ? std::get<int64_t>(union_switch) : 0;
  }
  // The union key files are written only when the switch is 1 and their key is present; otherwise
  // they keep earlier values.
  if (security.use_key_union == 1) {
    log_.logDebug("use_key_union");
    if (Has(kSecurity, "keyfilebl")) security.keyfilebl = module_.GetImageAbsFile(Text(kSecurity, "keyfilebl", ""));
    if (Has(kSecurity, "keyfile")) security.keyfile = module_.GetImageAbsFile(Text(kSecurity, "keyfile", ""));
  }
  security.privkeyfilebl = module_.GetImageAbsFile(Text(kSecurity, "privkeyfilebl", ""));
  security.pubkeyfilebl = module_.GetImageAbsFile(Text(kSecurity, "pubkeyfilebl", ""));
  security.privkeyfile = module_.GetImageAbsFile(Text(kSecurity, "privkeyfile", ""));
  security.pubkeyfile = module_.GetImageAbsFile(Text(kSecurity, "pubkeyfile", ""));
}

// Shared by the bootloader and system sections. kind appears only in the warning text. The skip
// flag is read without a presence check, while burnaddr is 0 when its key is missing.
void SectionReader::ReadImage(const std::string& section, const char* kind, std::optional<std::string>& head,
                              std::optional<std::string>& body, std::optional<int64_t>& skip,
                              std::optional<int64_t>& burnaddr, const std::string& path_key,
                              const std::string& skip_key) {
  if (doc_.HasSection(kSecurity)) {
    head = module_.GetImageAbsFile(Text(section, "headpath", ""));
  } else {
    if (Has(section, "headpath")) {
      log_.logWarn(Format("secure is not configured, %s headpath %s will be ignored ", kind,
                          Text(section, "headpath", "").c_str()));
    }
    head = "";
  }
  body = module_.GetImageAbsFile(Text(section, path_key, ""));
  skip = Bool(section, skip_key, 0);
  burnaddr = Has(section, "burnaddr") ? Hex(section, "burnaddr", 0) : 0;
}

void SectionReader::ReadImages() {
  TAgimg& agent = records_.agimg;
  std::string ag;
  if (Has("agentboot", "agpath")) {
    const std::string path = Text("agentboot", "agpath", "");
    // With tool_basedir set to 1, agpath is resolved by GetDefaultAbsFile; with any other value or
    // no key, it is resolved by GetImageAbsFile.
    const bool tool_folder = Has("agentboot", "tool_basedir") && Bool("agentboot", "tool_basedir", 0) == 1;
    ag = tool_folder ? module_.GetDefaultAbsFile(path) : module_.GetImageAbsFile(path);
  }
  // If there is no agpath key, or its resolution gives empty text, ag falls back to agentboot.bin
  // through GetDefaultAbsFile.
  agent.ag = ag.empty() ? module_.GetDefaultAbsFile("agentboot.bin") : ag;
  agent.agskip = BoolOr("agentboot", "agloadskip", 0, 0);

  TBlimg& bootloader = records_.blimg;
  ReadImage("bootloader", "bootloader", bootloader.blhead,
            bootloader.bl, bootloader.blskip, bootloader.burnaddr, "blpath", "blloadskip");
  TSysimg& system = records_.sysimg;
  ReadImage("system", "system ", system.syshead, system.sys,
            system.sysskip, system.burnaddr, "syspath", "sysloadskip");

  TCPSysimg& cp_system = records_.cp_sysimg;
  if (doc_.HasSection("cp_system")) {
    cp_system.cp_sys = module_.GetImageAbsFile(Text("cp_system", "cp_syspath", ""));
    cp_system.cp_sysskip = Bool("cp_system", "cp_sysloadskip", 0);
    cp_system.burnaddr = Has("cp_system", "burnaddr") ? Hex("cp_system", "burnaddr", 0) : 0;
  } else {
    cp_system.cp_sys = "";
    cp_system.cp_sysskip = 1;
    cp_system.burnaddr = 0;
  }
}

// detect is read first because reset's default depends on it: 2 when detect is non-zero, 0
// otherwise. The tips are taken only with detect on.
void SectionReader::ReadControl() {
  TControl& control = records_.control;
  control.detect = IntOr(kControl, "detect", 0, 0);
  control.detect_support_tips = "";
  if (control.detect != 0 && Has(kControl, "detect_support_tips")) {
    control.detect_support_tips = Text(kControl, "detect_support_tips", "");
  }
  control.dtr_logic = TextOr(kControl, "dtr_logic", "", "");
  control.rts_logic = TextOr(kControl, "rts_logic", "", "");
  control.reset = IntOr(kControl, "reset", 0, control.detect != 0 ? 2 : 0);
  control.premptest = IntOr(kControl, "premptest", 0, -1);
  control.prmptime = -1;
  // A present prmptime is raised to at least 10, so 3 becomes 10 and 25 stays 25; an absent one is
  // -1.
  if (Has(kControl, "prmptime")) control.prmptime = std::max<int64_t>(Int(kControl, "prmptime", 0), 10);
  control.trace = TextOr(kControl, "trace", "0", "0");
  // Not reduced: a negative mask keeps its two's complement bits.
  const auto trc_ser = ParseHexText(TextOr(kControl, "trc_ser", "0", "0"));
  // Text that does not parse as hexadecimal gives 0.
  control.trc_ser_int = trc_ser ? static_cast<int64_t>(trc_ser->Wrapped(64)) : 0;
  control.genhead = IntOr(kControl, "genhead", 0, 0);
  control.externreset = TextOr(kControl, "externreset", "", "");
}

// atreset takes precedence over atreset_cust when both are present. An accepted command is sent
// twice with CRLF: "at+qmrst=delay,200" becomes that text, then \r\n, then the text again, then
// \r\n. Matching is case-sensitive, so "AT+QMRST=DELAY,200" is rejected, and so is any command
// with "at" twice.
void SectionReader::ReadAtReset() {
  TControl& control = records_.control;
  const auto doubled = [](const std::string& command) { return command + "\r\n" + command + "\r\n"; };
  if (Has(kControl, "atreset")) {
    const std::string command = Text(kControl, "atreset", "");
    if (CountOccurrences(command, "at") == 1 && CountOccurrences(command, "qmrst") == 1 &&
        CountOccurrences(command, "delay") == 1) {
      control.atreset = doubled(command);
    } else {
      log_.logError(
          Format("invalid config, atreset:%s , should config like at+qmrst=delay,200", command.c_str()));
      control.atreset = "";
    }
  } else if (Has(kControl, "atreset_cust")) {
    control.atreset = "";
    const std::string command = Text(kControl, "atreset_cust", "");
    log_.log(Format("config atreset_cust :%s ", command.c_str()));
    if (CountOccurrences(command, "at") == 1) {
      control.atreset = doubled(command);
    } else {
      log_.logError(Format("invalid config, atreset:%s , should config atrest_cust like at+qmrst=delay,200",
                           command.c_str()));
    }
  } else {
    control.atreset = "";
  }
}

// The low check runs first. A value above high becomes high_replacement, not high:
// prempt_detect_time 3 becomes 6, but 90 also becomes 6. For max_preamble_cnt, 4 becomes 8 and 20
// becomes 16.
int64_t SectionReader::Clamped(const std::string& key, int64_t absent, int64_t low, int64_t high,
                               int64_t high_replacement) {
  if (!Has(kControl, key)) return absent;
  int64_t value = Int(kControl, key, 0);
  if (value < low) {
    log_.logError(Format("%s too small %lld, set to %lld", key.c_str(), static_cast<long long>(value),
                         static_cast<long long>(low)));
    value = low;
  }
  if (value > high) {
    log_.logError(Format("%s too large %lld, set to %lld", key.c_str(), static_cast<long long>(value),
                         static_cast<long long>(high_replacement)));
    value = high_replacement;
  }
  return value;
}

void SectionReader::ReadRomVersion() {
  TControl& control = records_.control;
  // Reset first, so a load without the key leaves the check off rather than keeping the old
  // version.
  control.rom_version_int = 0;
  if (!Has(kControl, "rom_version")) return;
  const std::string text = Text(kControl, "rom_version", "");
  const auto version = ParseHexText(text);
  // For example, "1A2B" gives 0x1A2B, "-0" gives 0, while "-5" and any value wider than 64 bits
  // are rejected.
  if (version && version->fits64 && (!version->negative || version->low64 == 0)) {
    control.rom_version_int = version->low64;
    return;
  }
  // 0 switches the ROM version check off; say so rather than do it silently.
  log_.logError(Format("invalid config, rom_version:%s , not a hexadecimal number of at most 64 bits, "
                       "rom version check off",
                       text.c_str()));
}

void SectionReader::ReadControlAndTest() {
  TControl& control = records_.control;
  ReadAtReset();
  control.atbaud = IntOr(kControl, "atbaud", 9600, 9600);
  control.detcnt = IntOr(kControl, "detcnt", 3, 3);
  // The [test] section's one key is stored in the control record.
  control.test_protocol = TextOr("test", "test_protocol", "", "");
  control.max_preamble_cnt = Clamped("max_preamble_cnt", 16, 8, 16, 16);
  control.msg_waittime = Clamped("msg_waittime", 5, 2, 5, 5);
  control.lpc_recover_en = IntOr(kControl, "lpc_recover_en", 0, 0);
  control.prempt_detect_time = Clamped("prempt_detect_time", 6, 6, 60, 6);
  control.pullup_qspi = BoolOr(kControl, "pullup_qspi", 0, 0);
  control.remap_dld_addr = IntOr(kControl, "remap_dld_addr", 0, 0);
  control.dribble_dld_en = IntOr(kControl, "dribble_dld_en", 0, 0);
  ReadRomVersion();
}

// Keys filter_explicitcom0 up to tarvel::MaxFilterExplicitCom minus one are visited in order. Gaps
// and empty values are skipped, so a list position need not match its key number.
void SectionReader::ReadPortFilter() {
  Tconfig& config = records_.config;
  config.filter_embedusb = BoolOr(kConfig, "filter_embedusb", 0, 0);
  config.filter_externcom = BoolOr(kConfig, "filter_externcom", 0, 0);
  config.filter_explicitcom_list = {};
  for (int n = 0; n < tarvel::MaxFilterExplicitCom; ++n) {
    const std::string key = Format("filter_explicitcom%d", n);
    if (!Has(kConfig, key)) continue;
    const std::string text = Text(kConfig, key, "");
    if (text.empty()) continue;
    config.filter_explicitcom_list.push_back(text);
    log_.logDebug(Format("filter_explicitcom %s", text.c_str()));
  }
}

// Sections flexfile0 up to tarvel::gMaxDldFileNum minus one are tried, and one without filepath is
// skipped. storage_type and burnaddr are set only when present, otherwise keeping TFleximg's
// defaults, and the section name becomes the image name.
void SectionReader::ReadFlexFiles() {
  records_.flexflist = {};
  for (int n = 0; n < tarvel::gMaxDldFileNum; ++n) {
    const std::string section = Format("flexfile%d", n);
    if (!Has(section, "filepath")) continue;
    TFleximg image;
    image.flexname = section;
    image.filepath = module_.GetImageAbsFile(Text(section, "filepath", ""));
    if (Has(section, "storage_type")) image.opt_storage_type_str = Text(section, "storage_type", "");
    if (Has(section, "burnaddr")) image.burnaddr = Hex(section, "burnaddr", 0);
    if (image.valid() == 1) {
      log_.logDebug(Format("flexflist.append(%s)", image.flexname.c_str()));
      records_.flexflist.push_back(std::move(image));
    } else {
      // filepath was assigned above, so it holds a value here; the invalid image is logged and
      // left out of the list.
      log_.logError(Format("invalid config, filepath:%s, burnaddr 0x%llx", image.filepath->c_str(),
                           static_cast<unsigned long long>(image.burnaddr)));
    }
  }
}

}  // namespace flash::config
