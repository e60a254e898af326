/*
 * Checks that the text for the exception being handled gives the demangled type, followed by ": "
 * and what() for standard exceptions. Other thrown values give the bare type, and the text is "no
 * exception" outside any handler.
 */
#include "common/exception_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "common/interrupt.h"

namespace flash {
namespace {

struct NotAnError {};

std::string NamedWhileHandling(const std::function<void()>& raise) {
  try {
    raise();
  } catch (...) {
    // ExceptionInFlight is called inside catch (...), where the exception is still current; after
    // the handler ends there is none.
    return ExceptionInFlight();
  }
  return "nothing raised";
}

TEST(ExceptionInFlight, NamesTheTypeReadablyAndTheMessage) {
  EXPECT_EQ(NamedWhileHandling([] { throw std::out_of_range("index 9"); }), "exception std::out_of_range: index 9");
  EXPECT_EQ(NamedWhileHandling([] { throw UserInterrupt(); }),
            "exception flash::UserInterrupt: interrupted by the user");
  // A type outside the std::exception hierarchy has no message, so only its full name with the
  // anonymous namespace appears.
  EXPECT_EQ(NamedWhileHandling([] { throw NotAnError{}; }), "exception flash::(anonymous namespace)::NotAnError");
  EXPECT_EQ(NamedWhileHandling([] { throw 7; }), "exception int");
  EXPECT_EQ(ExceptionInFlight(), "no exception");
}

}  // namespace
}  // namespace flash
