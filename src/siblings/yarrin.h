#pragma once
// Package version control: the images of a configured package are unpacked by the outside
// extractor program into the extraction folder, and the folder is checked for them.
#include <stdexcept>

namespace flash {
struct Args;
}

namespace yarrin {

// The extractor could not be started at all.
class PackageToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CYarrin {
 public:
  virtual ~CYarrin() = default;
  // Runs args.pkg_extract_exe with the words of args.pkg_extract_para_list as its own
  // arguments (no shell), then checks the extraction folder. 0; FileCheckErr when the
  // extractor ends with a nonzero status; PkgChkExtOnly's code. Throws PackageToolError when
  // the program cannot be started.
  virtual int PkgExtract(const flash::Args& args);
  // 0 when args.pkg_extract_dir holds a file for every image body the configuration names
  // (by its file name); FileNotExistErr for the first that is missing, logged.
  virtual int PkgChkExtOnly(const flash::Args& args);
};

}  // namespace yarrin
