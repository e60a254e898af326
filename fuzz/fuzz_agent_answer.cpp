// The host's reading and checking of an agent answer, on any bytes the line may deliver.
// Input: byte 0 picks the command that was sent, byte 1 is its sequence number, the rest is
// what arrives on the line.
#include <array>
#include <cstddef>
#include <cstdint>

#include "agentcmd/lpc_cmd.h"
#include "agentcmd/lpc_constants.h"
#include "agentcmd/lpc_rsp.h"
#include "fuzz_support.h"
#include "common/tarvel.h"

using namespace flash;
using namespace flash::agentcmd;

namespace {

constexpr std::array<uint8_t, 9> kCommands = {LpcFlashErase, LpcMemRead,   LpcMemWrite,      LpcFlhBlkRead, LpcEFuseRead,
                                              LpcEFuseBurn,  LpcBurnOne,   LpcGetBurnStatus, LpcSysReset};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietAndInstant();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  LPCCmd cmd("Thread0");
  cmd.Command = kCommands[data[0] % kCommands.size()];
  cmd.Sequence = data[1];
  fuzz::PlaybackPort port(ByteView(data + 2, size - 2));
  LPCRsp rsp("Thread0");
  rsp.Reset();

  const int received = rsp.RecvRsp(port, cmd);
  FUZZ_REQUIRE(rsp.readfixlen >= 0 && rsp.readfixlen <= int(RspFixLen));
  if (received != 0) {
    FUZZ_REQUIRE(received == tarvel::UartReadWriteTimeOutErr || received == tarvel::CmdParaError);
    return 0;
  }
  FUZZ_REQUIRE(rsp.Data.has_value());
  FUZZ_REQUIRE(rsp.RspBytes().size() == RspFixLen + rsp.Data->size() + RspCrcLen);
  const int checked = rsp.CheckRsp(cmd);
  FUZZ_REQUIRE(fuzz::IsAnswerCheckResult(checked, NACK));
  if (checked == 0 && cmd.Command != LpcSysReset) {
    FUZZ_REQUIRE(rsp.CheckCrc(cmd) == 1);
    FUZZ_REQUIRE(rsp.Command == cmd.Command && rsp.Sequence == cmd.Sequence);
  }
  if (checked == 0 && cmd.Command == LpcFlhBlkRead && rsp.Status == 0) {
    FUZZ_REQUIRE(rsp.Data->size() == MaxRspFlhBlkRdDataLen);
  }
  return 0;
}
