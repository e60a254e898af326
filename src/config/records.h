#pragma once
// The configuration module's per-section records. One instance of each lives as long as the
// module state; every load writes their fields in place, so a field that a load does not
// write keeps the previous load's value.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/args.h"

namespace flash::config {

struct Tconfig {
  int64_t baud = 0;
  int64_t agbaud = 0;
  int64_t filter_embedusb = 0;
  int64_t filter_externcom = 0;
  TextList filter_explicitcom_list;
};

struct PackageInfo {
  int64_t pkgflag = 0;
  std::string pkg_extract_exe;
  std::string arg_extract_opt = "-E";
  std::string arg_pkg_path_opt = "-input";
  std::string arg_pkg_path_val;
  std::string arg_info_path_opt = "-info";
  std::string arg_info_path_val = "imagedata.json";
  TextList pkg_extract_para_list;
  std::string arg_extract_dir_opt;
  std::string arg_extract_dir_val;
  std::string pkg_extract_para;  // written only by the package pre-read

  int valid_exe() const;
  int valid_pkg() const;
};

struct TSecurity {
  int64_t ghash = 0;
  int64_t gpppkg = 0;
  // An unreadable value counts as "not 1", like the empty text it stands for.
  int64_t use_key_union = 0;
  std::optional<std::string> keyfile;    // none until a load with use_key_union 1 reads it
  std::optional<std::string> keyfilebl;
  std::string privkeyfile;
  std::string pubkeyfile;
  std::string privkeyfilebl;
  std::string pubkeyfilebl;
  // An unreadable value is kept as "0": no curve has that name and it lists as 0.
  std::string curve_type = "curve_256";
};

struct TAgimg {
  std::string ag;
  int64_t agskip = 0;
};

struct TBlimg {
  std::string blhead;
  std::string bl;
  int64_t blskip = 0;
  int64_t burnaddr = 0;
};

struct TSysimg {
  std::string syshead;
  std::string sys;
  int64_t sysskip = 0;
  int64_t burnaddr = 0;
};

struct TCPSysimg {
  std::string cp_sys;
  int64_t cp_sysskip = 0;
  int64_t burnaddr = 0;
};

struct StorageCfg {
  std::string opt_storage_list;
  TextList ap_flash_spec_images;
  TextList cp_flash_spec_images;
  std::string format_path;
  int64_t ap_flash_size = 0x400000;
  int64_t cp_flash_size = 0x100000;
};

struct TControl {
  int64_t reset = 0;
  std::string dtr_logic;
  std::string rts_logic;
  std::string trace;
  int64_t genhead = 0;
  int64_t max_preamble_cnt = 16;
  int64_t msg_waittime = 5;
  int64_t lpc_recover_en = 0;
  int64_t detect = 0;
  int64_t prempt_detect_time = 6;
  int64_t pullup_qspi = 0;
  int64_t remap_dld_addr = 0;
  int64_t dribble_dld_en = 0;
  uint64_t rom_version_int = 0;
  std::string detect_support_tips;
  int64_t premptest = -1;
  int64_t prmptime = -1;
  int64_t trc_ser_int = 0;
  std::string externreset;
  std::string atreset;
  int64_t atbaud = 9600;
  int64_t detcnt = 3;
  std::string test_protocol;
};

struct TPreLoadPara {
  int64_t ap_flash_size = 0x400000;
  int64_t cp_flash_size = 0x100000;
};

// Everything one load writes, kept together so a load can work on a copy and commit it
// whole.
struct ConfigRecords {
  Tconfig config;
  StorageCfg storage_cfg;
  PackageInfo package_info;
  TSecurity security;
  TAgimg agimg;
  TBlimg blimg;
  TSysimg sysimg;
  TCPSysimg cp_sysimg;
  TControl control;
  FlexList flexflist;
  LineConfig lineconfig;
};

}  // namespace flash::config
