// The host's reading and checking of a download-protocol answer, on any bytes the line may
// deliver. Input: byte 0 picks the command that was sent, byte 1 is its sequence number, bit 0
// of byte 2 the variant (step when set), the rest is what arrives on the line.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "download/download_constants.h"
#include "download/protocol_cmd.h"
#include "download/protocol_rsp.h"
#include "fuzz_support.h"
#include "common/tarvel.h"

using namespace flash;
using namespace flash::download;

namespace {

constexpr std::array<uint8_t, 10> kCommands = {GetVersionCmd, SelImageCmd,   VerifyImageCmd,   DataHeadCmd,
                                               DownloadDataCmd, DoneCmd,     DisconnectCmd,    DldAssMemAddrCmd,
                                               DldWriteMemCmd,  DldReadMemCmd};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietAndInstant();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  ProtocolCmd cmd("Thread0");
  cmd.Reset();
  cmd.Command = kCommands[data[0] % kCommands.size()];
  cmd.Sequence = data[1];
  const int step = data[2] & 1;
  const ByteView line(data + 3, size - 3);
  fuzz::PlaybackPort port(line);
  port.set_step(step);
  ProtocolRsp rsp("Thread0");
  rsp.Reset();

  const int received = rsp.RecvRsp(port, cmd);
  FUZZ_REQUIRE(rsp.readfixlen >= 0 && rsp.readfixlen <= int(RspFixLen));
  FUZZ_REQUIRE(rsp.step == step);
  if (received != 0) {
    FUZZ_REQUIRE(received == tarvel::UartReadWriteTimeOutErr || received == tarvel::DownloadBreakError);
    FUZZ_REQUIRE(received != tarvel::DownloadBreakError || rsp.readfixlen == 4);
    return 0;
  }
  // A complete answer is read exactly, never beyond its end, and re-serialises to itself.
  FUZZ_REQUIRE(rsp.Data.has_value() && rsp.Data->size() == size_t(rsp.Lenth));
  const Bytes again = rsp.RspBytes();
  FUZZ_REQUIRE(again.size() == RspFixLen + rsp.Data->size() + (step ? RspCrcLen : 0));
  FUZZ_REQUIRE(port.in_waiting() == line.size() - again.size());
  FUZZ_REQUIRE(std::equal(again.begin(), again.end(), line.begin()));

  const uint32_t nack_before = rsp.NackErrorCode;
  const int checked = rsp.CheckRsp(cmd);
  FUZZ_REQUIRE(fuzz::IsAnswerCheckResult(checked, NACK));
  FUZZ_REQUIRE(checked == NACK || rsp.NackErrorCode == nack_before);
  if (checked == 0) {
    FUZZ_REQUIRE(rsp.Command == cmd.Command && rsp.Status != NACK && size_t(rsp.Lenth) <= MaxRspDataLen);
    FUZZ_REQUIRE(rsp.Command != GetVersionCmd || rsp.Lenth == 12);
    FUZZ_REQUIRE(rsp.Command != SelImageCmd || rsp.Lenth == 4);
  }
  const int done = rsp.CheckDoneCmdRsp(cmd);
  FUZZ_REQUIRE(done == 0 || done == tarvel::CommandMissMatchErr || done == tarvel::CommandIDError);
  return 0;
}
