#pragma once
// The front end's fixed module values: names, defaults, image-table positions and the line
// status values that the line commands compare against.
#include <cstdint>

namespace flash::frontend {

// The front end's log module.
inline constexpr const char* ModName = "DevivUro";
inline constexpr const char* kVersion = "1.0";  // __version__

// Defaults of the standalone command line; the baud rate is a text on purpose, converted by
// the option like any typed value.
inline constexpr const char* DEFAULT_BAUD = "115200";
inline constexpr const char* DEFAULT_PORT = "COM1";

// Positions in the main image table.
inline constexpr int imgidx_ag = 0;
inline constexpr int imgidx_bl = 1;
inline constexpr int imgidx_sys = 2;
// Where the CP system entry starts out; the table moves it when it appends one.
inline constexpr int kInitialImgIdxCpSys = 3;

// Board status of a line.
inline constexpr int BoardStatusNotReset = 0;
inline constexpr int BoardStatusReset = 1;
// Agent status of a line.
inline constexpr int AgNotDownloadStatus = 0;
inline constexpr int AgDownloadStatus = 1;

// USB vendor id of the chip ROM's own virtual COM port (its product id is 0001).
inline constexpr uint16_t RomUsbVendorId = 0x1A2B;

// Line id the dispatcher uses when the host gives none.
inline constexpr int64_t kDefaultLineId = 4294967295;

}  // namespace flash::frontend
