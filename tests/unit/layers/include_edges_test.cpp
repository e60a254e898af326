// The floors of src/: every include of a file under src/ points to its own folder or to a
// folder below it, as the table of allowed edges says, so no layer reaches up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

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

TEST(IncludeEdges, EveryIncludeUnderSrcFollowsTheTable) {
  const fs::path src = SourceRoot();
  ASSERT_TRUE(fs::is_directory(src)) << src;
  const std::regex include(R"(^\s*#\s*include\s*"([^"/]+)/[^"]*")");
  std::vector<std::string> upward;
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
    ++files;
    const std::string folder = fs::relative(entry.path(), src).begin()->string();
    const auto allowed = AllowedEdges().find(folder);
    if (allowed == AllowedEdges().end()) {
      upward.push_back(entry.path().string() + ": its folder has no row in the table");
      continue;
    }
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      std::smatch match;
      if (!std::regex_search(line, match, include)) continue;
      const std::string target = match[1];
      if (target == folder || allowed->second.count(target) != 0) continue;
      upward.push_back(fs::relative(entry.path(), src).string() + ":" + std::to_string(number) + ": " + folder +
                       " -> " + target);
    }
  }
  EXPECT_GT(files, 100u);
  EXPECT_TRUE(upward.empty()) << ::testing::PrintToString(upward);
}

}  // namespace
}  // namespace flash::testing
