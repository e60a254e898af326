/*
 * Makes a unique scratch folder with mkdtemp and removes it with everything in it.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace flash::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "flashtest-XXXXXX").string();
  // mkdtemp fills in the XXXXXX of `pattern` in place, so the edited string becomes the path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("TempDir: mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code error;
  // Owner permissions are added back first, so a test that took them away does not stop
  // remove_all; errors are ignored.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
  std::filesystem::remove_all(path_, error);
}

std::string TempDir::Write(const std::string& name, ByteView bytes) const {
  const std::string file = File(name);
  // Truncates any file already there; a failed write throws.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("TempDir: cannot write " + file);
  return file;
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("ReadFileBytes: cannot open " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace flash::testing
