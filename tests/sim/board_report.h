#pragma once
// The simulated boards' report as JSON: per board its port, mode, resets through the control
// socket, the bytes that crossed its line each way at each rate, the board's time to answer
// and the host's turnarounds after the answers, and the images burnt (image id, flash, burn
// address, offset, size, burn status, and the SHA-256 of the flash at that range now). With a
// flash folder, each burnt range is also written there as a file the report names.
#include <string>
#include <vector>

#include "sim/pty_board.h"

namespace flash::testing {

// Throws std::runtime_error when a flash file cannot be written.
std::string ReportJson(const std::vector<BoardSnapshot>& boards, const std::string& flash_dir);
// The ports as JSON: {"ports": [...], "control_dir": "..."}.
std::string PortsJson(const std::vector<std::string>& ports, const std::string& control_dir);

}  // namespace flash::testing
