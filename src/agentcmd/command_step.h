#pragma once
// One agent command as every device operation performs it: fresh frames made with the
// manager as parent and reset, the port drained of earlier output, then one exchange. An
// operation may do its own checks between making the step and running it.
#include <cstdint>
#include <optional>

#include "agentcmd/lpc_manage.h"
#include "agentcmd/agent_trace.h"
#include "agentcmd/lpc_cmd.h"
#include "agentcmd/lpc_info.h"
#include "agentcmd/lpc_rsp.h"
#include "common/args.h"
#include "common/bytes.h"

namespace flash::agentcmd {

class CommandStep {
 public:
  CommandStep(LPCManage& manager, SerialPort& ser);
  CommandStep(const CommandStep&) = delete;
  CommandStep& operator=(const CommandStep&) = delete;

  // Sets the command id and payload, runs the exchange and dumps the frames when it failed.
  // Returns the exchange's code.
  int Run(uint8_t command, std::optional<Bytes> payload = std::nullopt);
  // The answer's data, empty when it carried none.
  const Bytes& Data() const;

  LPCCmd Cmd;
  LPCRsp Rsp;
  LPCInfo Info;

 private:
  LPCManage& manager_;
  SerialPort& ser_;
};

}  // namespace flash::agentcmd
