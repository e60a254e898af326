// The floors of src/: every include of a file under src/ points to its own folder or to a
// folder below it, as the table of allowed edges says, so no layer reaches up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace flash::testing {
namespace {

namespace fs = std::filesystem;

// Folder -> the folders its files may include besides their own; top floor first.
const std::map<std::string, std::set<std::string>>& AllowedEdges() {
  static const std::map<std::string, std::set<std::string>> edges = {
      {"frontend", {"agentcmd", "download", "image", "config", "serial", "siblings", "common"}},
      {"agentcmd", {"download", "image", "serial", "siblings", "common"}},
      {"download", {"image", "serial", "siblings", "common"}},
      {"config", {"siblings", "common"}},
      {"image", {"siblings", "common"}},
      // The stand-ins that use the port or other layers.
      {"siblings", {"serial", "common"}},
      {"serial", {"common"}},
      // The ground floor, with the codes and the logging every layer uses.
      {"common", {}},
  };
  return edges;
}

fs::path SourceRoot() {
  const char* root = std::getenv("FLASHTOOL_SOURCE_DIR");
  return fs::path(root ? root : ".") / "src";
}

// The file an include names, as the compiler finds it: a quoted name beside the including file
// first, then either form from src/, which is an include folder of the core. nullopt for a file
// that is not the project's (a system or library header).
std::optional<fs::path> IncludedFile(const fs::path& src, const fs::path& includer, char opening,
                                     const std::string& name) {
  std::vector<fs::path> candidates;
  if (opening == '"') candidates.push_back(includer.parent_path() / name);
  candidates.push_back(src / name);
  for (const fs::path& candidate : candidates) {
    if (fs::is_regular_file(candidate)) return fs::weakly_canonical(candidate);
  }
  return std::nullopt;
}

struct IncludeScan {
  size_t files = 0;
  // Every include that reaches a folder its own folder may not include, or leaves src/, as
  // "file:line: from -> to".
  std::vector<std::string> upward;
};

IncludeScan ScanIncludes(const fs::path& root) {
  const fs::path src = fs::weakly_canonical(root);
  const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  IncludeScan scan;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
    ++scan.files;
    const fs::path file = fs::relative(entry.path(), src);
    const std::string folder = file.begin()->string();
    const auto allowed = AllowedEdges().find(folder);
    if (allowed == AllowedEdges().end()) {
      scan.upward.push_back(file.string() + ": its folder has no row in the table");
      continue;
    }
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      std::smatch match;
      if (!std::regex_search(line, match, include)) continue;
      const auto included = IncludedFile(src, entry.path(), match.str(1)[0], match.str(2));
      if (!included) continue;
      const fs::path inside = included->lexically_relative(src);
      const std::string target = inside.empty() || *inside.begin() == ".." ? "outside src" : inside.begin()->string();
      if (target == folder || allowed->second.count(target) != 0) continue;
      scan.upward.push_back(file.string() + ":" + std::to_string(number) + ": " + folder + " -> " + target);
    }
  }
  return scan;
}

TEST(IncludeEdges, EveryIncludeUnderSrcFollowsTheTable) {
  const fs::path src = SourceRoot();
  ASSERT_TRUE(fs::is_directory(src)) << src;
  const IncludeScan scan = ScanIncludes(src);
  EXPECT_GT(scan.files, 100u);
  EXPECT_TRUE(scan.upward.empty()) << ::testing::PrintToString(scan.upward);
}

// An include reaches up in any of its spellings: angle brackets (src/ is an include folder),
// a path through "..", or one that leaves src/ altogether.
TEST(IncludeEdges, EverySpellingOfAnIncludeIsChecked) {
  TempDir tree;
  const fs::path src = tree.path() / "src";
  fs::create_directories(src / "common");
  fs::create_directories(src / "frontend");
  fs::create_directories(tree.path() / "python");
  std::ofstream(src / "frontend" / "startup.h") << "";
  std::ofstream(src / "common" / "format.h") << "";
  std::ofstream(tree.path() / "python" / "binding.h") << "";
  std::ofstream(src / "common" / "record.cpp") << "#include <vector>\n"
                                                  "#include \"format.h\"\n"
                                                  "#include <common/format.h>\n"
                                                  "#include <frontend/startup.h>\n"
                                                  "#include \"../frontend/startup.h\"\n"
                                                  "  #  include \"common/../frontend/startup.h\"\n"
                                                  "#include \"../../python/binding.h\"\n";
  EXPECT_EQ(ScanIncludes(src).upward, (std::vector<std::string>{
                                     "common/record.cpp:4: common -> frontend",
                                     "common/record.cpp:5: common -> frontend",
                                     "common/record.cpp:6: common -> frontend",
                                     "common/record.cpp:7: common -> outside src",
                                 }));
}

}  // namespace
}  // namespace flash::testing
