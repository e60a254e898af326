#pragma once
// The typed option reader: every configuration key is read through it. A value that cannot
// be looked up, expanded or converted costs one log line and gives the caller's default.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "config/ini_document.h"
#include "common/pelisk.h"

namespace flash::config {

// None, an integer, a floating-point number or a text.
using OptValue = std::variant<std::monostate, int64_t, double, std::string>;

// datatype "int" and "hex": the number modulo 2^32; "bool": 1 when the text reads as the
// integer 1, else 0; "float": a floating-point number; anything else: the text itself.
OptValue CfgGetOpt(const IniDocument& cfg, const std::string& section, const std::string& option,
                   const OptValue& default_value, std::string_view datatype, pelisk::Logger& log);

// The same reader with a typed default, for the loaders.
int64_t CfgGetInt(const IniDocument& cfg, const std::string& section, const std::string& option,
                  int64_t default_value, std::string_view datatype, pelisk::Logger& log);
std::string CfgGetText(const IniDocument& cfg, const std::string& section, const std::string& option,
                       const std::string& default_value, pelisk::Logger& log);

}  // namespace flash::config
