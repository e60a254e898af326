/*
 * Each package check gives 1 only when pkgflag is set and its named file exists, and otherwise 0.
 */
#include "config/records.h"

#include "config/paths.h"

namespace flash::config {

int PackageInfo::valid_exe() const { return pkgflag != 0 && PathExists(pkg_extract_exe) ? 1 : 0; }

int PackageInfo::valid_pkg() const { return pkgflag != 0 && PathExists(arg_pkg_path_val) ? 1 : 0; }

}  // namespace flash::config
