// Number texts of the configuration, read the same whatever locale the host runs under.
#include "config/number_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace flash::config {
namespace {

TEST(FloatText, PlainFormsOnly) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"0.5", 0.5},      {" -2.5e3 ", -2500.0}, {"1_000.5", 1000.5}, {".5", 0.5},          {"5.", 5.0},
      {"1e999", HUGE_VAL}, {"inf", HUGE_VAL},    {"0,5", std::nullopt}, {"0x1p3", std::nullopt},
      {"1__0", std::nullopt}, {"", std::nullopt}, {"--1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseFloatText(c.text), c.value) << c.text;
}

// A host that switched to a locale with a decimal comma (as a German desktop does) still
// reads "0.5" as a half, not as a refused text that falls back to the default.
TEST(FloatText, TheHostsLocaleDoesNotChangeTheDecimalPoint) {
  testing::TempDir dir;
  const std::string made = dir.File("de_DE.UTF-8");
  ASSERT_EQ(std::system(("localedef -i de_DE -f UTF-8 '" + made + "' 2>/dev/null").c_str()), 0)
      << "localedef could not build de_DE (the locales package holds its sources)";
  const char* previous_path = std::getenv("LOCPATH");
  const std::string restore_path = previous_path ? previous_path : "";
  setenv("LOCPATH", dir.path().c_str(), 1);
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
  const double host_reading = std::strtod("0,5", nullptr);
  const auto point = ParseFloatText("0.5");
  const auto comma = ParseFloatText("0,5");
  std::setlocale(LC_NUMERIC, "C");
  if (previous_path) setenv("LOCPATH", restore_path.c_str(), 1); else unsetenv("LOCPATH");

  ASSERT_EQ(host_reading, 0.5);  // the locale really is in force
  EXPECT_EQ(point, 0.5);
  EXPECT_EQ(comma, std::nullopt);
}

}  // namespace
}  // namespace flash::config
