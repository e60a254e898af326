/*
 * Reads one option through IniDocument::Get, converts the text by datatype in Convert, and returns
 * the caller's default with a log line if either the lookup or the conversion fails. The typed
 * wrappers take the alternative they expect with std::get, so the datatype they pass has to
 * produce that alternative.
 */
#include "config/option_reader.h"

#include <optional>

#include "common/format.h"
#include "config/number_text.h"

namespace flash::config {

namespace {

std::optional<OptValue> Convert(const std::string& text, std::string_view datatype) {
  if (datatype == "int" || datatype == "hex") {
    const auto number = datatype == "int" ? ParseDecimalText(text) : ParseHexText(text);
    if (!number) return std::nullopt;
    // Traced: "-1" gives 4294967295, and "0x1_0000_0001" read as hex keeps only the low 32 bits,
    // giving 1.
    return OptValue(static_cast<int64_t>(number->Wrapped(32)));
  }
  if (datatype == "bool") {
    const auto number = ParseDecimalText(text);
    if (!number) return std::nullopt;
    // Any integer text whose value is exactly one is true: "1", "+1" and "01" all give 1, and "2"
    // or "0" give 0. A word such as "true" does not parse, so the default is used.
    const bool one = !number->negative && number->fits64 && number->low64 == 1;
    return OptValue(int64_t{one ? 1 : 0});
  }
  if (datatype == "float") {
    const auto number = ParseFloatText(text);
    if (!number) return std::nullopt;
    return OptValue(*number);
  }
  return OptValue(text);
}

}  // namespace

OptValue CfgGetOpt(const IniDocument& cfg, const std::string& section, const std::string& option,
                   const OptValue& default_value, std::string_view datatype, pelisk::Logger& log) {
  std::optional<OptValue> value;
  try {
    value = Convert(cfg.Get(section, option), datatype);
  } catch (const IniValueError&) {
  }
  if (value) return *value;
  log.log(Format("CfgGetOpt except:section[%s] and option[%s]", section.c_str(), option.c_str()));
  return default_value;
}

int64_t CfgGetInt(const IniDocument& cfg, const std::string& section, const std::string& option,
                  int64_t default_value, std::string_view datatype, pelisk::Logger& log) {
  const OptValue value = CfgGetOpt(cfg, section, option, default_value, datatype, log);
  return std::get<int64_t>(value);
}

std::string CfgGetText(const IniDocument& cfg, const std::string& section, const std::string& option,
                       const std::string& default_value, pelisk::Logger& log) {
  return std::get<std::string>(CfgGetOpt(cfg, section, option, default_value, "str", log));
}

}  // namespace flash::config
