/*
 * Describes the exception being handled by rethrowing it and catching it again, naming its type
 * through the Itanium ABI demangler.
 */
#include "common/exception_text.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

namespace flash {
namespace {

std::string Readable(const std::type_info* type) {
  if (type == nullptr) return "of unknown type";
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                          &std::free);
  // A failed demangle falls back to the mangled name; the unique_ptr frees the demangler's buffer.
  return status == 0 && name ? name.get() : type->name();
}

}  // namespace

std::string ExceptionInFlight() {
  const std::exception_ptr pending = std::current_exception();
  if (!pending) return "no exception";
  try {
    std::rethrow_exception(pending);
  } catch (const std::exception& error) {
    return "exception " + Readable(&typeid(error)) + ": " + error.what();
  } catch (...) {
    // An exception of another type has no what(), so only its type is named.
    return "exception " + Readable(abi::__cxa_current_exception_type());
  }
}

}  // namespace flash
