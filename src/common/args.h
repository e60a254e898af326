#pragma once
// The shared parameter record `args` and the host's command record `cmdargs`.
//
// Each record is generated from ONE field table (the X-lists below): the struct, the field
// visitor used by the Python conversion, copying fields by name and the parameter listing.
// To add a field, add one line to the table: X(type, name, initial value, groups). An empty
// initial value value-initialises (0, "", empty list, absent). Use std::optional only where
// the system can tell an absent (or None) value from a set one.
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "common/flex_image.h"
#include "common/line_config.h"

namespace flash {

class SerialPort;

using TextList = std::vector<std::string>;
using FlexList = std::vector<TFleximg>;
using SerialPortRef = std::shared_ptr<SerialPort>;
// The host's port filter: the filter bit set and the explicit filter texts.
using FilterPara = std::pair<int64_t, TextList>;

// Which code writes a field; the bindings use it to decide what to hand back to a host.
enum FieldGroup : unsigned {
  kLoadedField = 1u << 0,  // written by a successful full load
  kRunField = 1u << 1,     // run-time or per-call field, written by the front end and the lines
  kCmdInField = 1u << 2,   // cmdargs: read from the host
  kCmdOutField = 1u << 3,  // cmdargs: written back to the host
};

struct FieldInfo {
  const char* name;
  unsigned groups;
};

// clang-format off
#define FLASH_ARGS_FIELDS(X)                                                          \
  /* the file to load; absent, None or "" selects the default configuration file */   \
  X(std::optional<std::string>, cfgfile, , kRunField)                                  \
  /* written by the full load, in the order it sets them */                           \
  X(std::optional<LineConfig>, lineconfig, , kLoadedField)                             \
  X(int64_t, baud, 115200, kLoadedField)                                               \
  X(int64_t, agbaud, , kLoadedField)                                                   \
  X(int64_t, filter_embedusb, , kLoadedField)                                          \
  X(int64_t, filter_externcom, , kLoadedField)                                         \
  X(TextList, filter_explicitcom_list, , kLoadedField)                                 \
  X(int64_t, pkgflag, , kLoadedField)                                                  \
  X(std::string, arg_pkg_path_val, , kLoadedField)                                     \
  X(std::string, arg_chk_info_path, , kLoadedField)                                    \
  X(std::string, pkg_extract_exe, , kLoadedField)                                      \
  X(TextList, pkg_extract_para_list, , kLoadedField)                                   \
  X(std::string, pkg_extract_dir, , kLoadedField)                                      \
  X(int64_t, ghash, , kLoadedField)                                                    \
  X(int64_t, gpppkg, , kLoadedField)                                                   \
  X(int64_t, use_key_union, , kLoadedField)                                            \
  X(std::optional<std::string>, keyfile, , kLoadedField)                               \
  X(std::optional<std::string>, keyfilebl, , kLoadedField)                             \
  X(std::string, privkeyfile, , kLoadedField)                                          \
  X(std::string, pubkeyfile, , kLoadedField)                                           \
  X(std::string, privkeyfilebl, , kLoadedField)                                        \
  X(std::string, pubkeyfilebl, , kLoadedField)                                         \
  X(std::string, curve_type, "curve_256", kLoadedField)                                \
  X(std::string, ag_biname, , kLoadedField)                                            \
  X(int64_t, agskip, , kLoadedField)                                                   \
  X(std::string, blhead_biname, , kLoadedField)                                        \
  X(std::string, bl_biname, , kLoadedField)                                            \
  X(int64_t, blskip, , kLoadedField)                                                   \
  X(std::string, syshead_biname, , kLoadedField)                                       \
  X(std::string, sys_biname, , kLoadedField)                                           \
  X(int64_t, sysskip, , kLoadedField)                                                  \
  X(std::string, opt_storage_list, , kLoadedField)                                     \
  X(TextList, ap_flash_spec_images, , kLoadedField)                                    \
  X(TextList, cp_flash_spec_images, , kLoadedField)                                    \
  X(int64_t, ap_flash_size, 0x400000, kLoadedField)                                    \
  X(int64_t, cp_flash_size, 0x100000, kLoadedField)                                    \
  X(std::string, format_path, , kLoadedField)                                          \
  X(std::string, cp_sys_biname, , kLoadedField)                                        \
  X(std::string, cp_syshead_biname, , kLoadedField)                                    \
  X(int64_t, cp_sysskip, , kLoadedField)                                               \
  X(int64_t, blburnaddr, , kLoadedField)                                               \
  X(int64_t, sysburnaddr, , kLoadedField)                                              \
  X(int64_t, cp_sysburnaddr, , kLoadedField)                                           \
  X(int64_t, reset, , kLoadedField | kRunField)                                        \
  X(std::string, dtr_logic, , kLoadedField)                                            \
  X(std::string, rts_logic, , kLoadedField)                                            \
  X(int64_t, detect, , kLoadedField)                                                   \
  X(std::string, detect_support_tips, , kLoadedField)                                  \
  X(int64_t, premptest, -1, kLoadedField)                                              \
  X(int64_t, prmptime, -1, kLoadedField)                                               \
  X(std::string, externreset, , kLoadedField)                                          \
  X(std::string, atreset, , kLoadedField)                                              \
  X(int64_t, atbaud, 9600, kLoadedField)                                               \
  X(int64_t, detcnt, 3, kLoadedField)                                                  \
  X(std::string, trace, "0", kLoadedField)                                             \
  X(int64_t, trc_ser_int, , kLoadedField)                                              \
  X(int64_t, genhead, , kLoadedField)                                                  \
  X(int64_t, max_preamble_cnt, 16, kLoadedField)                                       \
  X(int64_t, msg_waittime, 5, kLoadedField)                                            \
  X(int64_t, lpc_recover_en, , kLoadedField)                                           \
  X(int64_t, prempt_detect_time, 6, kLoadedField)                                      \
  X(int64_t, pullup_qspi, , kLoadedField)                                              \
  X(std::string, test_protocol, , kLoadedField)                                        \
  X(int64_t, remap_dld_addr, , kLoadedField)                                           \
  X(int64_t, dribble_dld_en, , kLoadedField)                                           \
  X(uint64_t, rom_version_int, , kLoadedField)                                         \
  X(std::string, burnonetype, , kLoadedField)                                          \
  X(int64_t, burnoneddr, , kLoadedField)                                               \
  X(FlexList, flexlist, , kLoadedField)                                                \
  /* written by the reader on success: SHA-256 of the file read */                    \
  X(std::optional<Bytes>, curdigest, , kLoadedField)                                   \
  /* run-time fields of one line command */                                            \
  X(SerialPortRef, ser, , kRunField)                                                   \
  X(std::string, port, , kRunField)                                                    \
  X(int64_t, LineId, , kRunField)                                                      \
  X(int64_t, imgid, , kRunField)                                                       \
  X(std::string, imgtype, , kRunField)                                                 \
  X(std::optional<int64_t>, burnaddr, , kRunField)                                     \
  X(std::string, headpath, , kRunField)                                                \
  X(std::string, bodypath, , kRunField)                                                \
  X(std::optional<int64_t>, rom_vcom_flag, , kRunField)                                \
  /* the port that rom_vcom_flag was found for */                                      \
  X(std::optional<std::string>, rom_vcom_port, , kRunField)                            \
  X(std::optional<int64_t>, reset_detect_mod_stay_opened, , kRunField)                 \
  /* per-call overlay and command fields copied from cmdargs */                       \
  X(std::optional<int64_t>, mului_async_load_en, , kRunField)                          \
  X(std::optional<std::string>, cli_port, , kRunField)                                 \
  X(std::optional<int64_t>, cli_flag, , kRunField)                                     \
  X(std::optional<int64_t>, skipconnect, , kRunField)                                  \
  X(std::optional<int64_t>, erasetype, , kRunField)                                    \
  X(std::optional<int64_t>, mului_norecovery, , kRunField)                             \
  X(int64_t, memaddr, , kRunField)                                                     \
  X(int64_t, memlen, , kRunField)                                                      \
  X(std::string, memrbf, , kRunField)                                                  \
  X(std::optional<int64_t>, flhstep64k, , kRunField)                                   \
  X(Bytes, wrdata, , kRunField)                                                        \
  X(std::optional<std::string>, memwrf, , kRunField)                                   \
  X(std::string, efuserbf, , kRunField)                                                \
  X(std::string, efusebin, , kRunField)                                                \
  X(std::string, gkeyfile, , kRunField)                                                \
  X(std::string, gprivkeyfile, , kRunField)                                            \
  X(std::string, gpubkeyfile, , kRunField)                                             \
  X(std::string, input, , kRunField)                                                   \
  X(std::string, output, , kRunField)                                                  \
  X(std::string, xsdfile, , kRunField)                                                 \
  X(std::string, xmlfile, , kRunField)                                                 \
  X(std::string, outfile, , kRunField)                                                 \
  X(std::string, operation, , kRunField)

// The host's command record: every field may be absent.
#define FLASH_CMDARGS_FIELDS(X)                                                       \
  X(std::optional<int64_t>, lineid, , kCmdInField | kCmdOutField)                      \
  X(std::optional<int64_t>, mului_async_load_en, , kCmdInField)                        \
  X(std::optional<int64_t>, reset, , kCmdInField)                                      \
  X(std::optional<std::string>, cli_port, , kCmdInField)                               \
  X(std::optional<int64_t>, cli_flag, , kCmdInField)                                   \
  X(std::optional<int64_t>, skipconnect, , kCmdInField)                                \
  X(std::optional<int64_t>, erasetype, , kCmdInField)                                  \
  X(std::optional<int64_t>, mului_norecovery, , kCmdInField)                           \
  X(std::optional<std::string>, opt_stor_str, , kCmdInField)                           \
  X(std::optional<std::string>, imgtype, , kCmdInField)                                \
  X(std::optional<std::string>, efuserbf, , kCmdInField)                               \
  X(std::optional<std::string>, efusebin, , kCmdInField)                               \
  X(std::optional<std::string>, privkeyfile, , kCmdInField)                            \
  X(std::optional<std::string>, pubkeyfile, , kCmdInField)                             \
  X(std::optional<std::string>, input, , kCmdInField)                                  \
  X(std::optional<std::string>, output, , kCmdInField)                                 \
  X(std::optional<std::string>, xsdfile, , kCmdInField)                                \
  X(std::optional<std::string>, xmlfile, , kCmdInField)                                \
  X(std::optional<std::string>, outfile, , kCmdInField)                                \
  X(std::optional<int64_t>, memaddr, , kCmdInField)                                    \
  X(std::optional<int64_t>, memlen, , kCmdInField)                                     \
  X(std::optional<std::string>, memrbf, , kCmdInField)                                 \
  X(std::optional<int64_t>, flhstep64k, , kCmdInField)                                 \
  X(std::optional<Bytes>, wrdata, , kCmdInField)                                       \
  X(std::optional<std::string>, memwrf, , kCmdInField)                                 \
  X(std::optional<std::string>, cfgfile, , kCmdInField)                                \
  X(std::optional<LineConfig>, lineconfig, , kCmdOutField)                             \
  X(std::optional<int64_t>, detect, , kCmdOutField)                                    \
  X(std::optional<FilterPara>, filter_para, , kCmdOutField)
// clang-format on

#define FLASH_RECORD_MEMBER(type, name, init, groups) type name = type(init);
#define FLASH_RECORD_VISIT(type, name, init, groups) fn(::flash::FieldInfo{#name, groups}, record.name);
#define FLASH_RECORD_VISIT_PAIR(type, name, init, groups) \
  fn(::flash::FieldInfo{#name, groups}, first.name, second.name);

struct Args {
  FLASH_ARGS_FIELDS(FLASH_RECORD_MEMBER)
};

struct CmdArgs {
  FLASH_CMDARGS_FIELDS(FLASH_RECORD_MEMBER)
};

template <class T>
concept ArgsRecord = std::same_as<std::remove_const_t<T>, Args>;
template <class T>
concept CmdArgsRecord = std::same_as<std::remove_const_t<T>, CmdArgs>;

// Calls fn(const FieldInfo&, field) for every field of the record, in table order.
template <ArgsRecord Record, class Fn>
void VisitFields(Record& record, Fn&& fn) {
  FLASH_ARGS_FIELDS(FLASH_RECORD_VISIT)
}

template <CmdArgsRecord Record, class Fn>
void VisitFields(Record& record, Fn&& fn) {
  FLASH_CMDARGS_FIELDS(FLASH_RECORD_VISIT)
}

// Calls fn(const FieldInfo&, first's field, second's field) for every field, in table order.
template <ArgsRecord First, ArgsRecord Second, class Fn>
void VisitFieldPairs(First& first, Second& second, Fn&& fn) {
  FLASH_ARGS_FIELDS(FLASH_RECORD_VISIT_PAIR)
}

// Field names in table order.
const std::vector<std::string_view>& ArgsFieldNames();
const std::vector<std::string_view>& CmdArgsFieldNames();

// Copies the field `name` from `from` into `to`; false when the record has no such field.
bool CopyArgsField(Args& to, const Args& from, std::string_view name);

// The record's serial port. A record without one (a copy of the loaded parameters, before a
// line command made its port) is the caller's mistake: AttributeError, as reading `args.ser`
// from such a record would be.
SerialPort& PortOf(const Args& args);

}  // namespace flash
