#pragma once
// Files shipped with the tests, found through the source folder the test run names.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace flash::testing {

// `relative` (such as "tests/data/efuse/efuse.xsd") inside the source tree.
inline std::string SourceFile(const std::string& relative) {
  const char* source = std::getenv("FLASHTOOL_SOURCE_DIR");
  return (std::filesystem::path(source != nullptr ? source : ".") / relative).string();
}

}  // namespace flash::testing
