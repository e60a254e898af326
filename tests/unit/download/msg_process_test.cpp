// The exchange loop: tries, waits and the NACK policy, against the simulated board.
#include <gtest/gtest.h>

#include "download/download_constants.h"
#include "download/download_trace.h"
#include "download/protocol_cmd.h"
#include "download/protocol_info.h"
#include "download/protocol_rsp.h"
#include "sim_line.h"
#include "support/log_capture.h"
#include "support/row_names.h"

namespace flash::download {
namespace {

using testing::BoardMode;
using testing::Fault;
using testing::LogCapture;
using testing::SimLine;

// Command, answer and info for one MsgProcess call, all under the Thread1 module, reset, with only
// the command number set.
struct Exchange {
  explicit Exchange(int command) : Cmd("Thread1"), Rsp("Thread1"), Info("Thread1") {
    Cmd.Reset();
    Rsp.Reset();
    Info.Reset();
    Cmd.Command = command;
  }
  ProtocolCmd Cmd;
  ProtocolRsp Rsp;
  ProtocolInfo Info;
};

struct Row {
  const char* name;
  BoardMode mode;
  int command;
  std::vector<std::pair<int, Fault>> faults;  // try number (from 1), fault
  int ret;
  // Expected virtual sleeps: 1 after each silent try, 0.1 after each bad answer or resent NACK,
  // and 1.2 before giving up on silence.
  std::vector<double> sleeps;
  // How many frames of this command the simulated side counted.
  int sends;
  // The last Error-level Thread1 line starting with "MsgProcess", or null when none is expected.
  const char* last_error;
};

const Fault kSilent = Fault::Silence();
const Fault kBadCrc = Fault::BadCrc();

// Numbers the faults from 1 in list order, so the nth fault spoils the nth try.
std::vector<std::pair<int, Fault>> Tries(std::initializer_list<Fault> faults) {
  std::vector<std::pair<int, Fault>> out;
  int n = 0;
  for (const auto& fault : faults) out.emplace_back(++n, fault);
  return out;
}

const std::vector<Row>& Rows() {
  // Three silences end in UartReadWriteTimeOutErr, and five spoiled tries of any kind end in
  // MsgMaxCntErr. For example, silent, bad, silent, silent times out after four sends, while two
  // silences and three bad answers reach five first. NACKs with CrcCheckError, CommandIDError or
  // LenCrcCheckError are resent after 0.1, and any other code returns NACK at once. Wrong ids in
  // an agent's done answer are resent without any sleep.
  static const std::vector<Row> rows = {
      {"answered at once", BoardMode::Agent, GetVersionCmd, {}, 0, {}, 1, nullptr},
      {"silent three times", BoardMode::Agent, GetVersionCmd, Tries({kSilent, kSilent, kSilent}),
       tarvel::UartReadWriteTimeOutErr, {1, 1, 1, 1.2}, 3, "MsgProcess: RecvRsp RspNoCount 3, return "},
      {"silent disconnect writes twice per try", BoardMode::Agent, DisconnectCmd,
       Tries({kSilent, kSilent, kSilent, kSilent, kSilent, kSilent}),
       tarvel::UartReadWriteTimeOutErr, {1, 1, 1, 1.2}, 6, "MsgProcess: RecvRsp RspNoCount 3, return "},
      {"five bad answers", BoardMode::Agent, GetVersionCmd, Tries({kBadCrc, kBadCrc, kBadCrc, kBadCrc, kBadCrc}),
       tarvel::MsgMaxCntErr, {0.1, 0.1, 0.1, 0.1, 0.1}, 5, "MsgProcess: RecvRsp Ret=0xd, exceed MaxErrCount=4 "},
      {"two silent, three bad", BoardMode::Agent, SelImageCmd,
       Tries({kSilent, kBadCrc, kSilent, kBadCrc, kBadCrc}), tarvel::MsgMaxCntErr, {1, 0.1, 1, 0.1, 0.1}, 5,
       "MsgProcess: RecvRsp Ret=0xd, exceed MaxErrCount=4 "},
      {"silent, bad, silent, silent", BoardMode::Agent, VerifyImageCmd, Tries({kSilent, kBadCrc, kSilent, kSilent}),
       tarvel::UartReadWriteTimeOutErr, {1, 0.1, 1, 1, 1.2}, 4, "MsgProcess: RecvRsp RspNoCount 3, return "},
      {"short answers are not silence", BoardMode::Rom, VerifyImageCmd,
       Tries({Fault::ShortFrame(3), Fault::ShortFrame(5), Fault::ShortFrame(1), Fault::ShortFrame(2),
              Fault::ShortFrame(4)}),
       tarvel::MsgMaxCntErr, {1, 1, 1, 1, 1}, 5, "MsgProcess: RecvRsp Ret=0xd, exceed MaxErrCount=4 "},
      {"reset marker in place of answers", BoardMode::Rom, GetVersionCmd,
       Tries({Fault::ResetMarker(), Fault::ResetMarker(), Fault::ResetMarker(), Fault::ResetMarker(),
              Fault::ResetMarker()}),
       tarvel::MsgMaxCntErr, {1, 1, 1, 1, 1}, 5, "MsgProcess: RecvRsp Ret=0xd, exceed MaxErrCount=4 "},
      {"reset marker, then an answer", BoardMode::Rom, GetVersionCmd, Tries({Fault::ResetMarker()}), 0, {1}, 2,
       "MsgProcess: RecvRsp Ret=0xb"},
      {"NACK CrcCheckError is resent", BoardMode::Agent, VerifyImageCmd,
       Tries({Fault::Nack(tarvel::CrcCheckError), Fault::Nack(tarvel::CrcCheckError)}), 0, {0.1, 0.1}, 3,
       "MsgProcess: CheckRsp Ret=0x1"},
      {"NACK CommandIDError is resent", BoardMode::Agent, VerifyImageCmd,
       Tries({Fault::Nack(tarvel::CommandIDError)}), 0, {0.1}, 2, "MsgProcess: CheckRsp Ret=0x1"},
      {"NACK LenCrcCheckError is resent", BoardMode::Rom, VerifyImageCmd,
       Tries({Fault::Nack(tarvel::LenCrcCheckError)}), 0, {0.1}, 2, "MsgProcess: CheckRsp Ret=0x1"},
      {"NACK with another code ends at once", BoardMode::Agent, VerifyImageCmd, Tries({Fault::Nack(0x1234)}), NACK, {},
       1, "MsgProcess: CheckRsp Ret=0x1, Errorcdoe = 0x1234"},
      {"NACK 0xFFFFFFFF ends at once", BoardMode::Rom, DataHeadCmd, Tries({Fault::Nack(0xFFFFFFFF)}), NACK, {}, 1,
       "MsgProcess: CheckRsp Ret=0x1, Errorcdoe = 0xffffffff"},
      {"agent's done answer", BoardMode::Agent, DoneCmd, {}, 0, {}, 1, nullptr},
      {"agent's ids are refused by the ROM", BoardMode::Rom, DoneCmd,
       Tries({Fault::WrongIds(LPCCIDV, LPCNCIDV), Fault::WrongIds(LPCCIDV, LPCNCIDV)}), 0, {0.1, 0.1}, 3,
       "MsgProcess: CheckRsp Ret=0x8"},
      {"step done answer with other ids: resent at once", BoardMode::Agent, DoneCmd,
       Tries({Fault::WrongIds(0x11, 0xEE), Fault::WrongIds(0x11, 0xEE), Fault::WrongIds(0x11, 0xEE),
              Fault::WrongIds(0x11, 0xEE), Fault::WrongIds(0x11, 0xEE)}),
       tarvel::MsgMaxCntErr, {}, 5, "MsgProcess: RecvRsp Ret=0xd, exceed MaxErrCount=4 "},
      {"wrong command, then wrong sequence", BoardMode::Agent, SelImageCmd,
       Tries({Fault::WrongCommand(0x22), Fault::WrongSequence()}), 0, {0.1, 0.1}, 3, "MsgProcess: CheckRsp Ret=0x7"},
      {"late answer within the time-out", BoardMode::Agent, GetVersionCmd, Tries({Fault::Delay(1.5)}), 0, {}, 1,
       nullptr},
      {"answer later than the time-out", BoardMode::Agent, GetVersionCmd, Tries({Fault::Delay(2.5)}), 0, {1}, 2,
       "MsgProcess: RecvRsp Ret=0xa"},
  };
  return rows;
}

class ExchangeTable : public ::testing::TestWithParam<Row> {};

// Each row runs one MsgProcess on a fresh line in the row's mode, with the faults placed on the
// row's command. It compares the return code, the sleeps, the send count and the last error line.
TEST_P(ExchangeTable, TriesWaitsAndResult) {
  const Row& row = GetParam();
  SimLine sim(row.mode);
  // Faults go to the side that matches the line's mode, ROM or agent.
  for (const auto& [try_number, fault] : row.faults) sim.side().Faults().At(row.command, try_number, fault);
  Exchange x(row.command);
  LogCapture capture;

  EXPECT_EQ(sim.manager.MsgProcess(sim.port, x.Cmd, x.Rsp, x.Info), row.ret);

  EXPECT_EQ(sim.timing->Sleeps(), row.sleeps);
  EXPECT_EQ(sim.side().Faults().Tries(row.command), row.sends);
  std::string last_error;
  for (const auto& record : capture.Records()) {
    if (record.level == pelisk::Level::Error && record.module == "Thread1" &&
        record.text.rfind("MsgProcess", 0) == 0) {
      // A later match overwrites an earlier one, so only the last error line is kept.
      last_error = record.text;
    }
  }
  // A null last_error means no such line may appear.
  EXPECT_EQ(last_error, row.last_error ? row.last_error : "");
}

INSTANTIATE_TEST_SUITE_P(Exchange, ExchangeTable, ::testing::ValuesIn(Rows()), testing::RowName());

TEST(Exchange, RefusalCodeStaysInTheAnswer) {
  SimLine sim(BoardMode::Agent);
  sim.side().Faults().At(VerifyImageCmd, 1, Fault::Nack(5000));
  Exchange x(VerifyImageCmd);
  // The refusal code 5000 is kept in Rsp.NackErrorCode for the caller.
  EXPECT_EQ(sim.manager.MsgProcess(sim.port, x.Cmd, x.Rsp, x.Info), NACK);
  EXPECT_EQ(x.Rsp.NackErrorCode, 5000u);
}

TEST(Exchange, StoresWhatAGoodAnswerCarries) {
  SimLine sim(BoardMode::Rom);
  sim.board.rom.SetRomVersion(0x1122334455667788);
  sim.board.rom.buffer_lengths = {0x800};
  Exchange version(GetVersionCmd);
  ASSERT_EQ(sim.manager.MsgProcess(sim.port, version.Cmd, version.Rsp, version.Info), 0);
  // The version arrives as its eight bytes, lowest first, followed by 'ROM1'.
  EXPECT_EQ(version.Info.Version, (Bytes{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 'R', 'O', 'M', '1'}));
  // The version answer has moved the other-command sequence from 0 to 1.
  EXPECT_EQ(version.Info.CurOtherCmdSequence, 1);

  Exchange select(SelImageCmd);
  ASSERT_EQ(sim.manager.MsgProcess(sim.port, select.Cmd, select.Rsp, select.Info), 0);
  EXPECT_EQ(select.Info.CurImageId, TIMIDENTIFIER);

  Exchange head(DataHeadCmd);
  head.Cmd.Lenth = 4;
  head.Cmd.Data = Bytes{0x00, 0x10, 0x00, 0x00};
  ASSERT_EQ(sim.manager.MsgProcess(sim.port, head.Cmd, head.Rsp, head.Info), 0);
  // The data head answer's buffer length is stored in Info.
  EXPECT_EQ(head.Info.BufferLen, 0x800u);
}

// A data head answer that passes every check but carries fewer than 4 bytes holds no buffer
// length: reading one from it would read past its end.
TEST(Exchange, ShortDataHeadAnswerIsAProtocolError) {
  SimLine sim(BoardMode::Agent);
  sim.side().Faults().At(DataHeadCmd, 1, Fault::Data({0x00, 0x10}));
  Exchange head(DataHeadCmd);
  head.Cmd.Lenth = 4;
  head.Cmd.Data = Bytes{0x00, 0x10, 0x00, 0x00};
  LogCapture capture;
  EXPECT_THROW(sim.manager.MsgProcess(sim.port, head.Cmd, head.Rsp, head.Info), std::runtime_error);
  // The answer carries 2 data bytes, fewer than the 4 needed, so MsgProcess throws rather than
  // reading a buffer length.
  EXPECT_TRUE(capture.Contains("MsgProcess: answer to cmd 0x31 carries 2 data bytes, 4 needed"));
}

TEST(Exchange, ResentDataPacketKeepsItsSequenceAndTheCounterWrapsAt256) {
  SimLine sim(BoardMode::Agent);
  Exchange x(DownloadDataCmd);
  x.Info.CurDownCmdSequence = 255;
  x.Cmd.Lenth = 1;
  x.Cmd.Data = Bytes{0xAB};
  sim.side().Faults().At(DownloadDataCmd, 1, kBadCrc);
  // A bad CRC on the first try forces one resend.
  ASSERT_EQ(sim.manager.MsgProcess(sim.port, x.Cmd, x.Rsp, x.Info), 0);
  const auto received = sim.side().Received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].frame.sequence, 255);
  // The resend carries sequence 255 again. Only after success does the download counter wrap to 0,
  // while the other-command counter stays untouched.
  EXPECT_EQ(received[1].frame.sequence, 255);
  EXPECT_EQ(x.Info.CurDownCmdSequence, 0);
  EXPECT_EQ(x.Info.CurOtherCmdSequence, 0);
}

// The protocol fault injection spoils the first tries; the exchange gets through on a later
// one, with the try number handed to the frame builder each time.
TEST(Exchange, InjectedFaultsAreOvercomeByLaterTries) {
  SimLine sim(BoardMode::Agent);
  ASSERT_EQ(sim.manager.DLDPreSync(sim.port), 0);  // a damaged frame is the agent's only within a transfer
  // Drops the pre-sync's sleeps, so only this exchange's sleeps are compared below.
  sim.timing->ClearWaits();
  // Setting trace info 0 to the test protocol magic turns on fault injection. It is switched off
  // again with nullopt right after the call.
  Trace().SetTraceInfo("0", std::string(tarvel::TestProtocolMagic));
  Exchange x(DownloadDataCmd);
  x.Cmd.Lenth = 2;
  x.Cmd.Data = Bytes{1, 2};
  const int ret = sim.manager.MsgProcess(sim.port, x.Cmd, x.Rsp, x.Info);
  Trace().SetTraceInfo("0", std::nullopt);
  EXPECT_EQ(ret, 0);
  const auto received = sim.side().Received();
  // Three spoiled tries are counted before the fourth gets through.
  EXPECT_EQ(x.Cmd.ErrCount, 3);
  ASSERT_EQ(received.size(), 4u);
  // The spoilings come in this order: command id, length CRC, then data CRC. Each is followed by a
  // 0.1 sleep.
  EXPECT_EQ(received[0].error, tarvel::CommandIDError);
  EXPECT_EQ(received[1].error, tarvel::LenCrcCheckError);
  EXPECT_EQ(received[2].error, tarvel::CrcCheckError);
  EXPECT_EQ(received[3].error, 0);
  EXPECT_EQ(sim.timing->Sleeps(), (std::vector<double>{0.1, 0.1, 0.1}));
}

}  // namespace
}  // namespace flash::download
