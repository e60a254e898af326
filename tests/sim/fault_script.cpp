/*
 * Builds faults and looks one up for each receipt of a command. Each Fault maker sets one field of
 * a plain Fault. FaultScript keeps rules over ranges of tries and counters per command, all under
 * a mutex. Take counts one receipt and returns the fault of the first rule that matches.
 * ShapeAnswer and Deliver then put a fault's wire-level part (silence, reset marker, truncation,
 * delay) on the encoded answer bytes.
 */
#include "sim/fault_script.h"

#include "download/download_constants.h"
#include "support/fake_serial_port.h"

namespace flash::testing {

// Each maker changes one field of a plain fault, so they combine by hand where needed.
namespace {
template <typename Set>
Fault With(Set set) {
  Fault fault;
  set(fault);
  return fault;
}
}  // namespace

Fault Fault::Silence() { return With([](Fault& f) { f.silent = true; }); }
Fault Fault::Delay(double seconds) { return With([&](Fault& f) { f.delay = seconds; }); }
Fault Fault::ShortFrame(size_t keep_bytes) { return With([&](Fault& f) { f.keep_bytes = keep_bytes; }); }
Fault Fault::ResetMarker() { return With([](Fault& f) { f.reset_marker = true; }); }
Fault Fault::BadCrc() { return With([](Fault& f) { f.bad_crc = true; }); }
Fault Fault::WrongCommand(int command) { return With([&](Fault& f) { f.command = command; }); }
Fault Fault::WrongSequence(int offset) { return With([&](Fault& f) { f.sequence_offset = offset; }); }
Fault Fault::WrongIds(int cid, int ncid) { return With([&](Fault& f) { f.ids = std::pair{cid, ncid}; }); }
Fault Fault::Nack(uint32_t code) { return With([&](Fault& f) { f.nack = code; }); }
Fault Fault::Status(int status) { return With([&](Fault& f) { f.status = status; }); }
Fault Fault::Data(Bytes data) { return With([&](Fault& f) { f.data = std::move(data); }); }
Fault Fault::WrongEcho(Bytes echo) { return With([&](Fault& f) { f.echo = std::move(echo); }); }
Fault Fault::DoubleEcho() { return With([](Fault& f) { f.double_echo = true; }); }

FaultScript& FaultScript::At(int command, int first_try, Fault fault, int tries) {
  std::lock_guard lock(mutex_);
  // The range is inclusive: At(cmd, 3, f, 2) covers tries 3 and 4.
  rules_.push_back({command, first_try, first_try + tries - 1, std::move(fault)});
  return *this;
}

FaultScript& FaultScript::Always(int command, Fault fault) {
  std::lock_guard lock(mutex_);
  // The rule starts at the next receipt: after two receipts of a command it covers try 3 onward.
  // tries_[command] adds a zero counter for a command not yet seen.
  const int next = (command == kAnyCommand ? total_ : tries_[command]) + 1;
  rules_.push_back({command, next, INT_MAX, std::move(fault)});
  return *this;
}

std::optional<Fault> FaultScript::Take(int command) {
  std::lock_guard lock(mutex_);
  // Both counters advance before matching, so the first receipt is try 1, and they advance whether
  // or not a rule matches.
  const int try_number = ++tries_[command];
  const int overall = ++total_;
  for (const auto& rule : rules_) {
    // An any-command rule compares the overall count; a rule for a different command gets 0, which
    // lies outside any range starting at 1 or later.
    const int count = rule.command == kAnyCommand ? overall : rule.command == command ? try_number : 0;
    if (count >= rule.first && count <= rule.last) return rule.fault;
  }
  return std::nullopt;
}

int FaultScript::Tries(int command) const {
  std::lock_guard lock(mutex_);
  if (command == kAnyCommand) return total_;
  const auto found = tries_.find(command);
  return found == tries_.end() ? 0 : found->second;
}

void FaultScript::Clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
  tries_.clear();
  total_ = 0;
}

Bytes ShapeAnswer(Bytes answer, const std::optional<Fault>& fault) {
  if (!fault) return answer;
  if (fault->silent) return {};
  // The marker replaces the answer before truncation, so a short-frame fault cuts the marker too.
  if (fault->reset_marker) answer.assign(download::ResetMarker.begin(), download::ResetMarker.end());
  if (fault->keep_bytes && *fault->keep_bytes < answer.size()) answer.resize(*fault->keep_bytes);
  return answer;
}

void Deliver(FakeSerialPort& port, ByteView answer, const std::optional<Fault>& fault) {
  if (answer.empty()) return;
  // A delay of zero or less delivers the answer at once.
  if (fault && fault->delay > 0) {
    port.FeedAfter(fault->delay, answer);
  } else {
    port.Feed(answer);
  }
}

}  // namespace flash::testing
