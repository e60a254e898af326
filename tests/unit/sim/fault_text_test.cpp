// Fault scripts written as text, as flashsim takes them per board.
#include <gtest/gtest.h>

#include <climits>

#include "sim/fault_text.h"
#include "sim/flash_board.h"

namespace flash::testing {
namespace {

// Which tries 1..5 of `key` get a fault, and the first such fault.
std::vector<bool> Faulted(FaultScript& script, int key, std::optional<Fault>* first = nullptr) {
  std::vector<bool> hits;
  for (int i = 0; i < 5; ++i) {
    const auto fault = script.Take(key);
    if (fault && first && !*first) *first = fault;
    hits.push_back(fault.has_value());
  }
  return hits;
}

TEST(FaultText, RulesReachTheirSideKeyAndTries) {
  FlashBoard board;
  ApplyFaultText(
      "rom preamble 2-3 silence\n"
      "agent 0x44 1 nack=0x80000001 delay=0.5  # comment; not a rule\n"
      "agentdl 0x04 4+ bad-crc; at reset * data=00ff80\n"
      "agent sync 2 echo=cdd3 double-echo\n"
      "burnstatus 0x444B4249 0x80000000",
      board);
  EXPECT_EQ(Faulted(board.rom.Faults(), DownloadSide::kPreamble), (std::vector<bool>{0, 1, 1, 0, 0}));
  std::optional<Fault> nack;
  EXPECT_EQ(Faulted(board.sim_agent.faults, 0x44, &nack), (std::vector<bool>{1, 0, 0, 0, 0}));
  EXPECT_EQ(nack->nack, 0x80000001u);
  EXPECT_EQ(nack->delay, 0.5);
  EXPECT_EQ(Faulted(board.agent.Faults(), 0x04), (std::vector<bool>{0, 0, 0, 1, 1}));
  std::optional<Fault> data;
  EXPECT_EQ(Faulted(board.firmware.faults, AtFirmware::kResetCommand, &data), (std::vector<bool>{1, 1, 1, 1, 1}));
  EXPECT_EQ(data->data, (Bytes{0x00, 0xFF, 0x80}));
  std::optional<Fault> echo;
  EXPECT_EQ(Faulted(board.sim_agent.faults, SimAgent::kSyncWordKey, &echo), (std::vector<bool>{0, 1, 0, 0, 0}));
  EXPECT_EQ(echo->echo, (Bytes{0xCD, 0xD3}));
  EXPECT_TRUE(echo->double_echo);
  EXPECT_EQ(board.chip().burn_status.at(0x444B4249), 0x80000000u);
}

TEST(FaultText, EveryTryFromNOnStaysCounted) {
  FlashBoard board;
  ApplyFaultText("agent any 1+ silence", board);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(board.sim_agent.faults.Take(i % 7).has_value());
}

TEST(FaultText, UnreadableRulesAreRefusedByName) {
  const char* texts[] = {
      "bus 0x44 1 silence",        // unknown side
      "agent 0x44 1 explode",      // unknown fault
      "agent 0x44 1 nack",         // value missing
      "agent 0x44 1 silence=1",    // value not taken
      "agent 0x44 1 delay=soon",   // not seconds
      "agent 0x44 one silence",    // tries not a number
      "agent 0x44 3-2 silence",    // backwards
      "at reset 1 data=0f0",       // odd hex
      "agent 0x44 1",              // no fault
      "burnstatus 0x444B4249",     // no status
      "agent preamble 1 silence",  // the agent's command side has no preamble key
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    FlashBoard board;
    try {
      ApplyFaultText(text, board);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(text), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace flash::testing
