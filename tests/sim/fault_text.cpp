/*
 * Reads a text of fault rules and installs them on a FlashBoard's fault scripts. Lines are cut at
 * '#' and split on ';'. Each rule is split on whitespace into a side, a command key, a range of
 * tries and fault words. A burnstatus rule instead sets the chip's burn status for an image id. A
 * malformed part throws std::invalid_argument quoting the rule; rules already applied before it
 * stay in place.
 */
#include "sim/fault_text.h"

#include <climits>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "sim/flash_board.h"

namespace flash::testing {
namespace {

[[noreturn]] void Refuse(const std::string& rule, const std::string& why) {
  throw std::invalid_argument("fault rule \"" + rule + "\": " + why);
}

long long Number(const std::string& text, const std::string& rule) {
  try {
    size_t used = 0;
    // Base 0 takes decimal, 0x hex and leading-0 octal. The whole text must be used, so 12ab is
    // refused rather than read as 12; stoll's invalid and out-of-range errors are refused here
    // too.
    const long long value = std::stoll(text, &used, 0);
    if (used == text.size()) return value;
  } catch (const std::logic_error&) {
  }
  Refuse(rule, "\"" + text + "\" is not a number");
}

Bytes Hex(const std::string& text, const std::string& rule) {
  if (text.size() % 2 != 0) Refuse(rule, "odd number of hex digits in \"" + text + "\"");
  Bytes out;
  // Each pair of digits is read as a 0x-prefixed number, e.g. 1f gives 31.
  for (size_t i = 0; i < text.size(); i += 2) out.push_back(uint8_t(Number("0x" + text.substr(i, 2), rule)));
  return out;
}

std::vector<std::string> Words(const std::string& rule) {
  std::istringstream in(rule);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

FaultScript& Side(const std::string& side, FlashBoard& board, const std::string& rule) {
  // rom and agentdl name download sides; agent and at name the scripts of other handlers.
  if (side == "rom") return board.rom.Faults();
  if (side == "agentdl") return board.agent.Faults();
  if (side == "agent") return board.sim_agent.faults;
  if (side == "at") return board.firmware.faults;
  Refuse(rule, "unknown side \"" + side + "\"");
}

int Key(const std::string& side, const std::string& key, const std::string& rule) {
  if (key == "any") return FaultScript::kAnyCommand;
  // Named keys hold only on their own sides, e.g. preamble on at falls through to Number and is
  // refused.
  if (key == "preamble" && (side == "rom" || side == "agentdl")) return DownloadSide::kPreamble;
  if (key == "sync" && side == "agent") return SimAgent::kSyncWordKey;
  if (key == "reset" && side == "at") return AtFirmware::kResetCommand;
  return int(Number(key, rule));
}

double Seconds(const std::string& text, const std::string& rule) {
  try {
    size_t used = 0;
    const double value = std::stod(text, &used);
    if (used == text.size()) return value;
  } catch (const std::logic_error&) {
  }
  Refuse(rule, "\"" + text + "\" is not a number of seconds");
}

std::pair<int, int> Ids(const std::string& text, const std::string& rule) {
  const size_t comma = text.find(',');
  // Splits at the first comma, e.g. 3,4 gives the ids 3 and 4.
  if (comma == std::string::npos) Refuse(rule, "ids needs CID,NCID");
  return {int(Number(text.substr(0, comma), rule)), int(Number(text.substr(comma + 1), rule))};
}

// The fault words: a flag, or name=value.
struct FaultWord {
  const char* name;
  bool takes_value;
  void (*set)(Fault& fault, const std::string& value, const std::string& rule);
};

const FaultWord kFaultWords[] = {
    {"silence", false, [](Fault& f, const std::string&, const std::string&) { f.silent = true; }},
    {"reset-marker", false, [](Fault& f, const std::string&, const std::string&) { f.reset_marker = true; }},
    {"bad-crc", false, [](Fault& f, const std::string&, const std::string&) { f.bad_crc = true; }},
    {"double-echo", false, [](Fault& f, const std::string&, const std::string&) { f.double_echo = true; }},
    {"delay", true, [](Fault& f, const std::string& v, const std::string& r) { f.delay = Seconds(v, r); }},
    {"short", true, [](Fault& f, const std::string& v, const std::string& r) { f.keep_bytes = size_t(Number(v, r)); }},
    {"command", true, [](Fault& f, const std::string& v, const std::string& r) { f.command = int(Number(v, r)); }},
    {"sequence", true,
     [](Fault& f, const std::string& v, const std::string& r) { f.sequence_offset = int(Number(v, r)); }},
    {"ids", true, [](Fault& f, const std::string& v, const std::string& r) { f.ids = Ids(v, r); }},
    {"nack", true, [](Fault& f, const std::string& v, const std::string& r) { f.nack = uint32_t(Number(v, r)); }},
    {"status", true, [](Fault& f, const std::string& v, const std::string& r) { f.status = int(Number(v, r)); }},
    {"data", true, [](Fault& f, const std::string& v, const std::string& r) { f.data = Hex(v, r); }},
    {"echo", true, [](Fault& f, const std::string& v, const std::string& r) { f.echo = Hex(v, r); }},
};

// Adds one fault word to `fault`.
void AddFault(const std::string& word, Fault& fault, const std::string& rule) {
  // Without '=', eq is npos and the whole word becomes the name.
  const size_t eq = word.find('=');
  const std::string name = word.substr(0, eq);
  const bool has_value = eq != std::string::npos;
  for (const auto& known : kFaultWords) {
    if (name != known.name) continue;
    // A flag given a value, or a valued word given none, is refused, e.g. silence=1 or a bare
    // delay.
    if (known.takes_value != has_value) {
      Refuse(rule, "\"" + name + (known.takes_value ? "\" needs a value" : "\" takes no value"));
    }
    known.set(fault, has_value ? word.substr(eq + 1) : "", rule);
    return;
  }
  Refuse(rule, "unknown fault \"" + name + "\"");
}

void ApplyRule(const std::string& rule, FlashBoard& board) {
  const auto words = Words(rule);
  if (words.empty()) return;
  if (words[0] == "burnstatus") {
    if (words.size() != 3) Refuse(rule, "burnstatus needs an image id and a status");
    board.chip().burn_status[uint32_t(Number(words[1], rule))] = uint32_t(Number(words[2], rule));
    return;
  }
  if (words.size() < 4) Refuse(rule, "needs a side, a key, the tries and a fault");
  FaultScript& script = Side(words[0], board, rule);
  const int key = Key(words[0], words[1], rule);
  Fault fault;
  // The words build one Fault, a later word overwriting an earlier one for the same field; e.g.
  // rom 5 2 delay=0.5 short=3 sends a truncated, delayed answer on the second try of command 5.
  for (size_t i = 3; i < words.size(); ++i) AddFault(words[i], fault, rule);
  const std::string& tries = words[2];
  const size_t dash = tries.find('-');
  // "From N on" ends one short of INT_MAX, so the script's last try stays representable.
  if (tries == "*") {
    // Tries 1 through INT_MAX - 1.
    script.At(key, 1, fault, INT_MAX - 1);
  } else if (tries.back() == '+') {
    // e.g. 3+ gives At(key, 3, fault, INT_MAX - 3), which covers tries 3 through INT_MAX - 1.
    const int first = int(Number(tries.substr(0, tries.size() - 1), rule));
    if (first < 1) Refuse(rule, "tries count from 1");
    script.At(key, first, fault, INT_MAX - first);
  } else if (dash != std::string::npos) {
    const int first = int(Number(tries.substr(0, dash), rule));
    const int last = int(Number(tries.substr(dash + 1), rule));
    if (last < first) Refuse(rule, "the tries run backwards");
    // e.g. 2-4 covers tries 2, 3 and 4; a single number such as 5 covers only that try.
    script.At(key, first, fault, last - first + 1);
  } else {
    script.At(key, int(Number(tries, rule)), fault);
  }
}

}  // namespace

void ApplyFaultText(const std::string& text, FlashBoard& board) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // A line without '#' is kept whole, since find then gives npos.
    line = line.substr(0, line.find('#'));
    std::istringstream rules(line);
    // Empty rules, such as the one between two adjacent semicolons, have no words and are skipped
    // by ApplyRule.
    for (std::string rule; std::getline(rules, rule, ';');) ApplyRule(rule, board);
  }
}

}  // namespace flash::testing
