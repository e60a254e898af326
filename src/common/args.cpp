/*
 * Gives name lists and copying by field name for the parameter records, all derived from the field
 * tables of args.h. The name lists are built once by visiting a default-constructed record.
 * CopyArgsField expands the table into one name comparison per field. PortOf turns a record
 * without a serial port into AttributeError.
 */
#include "common/args.h"

#include "common/attribute_error.h"

namespace flash {

namespace {

template <class Record>
std::vector<std::string_view> NamesOf() {
  std::vector<std::string_view> names;
  Record record;
  VisitFields(record, [&](const FieldInfo& info, auto&) { names.emplace_back(info.name); });
  return names;
}

}  // namespace

const std::vector<std::string_view>& ArgsFieldNames() {
  // The list is built on first use and never destroyed, so the reference stays valid even during
  // static destruction.
  static const auto& names = *new std::vector<std::string_view>(NamesOf<Args>());
  return names;
}

const std::vector<std::string_view>& CmdArgsFieldNames() {
  static const auto& names = *new std::vector<std::string_view>(NamesOf<CmdArgs>());
  return names;
}

bool CopyArgsField(Args& to, const Args& from, std::string_view name) {
// Each field expands to one comparison; the first match copies that field and returns, and an
// unknown name falls through to false.
#define FLASH_COPY_FIELD(type, field, init, groups) \
  if (name == #field) {                             \
    to.field = from.field;                          \
    return true;                                    \
  }
  FLASH_ARGS_FIELDS(FLASH_COPY_FIELD)
#undef FLASH_COPY_FIELD
  return false;
}

SerialPort& PortOf(const Args& args) {
  if (!args.ser) throw AttributeError("the parameter record has no attribute 'ser' (no serial port)");
  return *args.ser;
}

}  // namespace flash
