/*
 * Plays the agent. Handle records every command in received and dispatches on its command byte.
 * Each handler checks the payload's size and fields, acts on the SimChip, and answers with an
 * accept or a NackAnswer carrying kAgentBadPayload or kAgentBadAddress. A burn spans three calls:
 * BurnOne records the announced image and storage and arms burn_due_; ImageArrived uses that
 * arming once and stores the outcome in chip_.burnt and burn_result_; BurnStatus reports it.
 * Restart clears this burn state and the reset request that SysReset sets.
 */
#include "sim/agent_commands.h"

#include <algorithm>
#include <stdexcept>

#include "agentcmd/lpc_constants.h"
#include "siblings/cormish.h"
#include "common/tarvel.h"

namespace flash::testing {
namespace {

// Largest data of a memory-read answer: its length byte.
constexpr uint32_t kMaxMemReadLen = 255;

// For example, 0xFF001000 is a test address and 0xFE001000 is not.
bool TestAddress(uint32_t addr) { return (addr & 0xFF000000) == 0xFF000000; }

}  // namespace

AgentAnswer AgentCommands::Handle(const AgentCommand& cmd) {
  // Recorded before dispatch, so unknown and refused commands appear in received as well.
  received.push_back(cmd);
  using namespace flash::agentcmd;
  switch (cmd.Command) {
    case LpcFlashErase: return FlashErase(cmd);
    case LpcMemRead: return MemRead(cmd);
    case LpcMemWrite: return MemWrite(cmd);
    case LpcFlhBlkRead: return FlashBlockRead(cmd);
    case LpcEFuseRead: return EFuseRead(cmd);
    case LpcEFuseBurn: return EFuseBurn(cmd);
    case LpcBurnOne: return BurnOne(cmd);
    case LpcGetBurnStatus: return BurnStatus(cmd);
    case LpcSysReset: return SysReset(cmd);
    case LpcKeepAlive: return AcceptAnswer(cmd);
    default: return NackAnswer(cmd, kAgentUnknownCommand);
  }
}

AgentAnswer AgentCommands::FlashErase(const AgentCommand& cmd) {
  const ByteView payload = cmd.Data;
  if (payload.size() != 8) return NackAnswer(cmd, kAgentBadPayload);
  // The payload holds the length first (little-endian), then the address.
  const uint32_t len = ReadLe32(payload, 0);
  const uint32_t addr = ReadLe32(payload, 4);
  if (!chip_.EraseFlash(addr, len)) return NackAnswer(cmd, kAgentBadAddress);
  return AcceptAnswer(cmd);
}

AgentAnswer AgentCommands::MemRead(const AgentCommand& cmd) {
  const ByteView payload = cmd.Data;
  if (payload.size() != 8) return NackAnswer(cmd, kAgentBadPayload);
  const uint32_t len = ReadLe32(payload, 0);
  const uint32_t addr = ReadLe32(payload, 4);
  // The test hook answers as much of a test-address range as one answer holds.
  const uint32_t answered = TestAddress(addr) ? std::min(len, kMaxMemReadLen) : len;
  if (answered > kMaxMemReadLen) return NackAnswer(cmd, kAgentBadPayload);
  auto data = chip_.ReadMemory(addr, answered);
  // Covers holes and ranges that are only partly reachable.
  if (!data) return NackAnswer(cmd, kAgentBadAddress);
  return AcceptAnswer(cmd, std::move(*data));
}

AgentAnswer AgentCommands::MemWrite(const AgentCommand& cmd) {
  const ByteView payload = cmd.Data;
  // The payload is length, address, then exactly `length` bytes. The size < 8 test runs first so
  // the subtraction cannot underflow; for example, a 12-byte payload needs length 4.
  if (payload.size() < 8 || payload.size() - 8 != ReadLe32(payload, 0)) return NackAnswer(cmd, kAgentBadPayload);
  if (!chip_.WriteMemory(ReadLe32(payload, 4), payload.subspan(8))) return NackAnswer(cmd, kAgentBadAddress);
  return AcceptAnswer(cmd);
}

AgentAnswer AgentCommands::FlashBlockRead(const AgentCommand& cmd) {
  const ByteView payload = cmd.Data;
  // Payload: a block count that must be 1, the offset at byte 4, a byte 8 that must be 1, and the
  // storage id at byte 9. An offset near the end still gets a full block, because SimFlash::Read
  // pads it with 0xFF.
  if (payload.size() != 10 || ReadLe32(payload, 0) != 1 || payload[8] != 1) return NackAnswer(cmd, kAgentBadPayload);
  const SimFlash* flash = chip_.FlashById(payload[9]);
  const uint32_t offset = ReadLe32(payload, 4);
  if (!flash || offset >= flash->size()) return NackAnswer(cmd, kAgentBadAddress);
  return FlashBlockAnswer(cmd, flash->Read(offset, agentcmd::MaxRspFlhBlkRdDataLen));
}

AgentAnswer AgentCommands::EFuseRead(const AgentCommand& cmd) {
  const ByteView payload = cmd.Data;
  // Only the size is checked, against the byte form of a default read cell. The answer is whatever
  // chip_.efuse holds.
  if (payload.size() != cormish::LPCEFuseReadCell().to_bytes().size()) return NackAnswer(cmd, kAgentBadPayload);
  return AcceptAnswer(cmd, chip_.efuse);
}

AgentAnswer AgentCommands::EFuseBurn(const AgentCommand& cmd) {
  const ByteView payload = cmd.Data;
  cormish::LPCEFuseRWCell cell("Board0");
  try {
    cell.from_bytes(payload);
  } catch (const std::invalid_argument&) {
    // Only invalid_argument becomes a refusal; any other exception propagates. On success the
    // re-encoded cell replaces the whole record.
    return NackAnswer(cmd, kAgentBadPayload);
  }
  chip_.efuse = cell.to_bytes();
  return AcceptAnswer(cmd);
}

AgentAnswer AgentCommands::BurnOne(const AgentCommand& cmd) {
  const ByteView payload = cmd.Data;
  // Either 4 bytes (the image id) or 6 bytes with byte 4 equal to 1 and the storage id in byte 5.
  if (payload.size() != 4 && !(payload.size() == 6 && payload[4] == 1)) return NackAnswer(cmd, kAgentBadPayload);
  announced_image = ReadLe32(payload, 0);
  announced_storage = payload.size() == 6 ? payload[5] : 0;
  burn_due_ = true;
  // Clears the previous outcome, so BurnStatus reports kBurnNoImage until an image arrives, unless
  // a status is scripted.
  burn_result_.reset();
  return AcceptAnswer(cmd);
}

void AgentCommands::ImageArrived(uint32_t image_id, uint32_t burn_address, ByteView body, uint32_t body_size) {
  // Only the first image after a trigger is burnt. Later ones are ignored until the next BurnOne.
  if (!burn_due_) return;
  burn_due_ = false;
  SimChip::BurntImage burn;
  burn.image_id = image_id;
  burn.burn_address = burn_address;
  burn.size = body_size;
  // A plain trigger burns into the AP flash.
  burn.storage_id = announced_storage == 0 ? tarvel::StorIdApFlash : announced_storage;
  const auto offset = chip_.FlashOffset(burn.storage_id, burn.burn_address, body_size);
  // Checked in this order: wrong image, unknown flash, no fit. So an unknown storage id reports
  // kBurnNoSuchFlash even though FlashOffset is empty too.
  if (burn.image_id != announced_image) {
    burn.status = kBurnWrongImage;
  } else if (chip_.FlashById(burn.storage_id) == nullptr) {
    burn.status = kBurnNoSuchFlash;
  } else if (!offset) {
    burn.status = kBurnOutsideFlash;
  } else {
    burn.offset = *offset;
    // A body shorter than body_size is not programmed, yet its status stays 0.
    burn.programmed = body.size() >= body_size;
    if (burn.programmed) chip_.FlashById(burn.storage_id)->Program(*offset, body.first(body_size));
  }
  burn_result_ = burn.status;
  // Every outcome is appended, failed burns included.
  chip_.burnt.push_back(burn);
}

void AgentCommands::Restart() {
  // Leaves received and the chip's contents untouched.
  announced_image.reset();
  announced_storage = 0;
  reset_requested = false;
  burn_due_ = false;
  burn_result_.reset();
}

AgentAnswer AgentCommands::BurnStatus(const AgentCommand& cmd) {
  const ByteView payload = cmd.Data;
  if (!payload.empty()) return NackAnswer(cmd, kAgentBadPayload);
  // A scripted chip_.burn_status entry for the announced image overrides the real outcome.
  uint32_t status = burn_result_.value_or(kBurnNoImage);
  if (announced_image) {
    const auto it = chip_.burn_status.find(*announced_image);
    if (it != chip_.burn_status.end()) status = it->second;
  }
  Bytes data;
  AppendLe32(data, status);
  return AcceptAnswer(cmd, std::move(data));
}

AgentAnswer AgentCommands::SysReset(const AgentCommand& cmd) {
  const ByteView payload = cmd.Data;
  if (!payload.empty()) return NackAnswer(cmd, kAgentBadPayload);
  // Only the flag is set here; clearing it is left to Restart.
  reset_requested = true;
  return SysResetAckAnswer(cmd);
}

}  // namespace flash::testing
