#pragma once
// Constants of the agent command protocol: frame layout, command ids and the memory holes
// the agent must never be asked to read or write.
#include <array>
#include <cstddef>
#include <cstdint>

namespace flash::agentcmd {

// Frame layout.
inline constexpr size_t RspFixLen = 6;  // answer head read first
inline constexpr size_t RspCrcLen = 4;  // FCS at the end of an answer
inline constexpr uint8_t FlhBlkRdRspFakeLen = 0xFA;  // length byte of a flash-block answer
inline constexpr size_t MaxRspFlhBlkRdDataLen = 0x10000;  // its real data length (one block)
inline constexpr size_t MaxRspDataLen = 256;
inline constexpr int NACK = 1;  // answer status of a refusal, and CheckRsp's result for one
inline constexpr uint8_t CIDV = 0x4C;   // third byte of every command and answer
inline constexpr uint8_t NCIDV = 0xB3;  // its complement, fourth byte
static_assert((CIDV ^ NCIDV) == 0xFF);
inline constexpr size_t LpcSysResetAckRspCellLen = 8;   // reset acknowledgement cell
inline constexpr size_t LpcSysResetNackRspDataLen = 4;  // refusal data of a reset answer
// The reset acknowledgement carries this word twice ("ZzZz").
inline constexpr uint32_t ResetRspFix = 0x7A5A7A5A;

// Command ids: the first byte of a command, echoed by its answer.
inline constexpr uint8_t LpcFlashErase = 0x10;
inline constexpr uint8_t LpcMemRead = 0x21;
inline constexpr uint8_t LpcMemWrite = 0x22;
inline constexpr uint8_t LpcFlhBlkRead = 0x24;
inline constexpr uint8_t LpcEFuseRead = 0x31;
inline constexpr uint8_t LpcEFuseBurn = 0x32;
inline constexpr uint8_t LpcBurnOne = 0x42;
inline constexpr uint8_t LpcGetBurnStatus = 0x44;
inline constexpr uint8_t LpcKeepAlive = 0xA1;  // part of the agent's vocabulary; never sent
inline constexpr uint8_t LpcSysReset = 0xAA;

// Image identifiers, as the image heads carry them.
inline constexpr uint32_t TIMIDENTIFIER = 0x54494D48;
inline constexpr uint32_t OBMIDENTIFIER = 0x4F424D49;
inline constexpr uint32_t DKBIDENTIFIER = 0x444B4249;
inline constexpr int LPCStatus = 0;

// A memory hole: Start is its first address, End the first address after it. End may be
// 2^32, so both are wider than an address.
struct MemHole {
  uint64_t Start;
  uint64_t End;
};

// Tested in this order (not sorted by address).
inline constexpr std::array<MemHole, 5> QmMemHoleList = {{
    {0x00100000, 0x00400000},
    {0x00444000, 0x00800000},
    {0x44180000, 0xE0000000},
    {0x20000000, 0x44000000},
    {0xF0000000, 0x100000000},
}};

}  // namespace flash::agentcmd
