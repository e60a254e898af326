#include "sim/sim_agent.h"

#include <algorithm>

namespace flash::testing {
namespace {

const Bytes kSyncWord = {0xCD, 0xD3, 0x02, 0x2B};

}  // namespace

std::optional<size_t> SimAgent::Offer(ByteView input, FakeSerialPort& port) {
  const size_t prefix = std::min(input.size(), kSyncWord.size());
  if (std::equal(input.begin(), input.begin() + std::ptrdiff_t(prefix), kSyncWord.begin())) {
    if (prefix < kSyncWord.size()) return std::nullopt;
    return SyncWord(port);
  }
  echoed_last_ = false;
  return Command(input, port);
}

size_t SimAgent::SyncWord(FakeSerialPort& port) {
  if (echoed_last_) {
    echoed_last_ = false;
    return kSyncWord.size();
  }
  echoed_last_ = true;
  const auto fault = faults.Take(kSyncWordKey);
  Bytes echo = fault && fault->echo ? *fault->echo : kSyncWord;
  if (fault && fault->double_echo) Append(echo, kSyncWord);
  echo = ShapeAnswer(std::move(echo), fault);
  if (!echo.empty()) ++echoes;
  Deliver(port, echo, fault);
  return kSyncWord.size();
}

std::optional<size_t> SimAgent::Command(ByteView input, FakeSerialPort& port) {
  const auto decoded = DecodeAgentCommand(input);
  if (decoded.status == AgentDecodeStatus::Incomplete) return std::nullopt;
  const auto fault = faults.Take(decoded.command.Command);
  AgentAnswer answer;
  if (decoded.status != AgentDecodeStatus::Ok) {
    answer = NackAnswer(decoded.command, uint32_t(AgentRefusalCode(decoded.status)));
  } else if (fault && fault->nack) {
    answer = NackAnswer(decoded.command, *fault->nack);
  } else {
    answer = commands.Handle(decoded.command);
  }
  if (fault) {
    ApplyFieldFaults(answer, *fault);
    // A scripted damaged reset answer keeps the agent running, so it can answer the retry.
    commands.reset_requested = false;
  }
  Deliver(port, ShapeAnswer(answer.Encode(), fault), fault);
  if (commands.reset_requested) {
    commands.reset_requested = false;
    running = false;
  }
  return decoded.consumed;
}

Claim SimAgent::OnInput(ByteView input, Board& board) {
  const auto taken = Offer(input, board.port());
  // The acknowledged system reset restarts the chip, through a reset, into a normal boot.
  if (!running) board.Restart(BoardMode::App);
  return taken ? Claim::Took(*taken) : Claim::NeedMore();
}

void SimAgent::OnModeChange(BoardMode mode, Board&) {
  echoed_last_ = false;
  if (mode != BoardMode::Reset) return;
  // A reset of any kind ends the agent as on a real chip; only flash and e-fuses stay.
  running = true;  // ready for the next time the board runs the agent
  input_.clear();
  commands.Restart();
}

void SimAgent::OnWrite(ByteView data, FakeSerialPort& port) {
  if (!running) return;
  Append(input_, data);
  while (!input_.empty() && running) {
    const auto taken = Offer(input_, port);
    if (!taken) return;
    input_.erase(input_.begin(), input_.begin() + std::ptrdiff_t(std::min(*taken, input_.size())));
  }
  if (!running) input_.clear();
}

}  // namespace flash::testing
