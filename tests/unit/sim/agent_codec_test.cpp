/*
 * Tests the agent side of the simulator's codec. AgentCommandDecoder rebuilds LPCCmd frames from
 * input that arrives in arbitrary pieces, and it classifies damaged frames with a status that
 * AgentRefusalCode maps onto a tarvel error code. The answer builders produce a six-byte header,
 * the data and a trailing little-endian CRC-32 over everything before it. ApplyFieldFaults
 * rewrites an answer's fields from a Fault before Encode. Commands come from the line's own LPCCmd
 * encoder, so both ends are checked against the same frame layout.
 */
#include "sim/agent_codec.h"

#include <gtest/gtest.h>

#include "agentcmd/lpc_cmd.h"
#include "agentcmd/lpc_constants.h"
#include "common/checksum.h"
#include "common/tarvel.h"

namespace flash::testing {
namespace {

// Lenth is set only when there is a payload; a nullopt payload gives a frame with no data, as used
// for the system reset.
Bytes Frame(int command, int sequence, std::optional<Bytes> data) {
  agentcmd::LPCCmd cmd("Thread0");
  cmd.Command = command;
  cmd.Sequence = sequence;
  if (data) cmd.Lenth = data->size();
  cmd.Data = std::move(data);
  return cmd.CmdBytes();
}

TEST(AgentCodec, DecoderTakesCommandsInPiecesAndTogether) {
  const Bytes first = Frame(agentcmd::LpcMemRead, 1, Bytes{8, 0, 0, 0, 0, 0, 0, 0});
  const Bytes second = Frame(agentcmd::LpcSysReset, 2, std::nullopt);
  Bytes both = first;
  Append(both, second);

  AgentCommandDecoder decoder;
  // Neither the first 5 bytes nor the next 10 complete a frame, so the decoder keeps them and
  // returns nothing. The last push completes both frames, and they come back in order.
  EXPECT_TRUE(decoder.Push(ByteView(both).first(5)).empty());
  EXPECT_TRUE(decoder.Push(ByteView(both).subspan(5, 10)).empty());
  const auto results = decoder.Push(ByteView(both).subspan(15));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].status, AgentDecodeStatus::Ok);
  EXPECT_EQ(results[0].command.Command, agentcmd::LpcMemRead);
  EXPECT_EQ(results[0].command.Data, (Bytes{8, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(results[1].command.Command, agentcmd::LpcSysReset);
  EXPECT_EQ(results[1].command.Sequence, 2);
  EXPECT_EQ(decoder.Buffered(), 0u);
}

TEST(AgentCodec, DamagedCommandsAndTheirRefusalCodes) {
  struct Case {
    const char* what;
    size_t byte;
    AgentDecodeStatus status;
    int code;
  } cases[] = {
      {"check byte", 2, AgentDecodeStatus::BadFcs, tarvel::CrcCheckError},
      {"length CRC", 7, AgentDecodeStatus::BadLenCrc, tarvel::LenCrcCheckError},
      {"payload", 9, AgentDecodeStatus::BadFcs, tarvel::CrcCheckError},
  };
  for (const Case& c : cases) {
    Bytes frame = Frame(agentcmd::LpcMemRead, 0, Bytes(8, 0));
    // Flipping bit 6 of one byte shows which check catches which damage. Offset 7 is caught by the
    // length CRC, offsets 2 and 9 by the frame check sequence. In each case the decoder reports
    // one result and drops the whole frame.
    frame[c.byte] ^= 0x40;
    AgentCommandDecoder decoder;
    const auto results = decoder.Push(frame);
    ASSERT_EQ(results.size(), 1u) << c.what;
    EXPECT_EQ(results[0].status, c.status) << c.what;
    EXPECT_EQ(AgentRefusalCode(results[0].status), c.code) << c.what;
    EXPECT_EQ(decoder.Buffered(), 0u) << c.what;
  }
  // A wrong check byte under an FCS that covers it: the agent refuses the identity.
  agentcmd::LPCCmd cmd("Thread0");
  cmd.CID = 0x4D;
  EXPECT_EQ(DecodeAgentCommand(cmd.CmdBytes()).status, AgentDecodeStatus::BadIdentity);
}

TEST(AgentCodec, AnswerBytes) {
  AgentCommand cmd;
  cmd.Command = agentcmd::LpcGetBurnStatus;
  cmd.Sequence = 9;
  const Bytes accept = AcceptAnswer(cmd, {1, 0, 0, 0}).Encode();
  // The first ten bytes are the six header bytes, here with status 0 and length 4, followed by the
  // four data bytes. The CRC-32 of those ten bytes follows at offset 10.
  EXPECT_EQ(Bytes(accept.begin(), accept.begin() + 10), (Bytes{0x44, 9, 0x4C, 0xB3, 0, 4, 1, 0, 0, 0}));
  EXPECT_EQ(ReadLe32(accept, 10), Crc32(ByteView(accept).first(10)));

  const Bytes nack = NackAnswer(cmd, tarvel::CrcCheckError).Encode();
  // A refusal carries status 1, length 4, and the error code as four little-endian bytes.
  EXPECT_EQ(Bytes(nack.begin() + 4, nack.begin() + 10), (Bytes{1, 4, uint8_t(tarvel::CrcCheckError), 0, 0, 0}));

  const Bytes block = FlashBlockAnswer(cmd, Bytes(agentcmd::MaxRspFlhBlkRdDataLen, 7)).Encode();
  // A flash-block answer must carry exactly MaxRspFlhBlkRdDataLen data bytes; any other length,
  // such as 16 below, throws invalid_argument.
  EXPECT_EQ(block.size(), 6 + agentcmd::MaxRspFlhBlkRdDataLen + 4);
  EXPECT_EQ(block[5], 0xFA);
  EXPECT_EQ(ReadLe32(block, block.size() - 4), Crc32(ByteView(block).first(block.size() - 4)));
  EXPECT_THROW(FlashBlockAnswer(cmd, Bytes(16, 0)), std::invalid_argument);

  EXPECT_EQ(SysResetAckData(), (Bytes{0x5A, 0x7A, 0x5A, 0x7A, 0x5A, 0x7A, 0x5A, 0x7A}));
  // 256 data bytes are more than the single length byte can express, so Encode throws
  // length_error.
  EXPECT_THROW(AcceptAnswer(cmd, Bytes(256, 0)).Encode(), std::length_error);
}

TEST(AgentCodec, FieldFaults) {
  AgentCommand cmd;
  cmd.Command = agentcmd::LpcMemRead;
  cmd.Sequence = 3;
  AgentAnswer answer = AcceptAnswer(cmd, {1, 2});
  Fault fault = Fault::WrongSequence(2);
  fault.ids = std::pair{0x11, 0x22};
  fault.bad_crc = true;
  ApplyFieldFaults(answer, fault);
  const Bytes wire = answer.Encode();
  // WrongSequence(2) sends sequence 3 as 5, and ids overwrites bytes 2 and 3 with 0x11 and 0x22.
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 4), (Bytes{0x21, 5, 0x11, 0x22}));
  // With two data bytes the CRC sits at offset 8; bad_crc makes it disagree with the CRC of the
  // preceding bytes.
  EXPECT_NE(ReadLe32(wire, 8), Crc32(ByteView(wire).first(8)));

  AgentAnswer refused = AcceptAnswer(cmd, {1, 2});
  ApplyFieldFaults(refused, Fault::Nack(tarvel::LenCrcCheckError));
  EXPECT_EQ(refused.Status, agentcmd::NACK);
  // A Nack fault replaces both the status and the data, so the original two data bytes are gone.
  EXPECT_EQ(refused.Data, (Bytes{uint8_t(tarvel::LenCrcCheckError), 0, 0, 0}));
}

}  // namespace
}  // namespace flash::testing
