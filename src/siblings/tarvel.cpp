/*
 * Lists each result code with its name, built once from the same X-macro that declares the
 * constants.
 */
#include "siblings/tarvel.h"

namespace tarvel {

const std::vector<std::pair<const char*, int>>& ResultCodes() {
#define TARVEL_LIST_CODE(name, value) {#name, value},
  static const std::vector<std::pair<const char*, int>> codes = {TARVEL_RESULT_CODES(TARVEL_LIST_CODE)};
#undef TARVEL_LIST_CODE
  return codes;
}

}  // namespace tarvel
