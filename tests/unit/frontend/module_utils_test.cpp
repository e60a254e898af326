/*
 * Checks the front end's small helpers and its message tagging. trans writes every byte as a \x
 * escape inside b'' quotes, and FatalError::WithResult appends a result code in signed
 * hexadecimal. arg_auto_int and StringToInt each parse integers with their own base and error
 * rules. TopThreadMsg tags each log line with its line number and the id of the thread that built
 * it. Table rows run under SCOPED_TRACE so that a failure names its input.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

#include "frontend/module_utils.h"
#include "frontend/thread_msg.h"
#include "support/log_capture.h"

namespace flash::frontend {
namespace {

// Printable bytes are escaped too, so 'a' becomes \x61, and an empty input gives only the quotes.
TEST(ModuleUtils, TransEscapesEveryByte) {
  EXPECT_EQ(trans({0x00, 0xAB}), "b'\\x00\\xab'");
  EXPECT_EQ(trans({'a', 'b', 'c'}), "b'\\x61\\x62\\x63'");
  EXPECT_EQ(trans({}), "b''");
}

TEST(ModuleUtils, WithResultAppendsTheCodeInHexadecimal) {
  struct Row {
    int64_t result;
    const char* text;
  };
  // A negative result keeps its sign in front of 0x rather than appearing as two's complement: -26
  // gives -0x1a. INT64_MIN's magnitude 0x8000000000000000 is printed in full even though it is
  // beyond the positive int64_t range.
  for (const Row& row : {Row{26, "Burn failed (result was 0x1a)"}, Row{0, "Burn failed (result was 0x0)"},
                         Row{-1, "Burn failed (result was -0x1)"}, Row{-26, "Burn failed (result was -0x1a)"},
                         Row{INT64_MIN, "Burn failed (result was -0x8000000000000000)"}}) {
    const FatalError error = FatalError::WithResult("Burn failed", row.result);
    EXPECT_STREQ(error.what(), row.text);
    // The error must also be catchable as std::runtime_error.
    EXPECT_NE(dynamic_cast<const std::runtime_error*>(&error), nullptr);
  }
}

TEST(ModuleUtils, ArgAutoIntTakesTheBaseFromThePrefix) {
  struct Row {
    const char* text;
    std::optional<int64_t> value;  // nullopt: a value error
  };
  // The prefixes 0x, 0b and 0o choose the base in either letter case, and surrounding blanks and a
  // sign are accepted. A single underscore may separate digits or follow the prefix ("+0x_1f" is
  // 31), but it may not lead, trail or be doubled. A leading zero followed by more digits is
  // refused ("0115200") unless every digit is zero ("00", "0_0").
  for (const Row& row : {Row{"115200", 115200}, Row{"0x1C200", 115200}, Row{"0X1c200", 115200}, Row{"0b101", 5},
                         Row{"0o17", 15}, Row{" -12 ", -12}, Row{"+0x_1f", 31}, Row{"1_000", 1000}, Row{"0", 0},
                         Row{"00", 0}, Row{"0_0", 0}, Row{"0115200", std::nullopt}, Row{"1__0", std::nullopt},
                         Row{"_1", std::nullopt}, Row{"1_", std::nullopt}, Row{"0x", std::nullopt},
                         Row{"0b2", std::nullopt}, Row{"12G", std::nullopt}, Row{"", std::nullopt},
                         Row{"- 1", std::nullopt}}) {
    SCOPED_TRACE(row.text);
    if (row.value) {
      EXPECT_EQ(arg_auto_int(row.text), *row.value);
    } else {
      EXPECT_THROW(arg_auto_int(row.text), std::invalid_argument);
    }
  }
  // 0x10000000000000000 is 2^64, past int64_t, so it overflows instead of being an invalid
  // literal.
  EXPECT_THROW(arg_auto_int("0x10000000000000000"), std::overflow_error);
}

TEST(ModuleUtils, StringToIntReadsAddressesAndLengths) {
  struct Row {
    const char* text;
    std::optional<int64_t> value;
    const char* error;
  };
  // StringToInt always reads base 16, so "0b1" is 0xB1 and not binary; an optional 0x prefix,
  // blanks and underscores are accepted. Values above 0xFFFFFFFF, and negative values other than
  // -0, are refused with a message that names the text.
  for (const Row& row : {Row{"FFFFFFFF", 4294967295, ""}, Row{"0x400000", 4194304, ""}, Row{" 0X_10 ", 16, ""},
                         Row{"0", 0, ""}, Row{"-0", 0, ""},
                         Row{"100000000", std::nullopt, "100000000 large than int32"},
                         Row{"fffffffffffffffffffff", std::nullopt, "fffffffffffffffffffff large than int32"},
                         Row{"-1", std::nullopt, "-1 is negative"},
                         Row{"-0x100000000", std::nullopt, "-0x100000000 is negative"},
                         Row{"12G", std::nullopt, "invalid literal for int() with base 16: '12G'"},
                         Row{"0b1", 0xB1, ""},
                         Row{"0xg", std::nullopt, "invalid literal for int() with base 16: '0xg'"}}) {
    SCOPED_TRACE(row.text);
    if (row.value) {
      EXPECT_EQ(StringToInt(row.text), *row.value);
      // Rows with a value stop here; every other row must throw invalid_argument with exactly the
      // row's message.
      continue;
    }
    try {
      StringToInt(row.text);
      // Reached only when the call returned instead of throwing.
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), row.error);
    }
  }
}

// The tag is built inside the worker thread from that thread's pthread id, so strid is fixed by
// the thread that constructed the message. Line number 4294967295 is printed as is. log, logError
// and logDebug map to the Info, Error and Debug levels.
TEST(ThreadMsg, TagsEveryMessageWithLineAndMakingThread) {
  flash::testing::LogCapture logs;
  std::string expected_tag;
  std::thread([&] {
    const TopThreadMsg msg("DevivUro", 2);
    expected_tag = ", Thread2[" + std::to_string(static_cast<unsigned long>(pthread_self())) + "]";
    EXPECT_EQ(msg.strid(), expected_tag);
    msg.log("abc");
    msg.logError("err");
  }).join();
  const TopThreadMsg dispatcher("DevivUro", 4294967295);
  dispatcher.logWarn("w");
  dispatcher.logDebug("d");
  const auto records = logs.Records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].text, "abc" + expected_tag);
  EXPECT_EQ(records[0].level, pelisk::Level::Info);
  EXPECT_EQ(records[0].module, "DevivUro");
  EXPECT_EQ(records[1].level, pelisk::Level::Error);
  // rfind at position 0 checks only the prefix, because the dispatcher's thread id is never
  // computed in this test.
  EXPECT_EQ(records[2].text.rfind("w, Thread4294967295[", 0), 0u);
  EXPECT_EQ(records[3].level, pelisk::Level::Debug);
}

}  // namespace
}  // namespace flash::frontend
