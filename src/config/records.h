/*
 * The field tables are X-macro lists expanded by FLASH_RECORD_TABLE into the structs below, so a
 * field is added by one table line. In every table, the kInitial fields have plain types with a
 * starting value, and the kNone and kByReader fields are std::optional. ConfigRecords gathers one
 * instance of each per-section record, plus the flex image list and the line table. The section
 * reader writes all of them.
 */
#pragma once
// The configuration module's per-section records. One instance of each lives as long as the
// module state; every load writes their fields in place, so a field that a load does not
// write keeps the previous load's value. Each record comes from one field table
// (common/record_table.h): type, name, initial value and how the field stands before the
// load that first writes it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/args.h"
#include "common/record_table.h"

namespace flash::config {

// clang-format off
#define FLASH_TCONFIG_FIELDS(X)                                                        \
  X(std::optional<int64_t>, baud, , kNone)                                              \
  X(std::optional<int64_t>, agbaud, , kNone)                                            \
  X(int64_t, filter_embedusb, , kInitial)                                               \
  X(int64_t, filter_externcom, , kInitial)                                              \
  X(TextList, filter_explicitcom_list, , kInitial)

// These starting option texts stand only until a load that finds [package_info]. That load
// rewrites each option, and it empties the info and extract-dir pairs when the package file does
// not exist. Note that arg_extract_dir_opt starts empty, while a load with an existing package
// gives "-dir".
#define FLASH_PACKAGEINFO_FIELDS(X)                                                    \
  X(int64_t, pkgflag, , kInitial)                                                       \
  X(std::string, pkg_extract_exe, , kInitial)                                           \
  X(std::string, arg_extract_opt, "-E", kInitial)                                       \
  X(std::string, arg_pkg_path_opt, "-input", kInitial)                                  \
  X(std::string, arg_pkg_path_val, , kInitial)                                          \
  X(std::string, arg_info_path_opt, "-info", kInitial)                                  \
  X(std::string, arg_info_path_val, "imagedata.json", kInitial)                         \
  X(TextList, pkg_extract_para_list, , kInitial)                                        \
  X(std::string, arg_extract_dir_opt, , kInitial)                                       \
  X(std::string, arg_extract_dir_val, , kInitial)                                       \
  /* added by the package pre-read */                                                  \
  X(std::optional<std::string>, pkg_extract_para, , kByReader)

// use_key_union: an unreadable value counts as "not 1", like the empty text it stands for.
// curve_type: an unreadable value is kept as "0", which names no curve.
#define FLASH_TSECURITY_FIELDS(X)                                                      \
  X(std::optional<int64_t>, ghash, , kNone)                                             \
  X(std::optional<int64_t>, gpppkg, , kNone)                                            \
  X(int64_t, use_key_union, , kInitial)                                                 \
  X(std::optional<std::string>, keyfile, , kNone)                                       \
  X(std::optional<std::string>, keyfilebl, , kNone)                                     \
  X(std::optional<std::string>, privkeyfile, , kNone)                                   \
  X(std::optional<std::string>, pubkeyfile, , kNone)                                    \
  X(std::optional<std::string>, privkeyfilebl, , kNone)                                 \
  X(std::optional<std::string>, pubkeyfilebl, , kNone)                                  \
  X(std::string, curve_type, "curve_256", kInitial)

// ReadImages writes both fields on every load, and ag falls back to agentboot.bin, so neither
// keeps an earlier load's value.
#define FLASH_TAGIMG_FIELDS(X)                                                         \
  X(std::optional<std::string>, ag, , kNone)                                            \
  X(std::optional<int64_t>, agskip, , kNone)

// Filled by the shared ReadImage. The head path is taken only when a [security] section exists and
// is "" otherwise, and burnaddr is 0 when the section has no burnaddr key.
#define FLASH_TBLIMG_FIELDS(X)                                                         \
  X(std::optional<std::string>, blhead, , kNone)                                        \
  X(std::optional<std::string>, bl, , kNone)                                            \
  X(std::optional<int64_t>, blskip, , kNone)                                            \
  X(std::optional<int64_t>, burnaddr, , kByReader)

// Same layout and reader as the bootloader record, with the sys keys.
#define FLASH_TSYSIMG_FIELDS(X)                                                        \
  X(std::optional<std::string>, syshead, , kNone)                                       \
  X(std::optional<std::string>, sys, , kNone)                                           \
  X(std::optional<int64_t>, sysskip, , kNone)                                           \
  X(std::optional<int64_t>, burnaddr, , kByReader)

// cp_syshead: no key writes it; the full load hands out "" in its place.
#define FLASH_TCPSYSIMG_FIELDS(X)                                                      \
  X(std::optional<std::string>, cp_syshead, , kNone)                                    \
  X(std::optional<std::string>, cp_sys, , kNone)                                        \
  X(std::optional<int64_t>, cp_sysskip, , kNone)                                        \
  X(std::optional<int64_t>, burnaddr, , kByReader)

// The two flash sizes are rewritten only when their keys are present, so a load without them keeps
// the previous sizes. Both image lists are emptied on every load, even without the section.
// opt_storage_list and format_path keep their old values when [storage_cfg] is absent.
#define FLASH_STORAGECFG_FIELDS(X)                                                     \
  X(std::string, opt_storage_list, , kInitial)                                          \
  X(TextList, ap_flash_spec_images, , kInitial)                                         \
  X(TextList, cp_flash_spec_images, , kInitial)                                         \
  X(std::string, format_path, , kInitial)                                               \
  X(int64_t, ap_flash_size, 0x400000, kInitial)                                         \
  X(int64_t, cp_flash_size, 0x100000, kInitial)

// Also holds the one key of [test], test_protocol.
#define FLASH_TCONTROL_FIELDS(X)                                                       \
  X(int64_t, reset, , kInitial)                                                         \
  X(std::string, dtr_logic, , kInitial)                                                 \
  X(std::string, rts_logic, , kInitial)                                                 \
  X(std::optional<std::string>, trace, , kNone)                                         \
  X(int64_t, genhead, , kInitial)                                                       \
  X(int64_t, max_preamble_cnt, 16, kInitial)                                            \
  X(int64_t, msg_waittime, 5, kInitial)                                                 \
  X(int64_t, lpc_recover_en, , kInitial)                                                \
  X(int64_t, detect, , kInitial)                                                        \
  X(int64_t, prempt_detect_time, 6, kInitial)                                           \
  X(int64_t, pullup_qspi, , kInitial)                                                   \
  X(int64_t, remap_dld_addr, , kInitial)                                                \
  X(int64_t, dribble_dld_en, , kInitial)                                                \
  X(uint64_t, rom_version_int, , kInitial)                                              \
  X(std::optional<std::string>, detect_support_tips, , kByReader)                       \
  X(std::optional<int64_t>, premptest, , kByReader)                                     \
  X(std::optional<int64_t>, prmptime, , kByReader)                                      \
  X(std::optional<int64_t>, trc_ser_int, , kByReader)                                   \
  X(std::optional<std::string>, externreset, , kByReader)                               \
  X(std::optional<std::string>, atreset, , kByReader)                                   \
  X(std::optional<int64_t>, atbaud, , kByReader)                                        \
  X(std::optional<int64_t>, detcnt, , kByReader)                                        \
  X(std::optional<std::string>, test_protocol, , kByReader)

// Same two sizes and starting values as StorageCfg, so a pre-load without the keys reports the
// same figures as a fresh module.
#define FLASH_TPRELOADPARA_FIELDS(X)                                                   \
  X(int64_t, ap_flash_size, 0x400000, kInitial)                                         \
  X(int64_t, cp_flash_size, 0x100000, kInitial)
// clang-format on

struct Tconfig {
  // ReadBaudRates writes baud and agbaud, which are 115200 and 0 when absent; ReadPortFilter
  // writes the three filter fields.
  FLASH_RECORD_TABLE(Tconfig, FLASH_TCONFIG_FIELDS)
};

struct PackageInfo {
  FLASH_RECORD_TABLE(PackageInfo, FLASH_PACKAGEINFO_FIELDS)

  int valid_exe() const;
  // ReadPackageKeys calls this before it derives the info and extract-dir paths, so pkgflag and
  // arg_pkg_path_val must already hold this load's values.
  int valid_pkg() const;
};

// Without a [security] section, the reader resets ghash, gpppkg and the six key paths, but
// curve_type and use_key_union keep their previous values.
struct TSecurity {
  FLASH_RECORD_TABLE(TSecurity, FLASH_TSECURITY_FIELDS)
};

struct TAgimg {
  FLASH_RECORD_TABLE(TAgimg, FLASH_TAGIMG_FIELDS)
};

struct TBlimg {
  FLASH_RECORD_TABLE(TBlimg, FLASH_TBLIMG_FIELDS)
};

struct TSysimg {
  FLASH_RECORD_TABLE(TSysimg, FLASH_TSYSIMG_FIELDS)
};

// Without a [cp_system] section, a load sets cp_sys to "", cp_sysskip to 1 and burnaddr to 0.
struct TCPSysimg {
  FLASH_RECORD_TABLE(TCPSysimg, FLASH_TCPSYSIMG_FIELDS)
};

struct StorageCfg {
  FLASH_RECORD_TABLE(StorageCfg, FLASH_STORAGECFG_FIELDS)
};

// ReadControl, ReadAtReset, ReadControlAndTest and ReadRomVersion write these fields;
// max_preamble_cnt, msg_waittime and prempt_detect_time are clamped to a range on reading.
struct TControl {
  FLASH_RECORD_TABLE(TControl, FLASH_TCONTROL_FIELDS)
};

// Made afresh by every pre-load of the flash sizes; no module record.
struct TPreLoadPara {
  // Not part of ConfigRecords, so filling it never touches a loaded configuration.
  FLASH_RECORD_TABLE(TPreLoadPara, FLASH_TPRELOADPARA_FIELDS)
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
  // Emptied and refilled on every load; it holds only the flex images that pass their validity
  // check.
  FlexList flexflist;
  // Replaced whole, and only when the line keys hold no duplicate port.
  LineConfig lineconfig;
};

}  // namespace flash::config
