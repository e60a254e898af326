/*
 * Each row sets the same logic word on DTR and RTS, then drives both pins through every
 * LineControl entry point and checks the fake port's levels. The steps are a direct assignment
 * with 1, the preset (an assignment with 0), the reset and boot pins low, and then high. Only the
 * exact words "const0", "const1" and "noreverse" have their own levels. Any other text, including
 * an empty word, another letter case or a trailing blank, gives the opposite of noreverse's levels
 * at every step.
 */
#include <gtest/gtest.h>

#include "common/format.h"
#include "line_fixture.h"
#include "support/row_names.h"

namespace flash::testing {
namespace {

struct PinLogicRow {
  const char* name;
  const char* word;
  // Line level after: direct call with 1, preset (direct call with 0), pin low, pin high.
  bool direct_one, preset, low, high;
};

class PinLogic : public LineControlTest, public ::testing::WithParamInterface<PinLogicRow> {};

TEST_P(PinLogic, EveryEntryPointGivesTheTableLevelOnBothLines) {
  const auto& row = GetParam();
  args.dtr_logic = row.word;
  args.rts_logic = row.word;
  FakeSerialPort& ser = *port;

  // Both pins get the same call each step, so one expected level covers the pair.
  control.DtrConditionAssign(args, ser, true);
  control.RtsConditionAssign(args, ser, true);
  EXPECT_EQ(std::pair(ser.dtr(), ser.rts()), std::pair(row.direct_one, row.direct_one));
  control.DtrConditionAssign(args, ser, false);
  control.RtsConditionAssign(args, ser, false);
  EXPECT_EQ(std::pair(ser.dtr(), ser.rts()), std::pair(row.preset, row.preset));
  control.SetRstPinLow(args, ser);
  control.SetBootPinLow(args, ser);
  EXPECT_EQ(std::pair(ser.dtr(), ser.rts()), std::pair(row.low, row.low));
  control.SetRstPinHigh(args, ser);
  control.SetBootPinHigh(args, ser);
  EXPECT_EQ(std::pair(ser.dtr(), ser.rts()), std::pair(row.high, row.high));
  // The preset puts each pin at its high level.
  EXPECT_EQ(row.preset, row.high);

  // The log records the level reached, not the value passed: for noreverse, the direct call with 1
  // logs 0.
  std::vector<std::string> expected;
  for (bool level : {row.direct_one, row.preset, row.low, row.high}) {
    expected.push_back(Format("DtrConditionAssign  %d", int(level)));
    expected.push_back(Format("RtsConditionAssign  %d", int(level)));
  }
  EXPECT_EQ(log.Texts("Thread1"), expected);
}

// const0 and const1 hold both lines at one level whatever the argument or the entry point.
INSTANTIATE_TEST_SUITE_P(Words, PinLogic,
                         ::testing::Values(PinLogicRow{"const0", "const0", false, false, false, false},
                                           PinLogicRow{"const1", "const1", true, true, true, true},
                                           PinLogicRow{"noreverse", "noreverse", false, true, false, true},
                                           PinLogicRow{"empty", "", true, false, true, false},
                                           // Case and blanks count: these are other words.
                                           PinLogicRow{"Const0", "Const0", true, false, true, false},
                                           PinLogicRow{"noreverse_blank", "noreverse ", true, false, true, false}),
                         RowName());

}  // namespace
}  // namespace flash::testing
