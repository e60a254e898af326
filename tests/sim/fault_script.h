#pragma once
// The simulated board's misbehaviour, planned per command and per try: what the board does
// instead of (or to) its normal answer to one receipt of a command. The protocol codecs apply
// the field changes to their own answers; the wire-level ones (silence, short frames, the reset
// marker, delays) are shared.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/bytes.h"

namespace flash::testing {

class FakeSerialPort;

struct Fault {
  bool silent = false;                  // no answer at all
  double delay = 0;                     // seconds before the answer arrives
  std::optional<size_t> keep_bytes;     // only the first n bytes of the answer go out
  bool reset_marker = false;            // the reset marker goes out in place of the answer
  bool bad_crc = false;                 // the answer's check field is wrong
  std::optional<int> command;           // the answer carries this command id
  int sequence_offset = 0;              // added to the answer's sequence
  std::optional<std::pair<int, int>> ids;  // the answer's two check bytes
  std::optional<uint32_t> nack;         // refuse with this error code
  std::optional<int> status;            // the answer's raw status byte
  std::optional<Bytes> data;            // the answer's data, replaced (its length follows)
  std::optional<Bytes> echo;            // a preamble echoed as these bytes instead
  bool double_echo = false;             // a preamble echoed twice

  static Fault Silence();
  static Fault Delay(double seconds);
  static Fault ShortFrame(size_t keep_bytes);
  static Fault ResetMarker();
  static Fault BadCrc();
  static Fault WrongCommand(int command);
  static Fault WrongSequence(int offset = 1);
  static Fault WrongIds(int cid, int ncid);
  static Fault Nack(uint32_t code);
  static Fault Status(int status);
  static Fault Data(Bytes data);
  static Fault WrongEcho(Bytes echo);
  static Fault DoubleEcho();
};

// Rules are looked up in the order they were added; the first that matches a try applies.
class FaultScript {
 public:
  static constexpr int kAnyCommand = -1;  // matches by the count of all commands received

  // `fault` for tries first_try .. first_try + tries - 1 of `command`, counted from 1.
  FaultScript& At(int command, int first_try, Fault fault, int tries = 1);
  // `fault` for every try of `command` from now on.
  FaultScript& Always(int command, Fault fault);
  // Counts one receipt of `command` and gives the fault planned for it, if any.
  std::optional<Fault> Take(int command);
  int Tries(int command) const;  // receipts counted so far (kAnyCommand: all of them)
  void Clear();                  // no rules, counts back to 0

 private:
  struct Rule {
    int command;
    int first;
    int last;
    Fault fault;
  };
  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  std::map<int, int> tries_;
  int total_ = 0;
};

// The wire-level part of a fault: the answer as it goes out (empty when nothing does).
Bytes ShapeAnswer(Bytes answer, const std::optional<Fault>& fault);
// Puts an answer on the port, after the fault's delay.
void Deliver(FakeSerialPort& port, ByteView answer, const std::optional<Fault>& fault);

}  // namespace flash::testing
