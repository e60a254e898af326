#pragma once
// Build information of the library, fixed when the core library is built.

namespace wexley {

// The source revision the library was built from ("unknown" outside a git checkout).
extern const char* const lib_rev_info;
// When the build folder first built this revision, "YYYY-MM-DD HH:MM:SS UTC".
extern const char* const lib_build_info;

}  // namespace wexley
