/*
 * Binds the build's revision and time macros to the declared strings.
 */
#include "siblings/wexley.h"

namespace wexley {

const char* const lib_rev_info = FLASHTOOL_REVISION;
const char* const lib_build_info = FLASHTOOL_BUILD_TIME " UTC";

}  // namespace wexley
