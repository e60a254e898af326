/*
 * Checks how ProtocolRsp reads an answer from the port and judges it against the command it
 * answers, by having the fixture's simulated device answer with injected faults. Most cases go
 * through the fixture's Exchange and compare its result code and the error lines logged. The
 * device's Faults() spoil the answer to a given receipt of a given command. Cases cover the order
 * of CheckRsp's tests, the separate check of an agent's Done answer, short reads and the reset
 * marker, what a cut-off read leaves in the response, answers with no or too much data, ROM
 * answers without an FCS, trace and dump output, and refusals of injected faults.
 */
#include <gtest/gtest.h>

#include "download/download_constants.h"
#include "common/checksum.h"
#include "framing_fixture.h"
#include "common/tarvel.h"

namespace flash::download {
namespace {

using testing::Fault;

// Four bytes, little-endian, the form in which a NACK code or a data-head length is carried.
Bytes Le32(uint32_t value) {
  Bytes bytes;
  AppendLe32(bytes, value);
  return bytes;
}

// A NACK status with the given data as is, so the answer need not hold a four-byte code, as in the
// two-byte case below.
Fault NackWithData(Bytes data) {
  Fault fault = Fault::Status(NACK);
  fault.data = std::move(data);
  return fault;
}

// A NACK with a code, whose answer also carries the given check bytes instead of the usual ones.
Fault NackWithIds(uint32_t code, int cid, int ncid) {
  Fault fault = Fault::Nack(code);
  fault.ids = std::pair{cid, ncid};
  return fault;
}

using RspCheckTest = FramingTest;

// Every check of CheckRsp, in its order, reached through answers of the simulated device.
TEST_F(RspCheckTest, ChecksInOrderAgainstTheSimulatedDevice) {
  struct Case {
    const char* name;
    int step;
    int command;
    int sequence;
    std::optional<Fault> fault;
    int result;
    uint32_t nack_code;
    std::vector<std::string> lines;  // error lines, in order
  };
  // Step-1 answers are CRC-checked, while ROM answers are not, so a bad CRC passes there. A
  // command's answer repeats its sequence, but a data packet's answer is one higher and wraps at a
  // byte: 5 is answered 6, 0xFF is answered 0. Wrong check bytes are caught before the NACK is
  // read, so NackErrorCode stays 0. A NACK's code comes from its data, and two bytes give 0.
  // Version answers must hold 12 bytes and selection answers 4, but a refused version skips the
  // length test.
  const Case cases[] = {
      {"accepted version", 1, GetVersionCmd, 0, {}, 0, 0, {}},
      {"accepted rom version", 0, GetVersionCmd, 0, {}, 0, 0, {}},
      {"CRC before everything", 1, GetVersionCmd, 0, Fault::BadCrc(), tarvel::CrcCheckError, 0,
       {"FCS:0x10260736, self.FCS:0xefd9f8c9"}},
      {"rom answers carry no CRC", 0, GetVersionCmd, 0, Fault::BadCrc(), 0, 0, {}},
      {"command", 1, GetVersionCmd, 0, Fault::WrongCommand(SelImageCmd), tarvel::CommandMissMatchErr, 0,
       {"CheckRsp Fail:self.Command=0x21 Cmd.Command=0x20"}},
      {"sequence of a command", 0, SelImageCmd, 3, Fault::WrongSequence(1), tarvel::SequenceCheckError, 0,
       {"Cmd.Command=0x21 self.Sequence=0x4, Cmd.Sequence=0x3"}},
      {"data packet answered one up", 1, DownloadDataCmd, 5, {}, 0, 0, {}},
      {"data packet 0xff answered 0", 1, DownloadDataCmd, 0xFF, {}, 0, 0, {}},
      {"sequence of a data packet", 1, DownloadDataCmd, 5, Fault::WrongSequence(-1), tarvel::SequenceCheckError, 0,
       {"DownloadDataCmd: self.Sequence=0x5, Cmd.Sequence=0x5", "CheckRsp: Status is 0"}},
      {"check bytes", 1, VerifyImageCmd, 0, Fault::WrongIds(CIDV, 0x33), tarvel::CommandIDError, 0, {}},
      {"refusal with wrong check bytes", 1, VerifyImageCmd, 0, NackWithIds(5, 0x00, 0xFF), tarvel::CommandIDError, 0,
       {}},
      {"length bound", 1, DataHeadCmd, 0, Fault::Data(Bytes(13)), tarvel::RspDataLenErr, 0, {}},
      {"refusal with its code", 1, DataHeadCmd, 0, Fault::Nack(5), NACK, 5, {"CheckRsp: Status is Nack"}},
      {"refusal without a code", 0, DataHeadCmd, 0, NackWithData({1, 2}), NACK, 0, {"CheckRsp: Status is Nack"}},
      {"version length", 1, GetVersionCmd, 0, Fault::Data(Bytes(4)), tarvel::RspDataLenErr, 0,
       {"GetVersionCmd: self.Lenth=0x4, not match len 0x0c"}},
      {"refused version, no length test", 1, GetVersionCmd, 0, NackWithData(Le32(5)), NACK, 5,
       {"CheckRsp: Status is Nack"}},
      {"selection length", 0, SelImageCmd, 0, Fault::Data(Bytes(2)), tarvel::RspDataLenErr, 0,
       {"SelImageCmd: self.Lenth=0x2, not match len 0x04"}},
      {"agent's answer to done", 1, DoneCmd, 0, Fault::WrongIds(LPCCIDV, LPCNCIDV), tarvel::CommandIDError, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UseStep(c.step);
    device.Faults().Clear();
    if (c.fault) device.Faults().At(c.command, 1, *c.fault);
    log.Clear();
    // A data head carries the length 0x100 and a data packet four 0xA5 bytes; other commands go
    // without data.
    ProtocolCmd cmd = MakeCmd(c.command, c.sequence, c.command == DataHeadCmd ? std::optional(Le32(0x100)) : std::nullopt);
    if (c.command == DownloadDataCmd) {
      cmd.Data = Bytes(4, 0xA5);
      cmd.Lenth = 4;
    }
    ProtocolRsp rsp("Thread1");
    EXPECT_EQ(Exchange(cmd, rsp), c.result);
    EXPECT_EQ(rsp.NackErrorCode, c.nack_code);
    std::vector<std::string> errors;
    // Only error-level records are compared, which shows that the check-byte and length-bound
    // refusals log no error line.
    for (const auto& record : log.Records()) {
      if (record.level == pelisk::Level::Error) errors.push_back(record.text);
    }
    EXPECT_EQ(errors, c.lines);
  }
}

TEST_F(RspCheckTest, AgentsDoneAnswerIsRecognisedApart) {
  UseStep(1);
  // The first answer carries the agent's LPC check bytes, the second CIDV and 0x00.
  device.Faults().At(DoneCmd, 1, Fault::WrongIds(LPCCIDV, LPCNCIDV));
  device.Faults().At(DoneCmd, 2, Fault::WrongIds(CIDV, 0x00));
  ProtocolCmd done = MakeCmd(DoneCmd);
  ProtocolRsp rsp("Thread1");
  // CheckRsp refuses the LPC answer but CheckDoneCmdRsp accepts it; CheckDoneCmdRsp refuses the
  // second answer, and once the answer's command is changed it reports a mismatch instead.
  EXPECT_EQ(Exchange(done, rsp), tarvel::CommandIDError);
  EXPECT_EQ(rsp.CheckDoneCmdRsp(done), 0);
  EXPECT_EQ(Exchange(done, rsp), tarvel::CommandIDError);
  EXPECT_EQ(rsp.CheckDoneCmdRsp(done), tarvel::CommandIDError);
  rsp.Command = VerifyImageCmd;
  EXPECT_EQ(rsp.CheckDoneCmdRsp(done), tarvel::CommandMissMatchErr);
}

TEST_F(RspCheckTest, ShortReadsAndTheResetMarker) {
  struct Case {
    const char* name;
    int step;
    Fault fault;
    int result;
    int readfixlen;
    std::vector<std::string> errors;
  };
  // A version answer is a 6-byte head and 12 data bytes; in step 1 a 4-byte FCS follows.
  const int version_answer = 6 + 12;
  // readfixlen counts the head bytes read: 0 on silence or an answer after kReadTimeout, the count
  // reached when the head is cut short, and 6 once the head is whole, even when the data (5 of 12)
  // or the FCS (2 of 4) come up short. Four head bytes equal to the reset marker end with
  // DownloadBreakError and no error line; four other bytes are a time-out.
  const Case cases[] = {
      {"silence", 0, Fault::Silence(), tarvel::UartReadWriteTimeOutErr, 0,
       {"Rsp.RecvRsp:", "MsgFix.__len__()=0, ->Cmd 0x20, "}},
      {"answer after the time-out", 0, Fault::Delay(kReadTimeout + 1), tarvel::UartReadWriteTimeOutErr, 0,
       {"Rsp.RecvRsp:", "MsgFix.__len__()=0, ->Cmd 0x20, "}},
      {"answer before the time-out", 1, Fault::Delay(kReadTimeout - 0.5), 0, 6, {}},
      {"part of the head", 1, Fault::ShortFrame(3), tarvel::UartReadWriteTimeOutErr, 3,
       {"Rsp.RecvRsp:", "MsgFix.__len__()=3, ->Cmd 0x20, "}},
      {"reset marker for the head", 1, Fault::ResetMarker(), tarvel::DownloadBreakError, 4, {}},
      {"four other bytes", 0, Fault::ShortFrame(4), tarvel::UartReadWriteTimeOutErr, 4,
       {"Rsp.RecvRsp:", "MsgFix.__len__()=4, ->Cmd 0x20, "}},
      {"five bytes", 0, Fault::ShortFrame(5), tarvel::UartReadWriteTimeOutErr, 5,
       {"Rsp.RecvRsp:", "MsgFix.__len__()=5, ->Cmd 0x20, "}},
      {"part of the data", 0, Fault::ShortFrame(6 + 5), tarvel::UartReadWriteTimeOutErr, 6,
       {"Rsp.RecvRsp:", "MsgData.__len__()=5"}},
      {"part of the FCS", 1, Fault::ShortFrame(version_answer + 2), tarvel::UartReadWriteTimeOutErr, 6,
       {"Rsp.RecvRsp:", "FCSData.__len__()=2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    timing->Advance(10);  // a late answer of the case before has come, and is dropped
    UseStep(c.step);
    device.Faults().Clear();
    device.Faults().At(GetVersionCmd, 1, c.fault);
    log.Clear();
    ProtocolCmd cmd = MakeCmd(GetVersionCmd);
    ProtocolRsp rsp("Thread1");
    EXPECT_EQ(Exchange(cmd, rsp), c.result);
    EXPECT_EQ(rsp.readfixlen, c.readfixlen);
    std::vector<std::string> errors;
    for (const auto& record : log.Records()) {
      if (record.level == pelisk::Level::Error) errors.push_back(record.text);
    }
    EXPECT_EQ(errors, c.errors);
    // GlobalReset is logged in the break case and in no other.
    EXPECT_EQ(log.Contains("GlobalReset"), c.result == tarvel::DownloadBreakError);
  }
}

TEST_F(RspCheckTest, ShortDataLeavesTheNewHeadWithTheOldData) {
  // Eight bytes are the 6-byte head and 2 of the 12 data bytes.
  device.Faults().At(GetVersionCmd, 1, Fault::ShortFrame(8));
  ProtocolCmd cmd = MakeCmd(GetVersionCmd, 9);
  ProtocolRsp rsp("Thread1");
  rsp.Reset();
  cmd.Send(port);
  EXPECT_EQ(rsp.RecvRsp(port, cmd), tarvel::UartReadWriteTimeOutErr);
  // The head fields already hold the new answer while Data stays empty from Reset, so after a
  // time-out the fields do not form one consistent answer.
  EXPECT_EQ(rsp.Command, GetVersionCmd);
  EXPECT_EQ(rsp.Sequence, 9);
  EXPECT_EQ(rsp.Lenth, 12);
  EXPECT_FALSE(rsp.Data);
}

TEST_F(RspCheckTest, EmptyAndOverlongAnswers) {
  UseStep(1);
  ProtocolCmd verify = MakeCmd(VerifyImageCmd);
  ProtocolRsp rsp("Thread1");
  // An answer without data gives an empty Data rather than none, and its FCS covers the 6-byte
  // head alone.
  EXPECT_EQ(Exchange(verify, rsp), 0);
  EXPECT_EQ(rsp.Data, Bytes{});
  EXPECT_EQ(rsp.FCS, Crc32(ByteView(rsp.RspBytes()).first(6)));  // the head alone

  // A 13-byte answer is read whole, so the next answer starts aligned.
  device.Faults().At(DataHeadCmd, 1, Fault::Data(Bytes(13, 0x77)));
  ProtocolCmd head = MakeCmd(DataHeadCmd, 0, Le32(0x100));
  EXPECT_EQ(Exchange(head, rsp), tarvel::RspDataLenErr);
  EXPECT_EQ(rsp.Data->size(), 13u);
  EXPECT_EQ(port.Pending(), 0u);
  // The next exchange succeeds and reads the device's buffer length, so no stray byte was left
  // behind.
  EXPECT_EQ(Exchange(head, rsp), 0);
  EXPECT_EQ(ReadLe32(*rsp.Data, 0), device.buffer_length);
}

TEST_F(RspCheckTest, RomAnswersHaveNoCheckField) {
  ProtocolCmd version = MakeCmd(GetVersionCmd);
  ProtocolRsp rsp("Thread1");
  // The answer is 18 bytes, the head and 12 version bytes, with FCS left at 0; CheckCrc returns 1
  // for it.
  EXPECT_EQ(Exchange(version, rsp), 0);
  EXPECT_EQ(rsp.FCS, 0u);
  EXPECT_EQ(rsp.RspBytes().size(), 18u);
  EXPECT_EQ(rsp.CheckCrc(version), 1);
  EXPECT_EQ(*rsp.Data, device.version);
}

TEST_F(RspCheckTest, ReceiveTraceShowsTheHeadThenTheWholeAnswer) {
  UseStep(1);
  ProtocolCmd select = MakeCmd(SelImageCmd);
  ProtocolRsp rsp("Thread1");
  rsp.Reset();
  select.Send(port);
  Trace().SetTraceInfo("1", std::string());
  log.Clear();
  ASSERT_EQ(rsp.RecvRsp(port, select), 0);
  const std::string head = "2100cd320004";
  // trans renders the bytes as lowercase hex; the whole answer's first 12 digits are the head.
  const std::string whole = Trace().trans(rsp.RspBytes());
  EXPECT_EQ(log.Texts("Thread1"),
            (std::vector<std::string>{"Rsp.RecvRsp:MsgFix", head + "00000000", "Rsp.RecvRsp:Msg", whole}));
  EXPECT_EQ(whole.substr(0, 12), head);
}

TEST_F(RspCheckTest, DumpFollowsItsTwoSwitches) {
  ProtocolRsp rsp("Thread1");
  rsp.Reset();
  // A 6-byte head with length 0, so any dump shows Len=0 and these six bytes; over both calls only
  // one dump of two lines appears.
  rsp.UnpackFix(Bytes{0x20, 0, CIDV, NCIDV, 0, 0});
  Trace().SetTraceInfo("40", std::string());
  rsp.Dump();
  Trace().SetTraceInfo("2", std::string());
  rsp.Dump();
  EXPECT_EQ(log.Texts("Thread1"), (std::vector<std::string>{"RspDump:Len=0", "2000cd320000"}));
}

}  // namespace
}  // namespace flash::download

namespace flash::download {
namespace {

// With fault injection on, the device refuses each spoiled send with the code the exchange
// loop retries on, and the fourth send of a data packet goes through.
TEST_F(RspCheckTest, InjectedFaultsAreRefusedUntilTheCleanSend) {
  UseStep(1);
  Trace().SetTraceInfo("0", std::string(tarvel::TestProtocolMagic));
  ProtocolCmd packet = MakeCmd(DownloadDataCmd, 7, Bytes(64, 0x3C));
  ProtocolRsp rsp("Thread1");
  std::vector<std::pair<int, uint32_t>> outcomes;
  // NackErrorCode carries the device's code for each refusal, command ID, then length CRC, then
  // CRC; the clean fourth send is recorded with its 64 bytes unchanged.
  for (int attempt = 0; attempt < 4; ++attempt) {
    packet.ErrCount = attempt;
    const int result = Exchange(packet, rsp);
    outcomes.emplace_back(result, rsp.NackErrorCode);
  }
  EXPECT_EQ(outcomes, (std::vector<std::pair<int, uint32_t>>{{NACK, tarvel::CommandIDError},
                                                             {NACK, tarvel::LenCrcCheckError},
                                                             {NACK, tarvel::CrcCheckError},
                                                             {0, 0}}));
  EXPECT_EQ(device.Received().back().frame.data, Bytes(64, 0x3C));
}

}  // namespace
}  // namespace flash::download
