/*
 * Checks that a command text is split into words the way a POSIX shell splits it, honouring
 * blanks, quotes and backslashes but expanding nothing, and that words are joined back with single
 * blanks for the log. An unclosed quote of either kind gives no words at all (nullopt) rather than
 * a partial list.
 */
#include "frontend/command_words.h"

#include <gtest/gtest.h>

#include "support/row_names.h"

namespace flash::frontend {
namespace {

// One table row: name labels the generated test case, and words is nullopt where splitting must
// fail.
struct WordsRow {
  const char* name;
  const char* text;
  std::optional<std::vector<std::string>> words;
};

class CommandWords : public ::testing::TestWithParam<WordsRow> {};

TEST_P(CommandWords, SplitAsAShellSplitsWithoutExpanding) {
  EXPECT_EQ(SplitCommandWords(GetParam().text), GetParam().words);
}

using Words = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    Table, CommandWords,
    ::testing::Values(
        WordsRow{"blanks_separate", "  rst.sh \t-a  b\n", Words{"rst.sh", "-a", "b"}},
        WordsRow{"empty", "", Words{}},
        WordsRow{"single_quotes_keep_all", R"('a b' '$(x)' 'c\d')", Words{"a b", "$(x)", R"(c\d)"}},
        WordsRow{"double_quotes_escape_only_some", R"("a b" "x\"y" "\$HOME" "c\d")",
                 Words{"a b", "x\"y", "$HOME", R"(c\d)"}},
        WordsRow{"backslash_outside_quotes", R"(a\ b c\;d \')", Words{"a b", "c;d", "'"}},
        WordsRow{"quotes_join_one_word", R"(pre'mid dle'"post")", Words{"premid dlepost"}},
        WordsRow{"empty_quoted_words", R"('' "")", Words{"", ""}},
        WordsRow{"nothing_is_special", "a;b | c && $(touch x) `y` > z *", Words{"a;b", "|", "c", "&&", "$(touch", "x)",
                                                                              "`y`", ">", "z", "*"}},
        WordsRow{"open_single_quote", "rst 'a b", std::nullopt},
        WordsRow{"open_double_quote", "rst \"a", std::nullopt}),
    testing::RowName());

// Joining adds no quoting, so a word holding a blank can no longer be told apart, and an empty
// first word leaves a leading blank.
TEST(CommandWords, JoinedByBlanksForTheLog) {
  EXPECT_EQ(JoinCommandWords({"rst", "--portnum", "/dev/tty S0"}), "rst --portnum /dev/tty S0");
  EXPECT_EQ(JoinCommandWords({"", "a"}), " a");
}

}  // namespace
}  // namespace flash::frontend
