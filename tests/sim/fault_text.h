#pragma once
// A board's fault script written as text, for boards that run as their own program. Rules are
// separated by newlines or ';'; '#' starts a comment. A rule is
//
//   <side> <key> <tries> <fault> [<fault> ...]   misbehave on those receipts
//   burnstatus <image id> <status>              the agent reports this burn status
//
// side:   rom (the ROM bootloader), agentdl (the agent's image download), agent (agent
//         commands), at (the normal boot's firmware)
// key:    a command id (decimal or 0x hex); preamble (rom, agentdl), sync (agent), reset (at),
//         any (counts every receipt of the side)
// tries:  N, N-M, N+ (from N on), * (every one); counted from 1
// faults: silence, delay=SECONDS, short=BYTES, reset-marker, bad-crc, command=ID, sequence=N,
//         ids=CID,NCID, nack=CODE, status=N, data=HEX, echo=HEX, double-echo; several combine
//
// Example: "agent 0x44 1 nack=0x80000001; rom preamble 1-2 silence; at reset * data=00ff"
#include <string>

namespace flash::testing {

class FlashBoard;

// Adds the rules of `text` to the board's fault scripts. Throws std::invalid_argument naming
// the rule that cannot be read; rules before it stay applied.
void ApplyFaultText(const std::string& text, FlashBoard& board);

}  // namespace flash::testing
