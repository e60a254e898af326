// The configuration document reader on any bytes: it either refuses the whole document or
// gives a document whose every listed option is present and reads or refuses on its own.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>

#include "config/ini_document.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  flash::fuzz::QuietAndInstant();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using flash::config::IniDocument;
  std::optional<IniDocument> document;
  try {
    document = IniDocument::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const flash::config::IniReadError&) {
    return 0;
  }
  const auto sections = document->Sections();
  FUZZ_REQUIRE(std::set<std::string>(sections.begin(), sections.end()).size() == sections.size());
  for (const std::string& section : sections) {
    FUZZ_REQUIRE(document->HasSection(section));
    for (const std::string& option : document->OptionNames(section)) {
      FUZZ_REQUIRE(document->HasOption(section, option));
      try {
        document->Get(section, option);
      } catch (const flash::config::IniValueError&) {
      }
    }
  }
  FUZZ_REQUIRE(!document->HasSection("DEFAULT"));
  return 0;
}
