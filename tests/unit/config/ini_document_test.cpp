#include "config/ini_document.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "common/format.h"

namespace flash::config {
namespace {

namespace fs = std::filesystem;

fs::path TestFolder() {
  const char* source = std::getenv("FLASHTOOL_SOURCE_DIR");
  return fs::path(source != nullptr ? source : ".") / "tests/unit/config";
}

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      out += Format("\\u%04x", c);
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::string ResultJson(const fs::path& file) {
  std::string json = "{\"ok\": ";
  try {
    const IniDocument document = IniDocument::ReadFile(file.string());
    json += "true, \"sections\": [";
    bool first_section = true;
    for (const std::string& section : document.Sections()) {
      json += std::string(first_section ? "" : ", ") + "[" + Json(section) + ", [";
      first_section = false;
      bool first_option = true;
      for (const std::string& option : document.OptionNames(section)) {
        std::string value;
        try {
          value = Json(document.Get(section, option));
        } catch (const IniValueError&) {
          value = "null";
        }
        json += std::string(first_option ? "" : ", ") + "[" + Json(option) + ", " + value + "]";
        first_option = false;
      }
      json += "]]";
    }
    json += "]}";
  } catch (const IniReadError&) {
    json += "false, \"sections\": []}";
  }
  return json;
}

// Every corpus document must give the same verdict, sections, options and expanded values
// as the interpreter's configparser (but for the differences the script names).
TEST(IniDocumentTest, CorpusMatchesTheInterpreterConfigparser) {
  const fs::path corpus = TestFolder() / "ini_corpus";
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    if (entry.path().extension() == ".ini") files.push_back(entry.path());
  }
  ASSERT_GE(files.size(), 40u);
  const fs::path ours = fs::temp_directory_path() / Format("ini_ours_%d.json", int(getpid()));
  {
    std::ofstream out(ours);
    out << "{";
    for (size_t i = 0; i < files.size(); ++i) {
      out << (i ? ",\n" : "") << Json(files[i].filename().string()) << ": " << ResultJson(files[i]);
    }
    out << "}";
  }
  const std::string command = "/usr/bin/python3 " + (TestFolder() / "ini_reference.py").string() + " " +
                              corpus.string() + " " + ours.string() + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = pclose(pipe);
  fs::remove(ours);
  EXPECT_EQ(status, 0) << output;
}

TEST(IniDocumentTest, PresenceTestsSeeDefaultOnlyInExistingSections) {
  const auto document = IniDocument::Parse("[DEFAULT]\nbaud = 230400\n[config]\nlinenum = 1\n");
  EXPECT_TRUE(document.HasSection("config"));
  EXPECT_FALSE(document.HasSection("DEFAULT"));
  EXPECT_TRUE(document.HasOption("config", "BAUD"));
  EXPECT_EQ(document.Get("config", "baud"), "230400");
  EXPECT_FALSE(document.HasOption("control", "baud"));
  EXPECT_THROW(document.Get("control", "baud"), IniValueError);
}

TEST(IniDocumentTest, PresenceTestDoesNotExpand) {
  const auto document = IniDocument::Parse("[s]\na = 50% off\n");
  EXPECT_TRUE(document.HasOption("s", "a"));
  EXPECT_THROW(document.Get("s", "a"), IniValueError);
}

TEST(IniDocumentTest, FolderAndUnreadableFileFailTheRead) {
  const fs::path folder = fs::temp_directory_path() / Format("ini_folder_%d", int(getpid()));
  fs::create_directories(folder);
  EXPECT_THROW(IniDocument::ReadFile(folder.string()), IniReadError);
  const fs::path file = folder / "locked.ini";
  std::ofstream(file) << "[s]\na = 1\n";
  fs::permissions(file, fs::perms::none);
  if (std::ifstream(file).good()) {
    // Running with the right to read anything (root): the read succeeds, which is right.
    EXPECT_NO_THROW(IniDocument::ReadFile(file.string()));
  } else {
    EXPECT_THROW(IniDocument::ReadFile(file.string()), IniReadError);
  }
  fs::permissions(file, fs::perms::owner_all);
  fs::remove_all(folder);
  EXPECT_THROW(IniDocument::ReadFile(folder.string()), IniReadError);
}

}  // namespace
}  // namespace flash::config
