/*
 * Tests the INI reader. A corpus of documents is parsed, written out as JSON and passed to a
 * Python reference script that compares the result with the interpreter's configparser. Targeted
 * cases then check four things: presence tests against the DEFAULT section, the bounds on
 * reference expansion, the one-megabyte read limit, and failed reads of folders, unreadable files
 * and missing paths. Json and ResultJson build the JSON text by hand. Each file becomes one object
 * holding an ok flag and nested arrays of sections and options.
 */
#include "config/ini_document.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "common/format.h"

namespace flash::config {
namespace {

namespace fs = std::filesystem;

// The corpus and the reference script are found under FLASHTOOL_SOURCE_DIR when that variable is
// set, and otherwise relative to the working directory.
fs::path TestFolder() {
  const char* source = std::getenv("FLASHTOOL_SOURCE_DIR");
  return fs::path(source != nullptr ? source : ".") / "tests/unit/config";
}

std::string Json(const std::string& text) {
  std::string out = "\"";
  // Iterating as unsigned char makes bytes above 0x7f compare as large values, so UTF-8 bytes are
  // copied rather than taken for control characters.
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

// A readable file gives ok true with [name, [[option, value], ...]] per section. An IniReadError
// gives ok false with an empty section list. A value error on one option only turns that value
// into null, so the rest of the document is still compared.
std::string ResultJson(const fs::path& file) {
  std::string json = "{\"ok\": ";
  try {
    const IniDocument document = IniDocument::ReadFile(file.string());
    json += "true, \"sections\": [";
    bool first_section = true;
    for (const std::string& section : document.Sections()) {
      // The separator is chosen before the flag is cleared, so only the first section has no
      // leading comma; options below use the same pattern.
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
  // Requiring at least 40 files makes a wrong corpus path fail here instead of passing on an empty
  // comparison.
  ASSERT_GE(files.size(), 40u);
  // The process id in the name keeps concurrent test processes from writing to the same result
  // file.
  const fs::path ours = fs::temp_directory_path() / Format("ini_ours_%d.json", int(getpid()));
  {
    // The stream lives in its own block, so it is flushed and closed before the script opens the
    // file.
    std::ofstream out(ours);
    out << "{";
    for (size_t i = 0; i < files.size(); ++i) {
      out << (i ? ",\n" : "") << Json(files[i].filename().string()) << ": " << ResultJson(files[i]);
    }
    out << "}";
  }
  // The script receives the corpus folder and our JSON file. Standard error is merged into the
  // pipe, so whatever the script prints shows up in the failure message.
  const std::string command = "/usr/bin/python3 " + (TestFolder() / "ini_reference.py").string() + " " +
                              corpus.string() + " " + ours.string() + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // pclose yields the script's wait status, and only a zero exit passes. The result file is
  // removed before the check so it is cleaned up even when the test fails.
  const int status = pclose(pipe);
  fs::remove(ours);
  EXPECT_EQ(status, 0) << output;
}

TEST(IniDocumentTest, PresenceTestsSeeDefaultOnlyInExistingSections) {
  const auto document = IniDocument::Parse("[DEFAULT]\nbaud = 230400\n[config]\nlinenum = 1\n");
  EXPECT_TRUE(document.HasSection("config"));
  EXPECT_FALSE(document.HasSection("DEFAULT"));
  // Option lookup ignores case here: BAUD finds the DEFAULT key baud through the existing section
  // config, while the absent section control sees neither the option nor a value.
  EXPECT_TRUE(document.HasOption("config", "BAUD"));
  EXPECT_EQ(document.Get("config", "baud"), "230400");
  EXPECT_FALSE(document.HasOption("control", "baud"));
  EXPECT_THROW(document.Get("control", "baud"), IniValueError);
}

TEST(IniDocumentTest, PresenceTestDoesNotExpand) {
  // HasOption checks only the name, so a lone '%' that cannot be expanded still counts as present;
  // Get expands the value and throws.
  const auto document = IniDocument::Parse("[s]\na = 50% off\n");
  EXPECT_TRUE(document.HasOption("s", "a"));
  EXPECT_THROW(document.Get("s", "a"), IniValueError);
}

// "%(<prefix>0)s" repeated `fan_out` times as <prefix>1, each level repeating the one below,
// up to <prefix><levels>: a few hundred bytes that ask for fan_out^levels copies of <prefix>0.
std::string ReferenceBomb(const std::string& prefix, const std::string& bottom, int fan_out, int levels) {
  // Level 0 holds the bottom text, and each level n holds fan_out references to level n-1. '%%' in
  // Format yields one literal '%'. With fan_out 16 and 7 levels, the top asks for 16^7 = 268435456
  // copies of the bottom.
  std::string text = prefix + "0 = " + bottom + "\n";
  for (int level = 1; level <= levels; ++level) {
    text += Format("%s%d = ", prefix.c_str(), level);
    for (int i = 0; i < fan_out; ++i) text += Format("%%(%s%d)s", prefix.c_str(), level - 1);
    text += "\n";
  }
  return text;
}

// A value that would expand to gigabytes, or through billions of references that expand to
// nothing, fails as that one value, quickly and without taking the memory; the document and
// its other values stay usable.
TEST(IniDocumentTest, ExpansionIsBoundedInSizeAndReferences) {
  // big7 would reach about 1.1e12 bytes and trip the size cap. none8 asks for 16^8 empty
  // expansions, which produce no bytes, so it trips only the reference count. small = big2 is
  // 4096*16*16 = 1048576 bytes, under the 4194304 cap.
  const auto document = IniDocument::Parse("[DEFAULT]\n" + ReferenceBomb("big", std::string(4096, 'x'), 16, 7) +
                                           ReferenceBomb("none", "", 16, 8) +
                                           "[config]\nbaud = %(big7)s\nport = %(none8)s\nsmall = %(big2)s\n");
  const auto started = std::chrono::steady_clock::now();
  struct Case {
    const char* option;
    std::string message;
  };
  for (const Case& c : {Case{"baud", "'baud': expands to more than 4194304 bytes"},
                        Case{"port", "'port': more than 10000 references"}}) {
    try {
      document.Get("config", c.option);
      ADD_FAILURE() << c.option << " expanded";
    } catch (const IniValueError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
  // The time bound shows both limits stop the expansion early rather than after doing the work.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(document.Get("config", "small"), std::string(4096 * 16 * 16, 'x'));
}

// The reader takes in no more than a megabyte: a larger file fails the read as a whole.
TEST(IniDocumentTest, FileOfMoreThanAMegabyteFailsTheRead) {
  const fs::path file = fs::temp_directory_path() / Format("ini_large_%d.ini", int(getpid()));
  // The header '[s]\na = ' is 8 bytes, the value 1048566 and the newline 1, so the file is 1048575
  // bytes, one under the limit.
  std::ofstream(file) << "[s]\na = " << std::string((size_t(1) << 20) - 10, 'x') << "\n";
  EXPECT_EQ(IniDocument::ReadFile(file.string()).Get("s", "a").size(), (size_t(1) << 20) - 10);
  // Appending keeps the earlier content; the six added bytes bring the file to 1048581, past the
  // limit.
  std::ofstream(file, std::ios::app) << "b = 1\n";
  try {
    IniDocument::ReadFile(file.string());
    ADD_FAILURE() << "read a file of more than a megabyte";
  } catch (const IniReadError& error) {
    EXPECT_EQ(error.what(), file.string() + ": larger than 1048576 bytes");
  }
  fs::remove(file);
}

// A folder, an unreadable file and a path that no longer exists must each raise IniReadError
// instead of yielding an empty document.
TEST(IniDocumentTest, FolderAndUnreadableFileFailTheRead) {
  const fs::path folder = fs::temp_directory_path() / Format("ini_folder_%d", int(getpid()));
  fs::create_directories(folder);
  EXPECT_THROW(IniDocument::ReadFile(folder.string()), IniReadError);
  const fs::path file = folder / "locked.ini";
  std::ofstream(file) << "[s]\na = 1\n";
  // With every permission removed, a direct ifstream probe decides which outcome to expect.
  fs::permissions(file, fs::perms::none);
  if (std::ifstream(file).good()) {
    // Running with the right to read anything (root): the read succeeds, which is right.
    EXPECT_NO_THROW(IniDocument::ReadFile(file.string()));
  } else {
    EXPECT_THROW(IniDocument::ReadFile(file.string()), IniReadError);
  }
  // The owner's permissions are restored before the folder is removed. The final read then covers
  // a path that does not exist.
  fs::permissions(file, fs::perms::owner_all);
  fs::remove_all(folder);
  EXPECT_THROW(IniDocument::ReadFile(folder.string()), IniReadError);
}

}  // namespace
}  // namespace flash::config
