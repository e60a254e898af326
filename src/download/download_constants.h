#pragma once
// Constants of the download protocol spoken to the ROM bootloader (bootloader variant) and to
// the agent (step variant): frame layout, check bytes, command ids and image ids.
#include <array>
#include <cstddef>
#include <cstdint>

namespace flash::download {

// Frame layout.
inline constexpr size_t RspFixLen = 6;      // answer head, read first
inline constexpr size_t RspCrcLen = 4;      // FCS that ends a step-variant answer
inline constexpr size_t MaxRspDataLen = 12; // largest answer data accepted
inline constexpr size_t CmdFixLen = 8;      // command head: ids, sequence, check bytes, length
inline constexpr int NACK = 1;              // answer status of a refusal, and CheckRsp's result for one
inline constexpr uint8_t CIDV = 0xCD;       // third byte of every command and answer
inline constexpr uint8_t NCIDV = 0x32;      // its complement, fourth byte
inline constexpr uint8_t LPCCIDV = 0x4C;    // the agent's own check bytes, accepted in its answer to DoneCmd
inline constexpr uint8_t LPCNCIDV = 0xB3;
static_assert((CIDV ^ NCIDV) == 0xFF && (LPCCIDV ^ LPCNCIDV) == 0xFF);
// A step-variant length travels in three bytes.
inline constexpr uint64_t MaxStepLenth = 0xFFFFFF;

// Image ids, read as four letters from the most significant byte.
inline constexpr uint32_t TIMIDENTIFIER = 0x54494D48;  // every image head is sent under it
inline constexpr uint32_t OBMIDENTIFIER = 0x4F424D49;  // the agent's body, sent to the ROM
inline constexpr uint32_t DKBIDENTIFIER = 0x444B4249;  // the system image

// The download protocol's own code for a preamble that got no echo.
inline constexpr int PreambleNoRspErr = 0x70;

// Command ids: byte 0 of a command, repeated in byte 0 of its answer.
inline constexpr uint8_t GetVersionCmd = 0x20;
inline constexpr uint8_t SelImageCmd = 0x21;
inline constexpr uint8_t VerifyImageCmd = 0x22;
inline constexpr uint8_t DataHeadCmd = 0x31;
inline constexpr uint8_t DownloadDataCmd = 0x32;
inline constexpr uint8_t DoneCmd = 0x3A;
inline constexpr uint8_t DisconnectCmd = 0x40;
inline constexpr uint8_t DldAssMemAddrCmd = 0x50;
inline constexpr uint8_t DldWriteMemCmd = 0x51;
inline constexpr uint8_t DldReadMemCmd = 0x52;

// What a device sends when it was reset (0xEED3022B little-endian).
inline constexpr std::array<uint8_t, 4> ResetMarker = {0x2B, 0x02, 0xD3, 0xEE};

}  // namespace flash::download
