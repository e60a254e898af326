// The parameter listing: the loaded record on the debug log, most values only when they
// differ from their usual value.
#include "common/format.h"
#include "config/config_module.h"

namespace flash::config {

namespace {

// An absent text prints as None, as the host language shows a missing value; a present but empty
// text prints as nothing.
std::string Shown(const std::optional<std::string>& text) { return text ? *text : "None"; }

// The list as the host language prints it: ['a', 'b\\c'].
std::string Shown(const TextList& list) {
  // Only backslashes are doubled; every other character, quotes included, is copied unchanged, and
  // an empty list gives "[]".
  std::string text = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) text += ", ";
    text += '\'';
    for (char c : list[i]) text += c == '\\' ? std::string("\\\\") : std::string(1, c);
    text += '\'';
  }
  return text + "]";
}

// Widens to long long so that every %lld below gets the type it expects, whatever int64_t is on
// the platform.
long long Number(int64_t value) { return static_cast<long long>(value); }

}  // namespace

// Most lines print only when a value differs from the initial value in the records' field tables:
// 0, empty, 16 for max_preamble_cnt, 5 for msg_waittime, 6 for prempt_detect_time, curve_256 for
// curve_type. The ports, baud rates, skips, ghash and the image names always print.
void ConfigModule::DumpArgsPara(const Args& args) {
  pelisk::Logger& log = Log();
  const auto line = [&](const std::string& text) { log.logDebug(text); };
  // The line table may be unset; its ports are listed only when it is there, one line per entry
  // with its index.
  if (args.lineconfig) {
    for (size_t i = 0; i < args.lineconfig->tLineList.size(); ++i) {
      line(Format("args->linelist[%zu]: com:%s", i, args.lineconfig->tLineList[i].port.c_str()));
    }
  }
  line(Format("args->baud:  \t\t%lld", Number(args.baud)));
  line(Format("args->agbaud: \t\t%lld", Number(args.agbaud)));
  if (args.filter_embedusb != 0) line(Format("args->filter_embedusb: \t\t%lld", Number(args.filter_embedusb)));
  if (args.filter_externcom != 0) line(Format("args->filter_externcom: \t\t%lld", Number(args.filter_externcom)));
  if (!args.filter_explicitcom_list.empty()) {
    line(Format("args->filter_explicitcom: \t\t%s", Shown(args.filter_explicitcom_list).c_str()));
  }
  line(Format("args->agskip: \t%lld, ->blskip: \t%lld, ->sysskip:\t%lld,->cp_sysskip:\t%lld", Number(args.agskip),
              Number(args.blskip), Number(args.sysskip), Number(args.cp_sysskip)));
  line(Format("args->ghash: \t\t%lld", Number(args.ghash)));
  // The reset value alone is shown in hexadecimal, so 2 prints as 2 but 26 prints as 1a.
  if (args.reset != 0) line(Format("args->reset:\t\t%llx", Number(args.reset)));
  if (!args.dtr_logic.empty()) line(Format("args->dtr_logic:\t\t%s", args.dtr_logic.c_str()));
  if (!args.rts_logic.empty()) line(Format("args->rts_logic:\t\t%s", args.rts_logic.c_str()));
  if (!args.externreset.empty()) line(Format("args->externreset:\t\t%s", args.externreset.c_str()));
  if (args.detect != 0) line(Format("args->detect:\t\t%lld", Number(args.detect)));
  if (args.dribble_dld_en != 0) line(Format("args->dribble_dld_en:\t\t%lld", Number(args.dribble_dld_en)));
  if (args.rom_version_int != 0) {
    line(Format("args->rom_version_int:\t\t%llx", static_cast<unsigned long long>(args.rom_version_int)));
  }
  if (args.genhead != 0) line(Format("args->genhead:\t\t%lld", Number(args.genhead)));
  if (args.max_preamble_cnt != 16) line(Format("args->max_preamble_cnt:\t%lld", Number(args.max_preamble_cnt)));
  if (args.remap_dld_addr != 0) line(Format("args->remap_dld_addr:\t%lld", Number(args.remap_dld_addr)));
  if (args.msg_waittime != 5) line(Format("args->msg_waittime:\t%lld", Number(args.msg_waittime)));
  if (args.prempt_detect_time != 6) {
    line(Format("args->prempt_detect_time:\t%lld", Number(args.prempt_detect_time)));
  }
  // With the key union on, only the two union key files show, and an absent one prints as None.
  // Otherwise the four separate key files print together, and only when at least one of them is
  // non-empty.
  if (args.use_key_union == 1) {
    line(Format("args->keyfilebl:\t%s", Shown(args.keyfilebl).c_str()));
    line(Format("args->keyfile:   \t%s", Shown(args.keyfile).c_str()));
  } else if (!args.pubkeyfilebl.empty() || !args.privkeyfilebl.empty() || !args.pubkeyfile.empty() ||
             !args.privkeyfile.empty()) {
    line(Format("args->pubkeyfilebl:\t%s", args.pubkeyfilebl.c_str()));
    line(Format("args->privkeyfilebl:\t%s", args.privkeyfilebl.c_str()));
    line(Format("args->pubkeyfile:   \t%s", args.pubkeyfile.c_str()));
    line(Format("args->privkeyfile:   \t%s", args.privkeyfile.c_str()));
  }
  if (args.curve_type != "curve_256") line(Format("args->curve_type:   \t%s", args.curve_type.c_str()));
  line(Format("args->ag_biname: \t%s", args.ag_biname.c_str()));
  // The switch comes from the module's own package record, not from args, so the extractor lines
  // follow the last committed load.
  if (records_.package_info.pkgflag == 1) {
    line(Format("args->pkg_extract_exe:\t%s", args.pkg_extract_exe.c_str()));
    line(Format("args->pkg_extract_para:\t%s", Shown(args.pkg_extract_para_list).c_str()));
  }
  if (!args.blhead_biname.empty()) line(Format("args->blhead_biname:\t%s", args.blhead_biname.c_str()));
  line(Format("args->bl_biname:\t%s", args.bl_biname.c_str()));
  if (!args.syshead_biname.empty()) line(Format("args->syshead_biname:\t%s", args.syshead_biname.c_str()));
  line(Format("args->sys_biname:\t%s", args.sys_biname.c_str()));
  line(Format("args->cp_sys_biname:\t%s", args.cp_sys_biname.c_str()));
  if (!args.opt_storage_list.empty()) line(Format("args->opt_storage_list:\t%s", args.opt_storage_list.c_str()));
  for (size_t i = 0; i < args.ap_flash_spec_images.size(); ++i) {
    line(Format("args->ap_flash_spec_images[%zu]:\t%s", i, args.ap_flash_spec_images[i].c_str()));
  }
  for (size_t i = 0; i < args.cp_flash_spec_images.size(); ++i) {
    line(Format("args->cp_flash_spec_images[%zu]:\t%s", i, args.cp_flash_spec_images[i].c_str()));
  }
  if (!args.format_path.empty()) line(Format("args->format_path:\t%s", args.format_path.c_str()));
  // Each flex image takes one line: an absent filepath prints as None, and the burn address is in
  // hexadecimal with a 0x prefix.
  for (const TFleximg& image : args.flexlist) {
    line(Format("flexname:%s, filepath:%s, burnaddr:0x%llx", image.flexname.c_str(), Shown(image.filepath).c_str(),
                static_cast<unsigned long long>(image.burnaddr)));
  }
}

}  // namespace flash::config
