// The package extractor of the tests: unpacks a package file into a folder.
//
//   pkg_extract -E -input <package> [-info <file>] -dir <folder>
//
// A package is a sequence of members, each a header line "<file name> <byte count>\n"
// followed by that many bytes. Exit status 0 when every member was written, 2 for a bad
// command line, 3 for a package that cannot be read or is damaged, 4 when a member cannot be
// written.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::string package, folder, info;  // the info file is accepted and not needed
  bool extract = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "-E") {
      extract = true;
    } else if ((word == "-input" || word == "-dir" || word == "-info") && i + 1 < argc) {
      (word == "-input" ? package : word == "-dir" ? folder : info) = argv[++i];
    } else {
      std::cerr << "pkg_extract: unknown argument " << word << "\n";
      return 2;
    }
  }
  if (!extract || package.empty() || folder.empty()) return 2;
  std::ifstream in(package, std::ios::binary);
  if (!in) return 3;
  std::filesystem::create_directories(folder);
  std::string name;
  size_t size = 0;
  while (in >> name >> size) {
    in.get();  // the header's line feed
    std::vector<char> bytes(size);
    if (!in.read(bytes.data(), std::streamsize(size)) || name.find('/') != std::string::npos) return 3;
    std::ofstream out(std::filesystem::path(folder) / name, std::ios::binary);
    if (!out.write(bytes.data(), std::streamsize(size))) return 4;
  }
  return in.eof() ? 0 : 3;
}
