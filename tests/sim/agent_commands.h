#pragma once
// What the simulated agent does for each agent command, on the simulated chip: the answer to
// a decoded command. Framing, the sync word and faults are SimAgent's.
#include <cstdint>
#include <optional>
#include <vector>

#include "common/bytes.h"
#include "sim/agent_chip.h"
#include "sim/agent_codec.h"

namespace flash::testing {

// Error codes the agent puts in a refusal beside the framing ones (CrcCheckError,
// CommandIDError, LenCrcCheckError); the host never repeats a command refused with these.
inline constexpr uint32_t kAgentBadPayload = 0x80000001;
inline constexpr uint32_t kAgentBadAddress = 0x80000002;
inline constexpr uint32_t kAgentUnknownCommand = 0x80000003;

// Burn statuses the agent reports for a burn that went wrong (a scripted status overrides them).
inline constexpr uint32_t kBurnNoImage = 0xE001;       // no image arrived since the trigger
inline constexpr uint32_t kBurnWrongImage = 0xE002;    // the image is not the one announced
inline constexpr uint32_t kBurnNoSuchFlash = 0xE003;   // the trigger named no flash of the chip
inline constexpr uint32_t kBurnOutsideFlash = 0xE004;  // the body does not fit at its address

class AgentCommands {
 public:
  explicit AgentCommands(SimChip& chip) : chip_(chip) {}

  AgentAnswer Handle(const AgentCommand& cmd);
  // An image arrived whole over the download protocol (its head's identifier and burn address,
  // its body): after a burn-one trigger the agent burns the body into the flash the trigger
  // named, at the burn address, and keeps the result in the chip's `burnt` list. `body` is
  // shorter than `body_size` when the board keeps no data; the flash is then left alone.
  void ImageArrived(uint32_t image_id, uint32_t burn_address, ByteView body, uint32_t body_size);
  // The chip restarted: a trigger, its burn's result and a requested reset are gone with the
  // agent (the record of commands received stays, for tests).
  void Restart();

  // Every intact command handled, in order, for tests to look at.
  std::vector<AgentCommand> received;
  // The image the last burn-one command announced, and its storage id (0: none).
  std::optional<uint32_t> announced_image;
  uint8_t announced_storage = 0;
  // Set by a system reset command; the chip restarts after its acknowledgement.
  bool reset_requested = false;

 private:
  AgentAnswer FlashErase(const AgentCommand& cmd);
  AgentAnswer MemRead(const AgentCommand& cmd);
  AgentAnswer MemWrite(const AgentCommand& cmd);
  AgentAnswer FlashBlockRead(const AgentCommand& cmd);
  AgentAnswer EFuseRead(const AgentCommand& cmd);
  AgentAnswer EFuseBurn(const AgentCommand& cmd);
  AgentAnswer BurnOne(const AgentCommand& cmd);
  AgentAnswer BurnStatus(const AgentCommand& cmd);
  AgentAnswer SysReset(const AgentCommand& cmd);

  SimChip& chip_;
  bool burn_due_ = false;                    // a trigger waits for its image
  std::optional<uint32_t> burn_result_;      // of the image burnt since the last trigger
};

}  // namespace flash::testing
