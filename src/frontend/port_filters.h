#pragma once
// Serial port listing and the host's port filters.
//
// The listing opens every port of the start-up list for a moment through the serial layer's
// exclusive open, so a port that a line holds is reported busy and never opened (opening it
// would move DTR/RTS and can reset a board mid-burn). The filters decide from a port's
// hardware-id text whether the host should use it: the chip ROM's embedded USB port, every
// other port, or the ports whose hardware id holds one of the explicit texts.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/args.h"
#include "serial/port_list.h"

namespace flash::frontend {

// "VID:PID=" with the ROM's vendor id in upper-case hexadecimal and ":0001".
const std::string& EmbeddedPortFragment();

// Logs the ports of `plist` (the start-up list), each as free or busy.
void list_com(const std::vector<PortInfo>& plist);
// 1 when a port enumerated now has exactly the device name args.port, else 0.
int FindCom(const Args& args, const SysfsRoots& roots = {});

int IsEmbedCom(std::string_view hwid);
int IsExternCom(std::string_view hwid);
// 1 when a non-empty entry of the list occurs in `hwid`; empty entries select nothing.
int IsExplicitCom(std::string_view hwid, const TextList& filter_explicitcom_list);
// The filter-flag word of Tarvel's FilterType bits that the record switches on.
int64_t GetComFilterFlags(const Args& args);
TextList GetComFilterExpltList(const Args& args);
// 1 when the port matches a filter switched on in `filter_flags`, tried in the order embedded,
// external, explicit.
int CheckComFiltered(std::string_view hwid, int64_t filter_flags, const TextList& filter_explicitcom_list);

}  // namespace flash::frontend
