// The block transfer, the remap step and the disconnect, against the simulated board.
#include <gtest/gtest.h>

#include <numeric>

#include "download/download_constants.h"
#include "sim_line.h"
#include "support/log_capture.h"
#include "support/row_names.h"

namespace flash::download {
namespace {

using testing::BoardMode;
using testing::DownloadFrame;
using testing::Fault;
using testing::LogCapture;
using testing::SimLine;

// Fills size bytes counting up from 7. The counter is a uint8_t, so it wraps after 255 and a
// 300-byte pattern repeats its values. An empty vector results when size is 0.
Bytes Pattern(size_t size) {
  Bytes data(size);
  std::iota(data.begin(), data.end(), uint8_t(7));
  return data;
}

// Keeps only the frames of one command number, in the order the simulated board side received
// them. The result is empty when no such frame arrived.
std::vector<DownloadFrame> Sent(SimLine& sim, int command) {
  std::vector<DownloadFrame> frames;
  for (const auto& received : sim.side().Received()) {
    if (received.frame.command == command) frames.push_back(received.frame);
  }
  return frames;
}

// One row of the size table. buffer_lengths are the lengths the board grants in turn. announced
// are the remaining-byte counts expected in the transfer's announcements, and packet_sizes are the
// expected lengths of the data packets. The rows with a single length show that entry serving
// every announcement.
struct SizeRow {
  const char* name;
  BoardMode mode;
  size_t size;
  std::vector<uint32_t> buffer_lengths;
  std::vector<uint32_t> announced;
  std::vector<size_t> packet_sizes;
};

// The rows live in a function-local static, so the vector handed to ValuesIn outlives the suite
// instantiation.
const std::vector<SizeRow>& SizeRows() {
  static const std::vector<SizeRow> rows = {
      {"empty data: one empty packet", BoardMode::Rom, 0, {0x1000}, {0}, {0}},
      {"ten bytes by four", BoardMode::Rom, 10, {4}, {10, 6, 2}, {4, 4, 2}},
      {"whole buffers: no empty packet", BoardMode::Agent, 12, {4}, {12, 8, 4}, {4, 4, 4}},
      {"buffer larger than the data", BoardMode::Agent, 5, {4096}, {5}, {5}},
      {"the latest buffer length counts", BoardMode::Agent, 10, {4, 2, 8}, {10, 6, 4}, {4, 2, 4}},
  };
  return rows;
}

class TransferSizes : public ::testing::TestWithParam<SizeRow> {};

// Traced for "ten bytes by four": 10 bytes are announced and 4 sent, then 6 announced and 4 sent,
// then 2 announced and 2 sent. For "the latest buffer length counts": 10 announced, 4 sent; 6
// announced, 2 sent; 4 announced, and min(8, 4) = 4 sent. Whole buffers end without a trailing
// empty packet, while zero-length data still sends one.
TEST_P(TransferSizes, PacketsFollowTheGrantedBufferLength) {
  const SizeRow& row = GetParam();
  SimLine sim(row.mode);
  sim.side().buffer_lengths = row.buffer_lengths;
  const Bytes data = Pattern(row.size);
  ASSERT_EQ(sim.manager.DLDEstablishProcess(sim.port, data, TIMIDENTIFIER), 0);

  // The board's last recorded transfer is the one this call made. It holds the announcements, the
  // reassembled bytes and whether DoneCmd closed it.
  const auto& transfer = sim.side().Transfers().back();
  EXPECT_EQ(transfer.announced, row.announced);
  EXPECT_EQ(transfer.data, data);
  EXPECT_TRUE(transfer.done);
  std::vector<size_t> sizes;
  int sequence = 0;
  for (const auto& packet : Sent(sim, DownloadDataCmd)) {
    sizes.push_back(packet.data.size());
    // Data packets are numbered from 0, one higher for each packet.
    EXPECT_EQ(packet.sequence, sequence++);
  }
  EXPECT_EQ(sizes, row.packet_sizes);
  EXPECT_EQ(Sent(sim, DoneCmd).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Transfer, TransferSizes, ::testing::ValuesIn(SizeRows()), testing::RowName());

// A granted length of 1 forces one byte per packet, so 300 bytes take 300 packets. The sequence
// field wraps, so packet index 256 carries 0, and the board still reassembles the data unchanged.
TEST(Transfer, DataSequenceWrapsAfter256Packets) {
  SimLine sim(BoardMode::Agent);
  sim.side().buffer_lengths = {1};
  const Bytes data = Pattern(300);
  ASSERT_EQ(sim.manager.DLDEstablishProcess(sim.port, data, TIMIDENTIFIER), 0);
  const auto packets = Sent(sim, DownloadDataCmd);
  ASSERT_EQ(packets.size(), 300u);
  EXPECT_EQ(packets[255].sequence, 255);
  EXPECT_EQ(packets[256].sequence, 0);
  EXPECT_EQ(sim.side().Transfers().back().data, data);
}

// Every command of the sequence refused in turn: the transfer ends there with the exchange's
// code and the dump; nothing after it is sent.
TEST(Transfer, ARefusedCommandEndsTheTransferWithItsCodeAndTheDump) {
  // Each command gets a fresh SimLine, so a fault injected in one round cannot reach the next.
  for (const int command : {GetVersionCmd, SelImageCmd, VerifyImageCmd, DataHeadCmd, DownloadDataCmd, DoneCmd}) {
    SimLine sim(BoardMode::Rom);
    sim.side().Faults().At(command, 1, Fault::Nack(0x99));
    LogCapture capture;
    // The call returns NACK, not the code carried by the refusal.
    EXPECT_EQ(sim.manager.DLDEstablishProcess(sim.port, Pattern(10), TIMIDENTIFIER), NACK) << command;
    EXPECT_TRUE(capture.Contains("DumpAll:")) << command;
    const auto received = sim.side().Received();
    // The last frame the board received is the refused command itself, which shows nothing was
    // sent after it.
    EXPECT_EQ(received.back().frame.command, command);
  }
}

TEST(Transfer, RomVersionIsComparedInTheBootloaderVariantOnly) {
  struct Case {
    BoardMode mode;
    uint64_t expected;
    uint64_t board;
    int ret;
    const char* line;
  };
  // The logged version prints the eight bytes low first, so 0x1234 reads 3412000000000000. An
  // expected value of 0 skips the comparison ("chk skip") even when the board differs. The Agent
  // case mismatches yet succeeds and logs no version line.
  const Case cases[] = {
      {BoardMode::Rom, 0x1234, 0x1234, 0, "RVer 3412000000000000, chk suc"},
      {BoardMode::Rom, 0x1234, 0x1235, tarvel::RomVerNotMatchErr, "Rom ver 3512000000000000, chk not match"},
      {BoardMode::Rom, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0, "RVer ffffffffffffffff, chk suc"},
      {BoardMode::Rom, 0, 0x99, 0, "RVer 9900000000000000, chk skip"},
      {BoardMode::Agent, 0x1234, 0x1235, 0, nullptr},
  };
  for (const auto& c : cases) {
    SimLine sim(c.mode);
    sim.manager.rom_version_int = c.expected;
    sim.board.rom.SetRomVersion(c.board);
    // The agent half reports the ROM's version too, so the Agent case differs from the Rom cases
    // only by mode.
    sim.board.agent.version = sim.board.rom.version;
    LogCapture capture;
    EXPECT_EQ(sim.manager.DLDEstablishProcess(sim.port, Pattern(3), TIMIDENTIFIER), c.ret);
    bool version_line = false;
    // rfind(prefix, 0) == 0 is a prefix test. Any Thread1 line starting with either version prefix
    // sets the flag.
    for (const auto& text : capture.Texts("Thread1")) version_line |= text.rfind("RVer", 0) == 0 || text.rfind("Rom ver", 0) == 0;
    if (c.line != nullptr) {
      EXPECT_TRUE(capture.Contains(c.line)) << c.line;
    } else {
      EXPECT_FALSE(version_line);
    }
    // A version mismatch stops before SelImageCmd and, unlike a refused command, logs no dump.
    if (c.ret != 0) {
      EXPECT_TRUE(Sent(sim, SelImageCmd).empty());
      EXPECT_FALSE(capture.Contains("DumpAll:"));
    }
  }
}

// The board agent reports OBMIDENTIFIER as its current image while DKBIDENTIFIER was requested.
// The transfer returns UnknownImageError, logs both ids in hex and sends neither VerifyImageCmd
// nor any data.
TEST(Transfer, AnotherSelectedImageStopsBeforeVerifyWithoutDump) {
  SimLine sim(BoardMode::Agent);
  sim.board.agent.select_override = OBMIDENTIFIER;
  LogCapture capture;
  EXPECT_EQ(sim.manager.DLDEstablishProcess(sim.port, Pattern(3), DKBIDENTIFIER), tarvel::UnknownImageError);
  EXPECT_TRUE(capture.Contains("Info.CurImageId=0x4f424d49 invalid, required ImageId 444b4249"));
  EXPECT_FALSE(capture.Contains("DumpAll:"));
  EXPECT_TRUE(Sent(sim, VerifyImageCmd).empty());
  EXPECT_TRUE(Sent(sim, DownloadDataCmd).empty());
}

// A device that grants no room while bytes remain would keep the data cycles going for ever.
TEST(Transfer, ZeroBufferLengthWithBytesLeftEndsWithRspDataLenErr) {
  // The first grant of 4 sends one packet. The second data head then announces 0x6 (10 - 4) bytes
  // and receives 0, which ends the transfer. That gives two DataHeadCmd frames against one
  // DownloadDataCmd.
  SimLine sim(BoardMode::Agent);
  sim.side().buffer_lengths = {4, 0};
  LogCapture capture;
  EXPECT_EQ(sim.manager.DLDEstablishProcess(sim.port, Pattern(10), TIMIDENTIFIER), tarvel::RspDataLenErr);
  EXPECT_TRUE(capture.Contains("DLDEstablishProcess: buffer length 0 with 0x6 bytes left"));
  EXPECT_TRUE(capture.Contains("DumpAll:"));
  EXPECT_EQ(Sent(sim, DownloadDataCmd).size(), 1u);
  EXPECT_EQ(Sent(sim, DataHeadCmd).size(), 2u);
}

// With no bytes left, a granted length of 0 raises no error.
TEST(Transfer, ZeroBufferLengthForEmptyDataIsFine) {
  SimLine sim(BoardMode::Agent);
  sim.side().buffer_lengths = {0};
  EXPECT_EQ(sim.manager.DLDEstablishProcess(sim.port, {}, TIMIDENTIFIER), 0);
}

// The remap writes value 0x123456 (1193046 in the log) to address 0. Its four data bytes go low
// first. A second call in the same manager sends nothing more.
TEST(Remap, SendsTheValueOncePerAgentDownloadInTheBootloaderVariant) {
  SimLine sim(BoardMode::Rom);
  sim.manager.DldRemapFlag = 1;
  sim.manager.DldRemapAddr = 0x123456;
  LogCapture capture;
  EXPECT_EQ(sim.manager.DLDEstRemapProcess(sim.port), 0);
  ASSERT_EQ(sim.board.rom.Remaps().size(), 1u);
  EXPECT_EQ(sim.board.rom.Remaps()[0].address, 0u);
  EXPECT_EQ(sim.board.rom.Remaps()[0].value, 0x123456u);
  EXPECT_EQ(Sent(sim, DldWriteMemCmd)[0].data, (Bytes{0x56, 0x34, 0x12, 0x00}));
  EXPECT_TRUE(capture.Contains("DLDEstRemapProcess:DldWriteMemCmd  addr: 0 val:1193046 "));
  EXPECT_EQ(sim.manager.DLDEstRemapProcess(sim.port), 0);
  EXPECT_EQ(sim.board.rom.Remaps().size(), 1u);
}

// The refused address command returns NACK and no write-memory frame follows. The next call
// returns 0 without trying again.
TEST(Remap, IsNotRepeatedAfterAFailedAttempt) {
  SimLine sim(BoardMode::Rom);
  sim.manager.DldRemapFlag = 1;
  sim.manager.DldRemapAddr = 0x10;
  sim.side().Faults().At(DldAssMemAddrCmd, 1, Fault::Nack(0x55));
  EXPECT_EQ(sim.manager.DLDEstRemapProcess(sim.port), NACK);
  EXPECT_EQ(sim.manager.DLDEstRemapProcess(sim.port), 0);
  EXPECT_EQ(Sent(sim, DldAssMemAddrCmd).size(), 1u);
  EXPECT_TRUE(Sent(sim, DldWriteMemCmd).empty());
}

// The Agent variant does nothing even with the flag set, and the Rom variant does nothing when the
// flag was never set. Neither port sees a single write.
TEST(Remap, NothingInTheStepVariantOrWithoutAValue) {
  SimLine agent(BoardMode::Agent);
  agent.manager.DldRemapFlag = 1;
  agent.manager.DldRemapAddr = 0x10;
  EXPECT_EQ(agent.manager.DLDEstRemapProcess(agent.port), 0);
  SimLine rom(BoardMode::Rom);
  EXPECT_EQ(rom.manager.DLDEstRemapProcess(rom.port), 0);
  EXPECT_TRUE(agent.port.Writes().empty());
  EXPECT_TRUE(rom.port.Writes().empty());
}

// A remap value wider than the 32-bit field would be sent cut: it is refused instead.
TEST(Remap, ValueWiderThan32BitsIsRefused) {
  // 0x100000000 is 2^32, one above the largest 32-bit value. The call throws before anything is
  // written.
  SimLine sim(BoardMode::Rom);
  sim.manager.DldRemapFlag = 1;
  sim.manager.DldRemapAddr = 0x100000000;
  EXPECT_THROW(sim.manager.DLDEstRemapProcess(sim.port), std::overflow_error);
  EXPECT_TRUE(sim.port.Writes().empty());
}

TEST(Disconnect, AcknowledgedDisconnectReportsTheBreak) {
  SimLine sim(BoardMode::Agent);
  LogCapture capture;
  // Even an acknowledged disconnect returns DownloadBreakError. Two DisconnectCmd frames go out,
  // with one 0.1 s sleep recorded.
  EXPECT_EQ(sim.manager.DLDEstablishExceptProcess(sim.port, {}, 0), tarvel::DownloadBreakError);
  EXPECT_EQ(Sent(sim, DisconnectCmd).size(), 2u);
  EXPECT_EQ(sim.timing->Sleeps(), (std::vector<double>{0.1}));
  EXPECT_TRUE(capture.Contains("DLDEstablishProcess:Sending disconnect for test end"));
}

TEST(Disconnect, FailedDisconnectReportsTheExchangeCode) {
  SimLine sim(BoardMode::Agent);
  // A bad CRC on every disconnect makes the exchange fail. The call returns that exchange's
  // MsgMaxCntErr and logs the dump.
  sim.side().Faults().Always(DisconnectCmd, Fault::BadCrc());
  LogCapture capture;
  EXPECT_EQ(sim.manager.DLDEstablishExceptProcess(sim.port, {}, 0), tarvel::MsgMaxCntErr);
  EXPECT_TRUE(capture.Contains("DumpAll:"));
}

}  // namespace
}  // namespace flash::download
