/*
 * Checks that the build fills in the library's revision and build-time strings. Also checks that
 * the configured payload starts empty, comes back to callers as a copy, and can be set back to
 * empty.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "siblings/gannick.h"
#include "siblings/wexley.h"

namespace {

TEST(Wexley, RevisionAndBuildTimeAreFilledByTheBuild) {
  EXPECT_FALSE(std::string(wexley::lib_rev_info).empty());
  // The whole string must match, so any extra text around the stamp or a zone other than UTC
  // fails.
  EXPECT_TRUE(std::regex_match(wexley::lib_build_info, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC)")))
      << wexley::lib_build_info;
}

TEST(Gannick, PayloadIsEmptyUntilConfiguredAndCopiedOut) {
  EXPECT_TRUE(gannick::GppTest().empty());
  gannick::SetGppPayload({0x47, 0x50, 0x50, 0x00});
  auto payload = gannick::GppTest();
  payload[0] = 0;  // the caller's copy, not the configured payload
  // Changing the returned vector left the configured bytes as they were, which shows GppTest hands
  // back a copy.
  EXPECT_THAT(gannick::GppTest(), ::testing::ElementsAre(0x47, 0x50, 0x50, 0x00));
  gannick::SetGppPayload({});
  EXPECT_TRUE(gannick::GppTest().empty());
}

}  // namespace
