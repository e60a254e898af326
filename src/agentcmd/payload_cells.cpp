/*
 * Serialises the agent command cells into the data parts of their frames. Each to_bytes builds a
 * new byte vector through shared helpers. Required rejects a field with no value with
 * std::invalid_argument. AppendU32 and AppendU8 reject values outside their unsigned width with
 * std::overflow_error. The memory-range cells share AppendLenAddr, so length always precedes
 * address. Reset sets lengths and addresses to 0 rather than clearing them, so a reset cell still
 * serialises.
 */
#include "agentcmd/payload_cells.h"

#include <stdexcept>

#include "common/format.h"

namespace flash::agentcmd {

namespace {

// An unset field fails with a message such as "LPCMemEraseCell.to_bytes: EraseLen has no value
// yet".
int64_t Required(const std::optional<int64_t>& value, const char* cell, const char* field) {
  if (!value) throw std::invalid_argument(Format("%s.to_bytes: %s has no value yet", cell, field));
  return *value;
}

void AppendU32(Bytes& out, int64_t value, const char* cell, const char* field) {
  // Accepts 0..0xFFFFFFFF: 0xFFFFFFFF becomes FF FF FF FF, while -1 or 0x100000000 throws instead
  // of wrapping.
  if (value < 0 || value > 0xFFFFFFFF) {
    throw std::overflow_error(
        Format("%s.to_bytes: %s=%lld does not fit 32 bits unsigned", cell, field, static_cast<long long>(value)));
  }
  AppendLe32(out, static_cast<uint32_t>(value));
}

void AppendU8(Bytes& out, int64_t value, const char* cell, const char* field) {
  if (value < 0 || value > 0xFF) {
    throw std::overflow_error(
        Format("%s.to_bytes: %s=%lld does not fit one byte", cell, field, static_cast<long long>(value)));
  }
  out.push_back(static_cast<uint8_t>(value));
}

// The length, then the address: the data part that the memory-range cells start with.
void AppendLenAddr(Bytes& out, const char* cell, const char* len_field, const std::optional<int64_t>& len,
                   const char* addr_field, const std::optional<int64_t>& addr) {
  // Assign(0x1000, 0x20) on a cell serialises as 20 00 00 00 00 10 00 00, length first.
  AppendU32(out, Required(len, cell, len_field), cell, len_field);
  AppendU32(out, Required(addr, cell, addr_field), cell, addr_field);
}

void AppendStorageElement(Bytes& out, int StorageIEI, int StorageId, const char* cell) {
  // With StorageId 0 nothing is added; otherwise two single bytes follow, e.g. IEI 1 and id 2 give
  // 01 02.
  if (StorageId == 0) return;
  AppendU8(out, StorageIEI, cell, "StorageIEI");
  AppendU8(out, StorageId, cell, "StorageId");
}

}  // namespace

void LPCMemEraseCell::Reset() {
  EraseLen = 0;
  EraseAddr = 0;
}

void LPCMemEraseCell::Assign(int64_t Addr, int64_t Len) {
  EraseAddr = Addr;
  EraseLen = Len;
}

Bytes LPCMemEraseCell::to_bytes() const {
  Bytes out;
  AppendLenAddr(out, "LPCMemEraseCell", "EraseLen", EraseLen, "EraseAddr", EraseAddr);
  return out;
}

void LPCMemRdCell::Reset() {
  RdLen = 0;
  RdAddr = 0;
}

void LPCMemRdCell::Assign(int64_t Addr, int64_t Len) {
  RdAddr = Addr;
  RdLen = Len;
}

Bytes LPCMemRdCell::to_bytes() const {
  Bytes out;
  AppendLenAddr(out, "LPCMemRdCell", "RdLen", RdLen, "RdAddr", RdAddr);
  return out;
}

void LPCMemWrCell::Reset() {
  WrLen = 0;
  WrAddr = 0;
  Data.reset();
}

void LPCMemWrCell::Assign(int64_t Addr, int64_t Len) {
  WrAddr = Addr;
  WrLen = Len;
}

Bytes LPCMemWrCell::to_bytes() const {
  Bytes out;
  AppendLenAddr(out, "LPCMemWrCell", "WrLen", WrLen, "WrAddr", WrAddr);
  // The data follows the 8-byte length and address unchanged, whatever WrLen says.
  if (Data) Append(out, *Data);
  return out;
}

void LPCFlhBlkRdCell::Reset() {
  RdLen = 0;
  RdAddr = 0;
  StorageId = 0;
}

void LPCFlhBlkRdCell::Assign(int64_t Offset) {
  // A flash-block read always asks for exactly one block at the given offset.
  RdLen = 1;
  RdAddr = Offset;
}

Bytes LPCFlhBlkRdCell::to_bytes() const {
  Bytes out;
  // Gives 8 bytes without a storage element, 10 with one.
  AppendLenAddr(out, "LPCFlhBlkRdCell", "RdLen", RdLen, "RdAddr", RdAddr);
  AppendStorageElement(out, StorageIEI, StorageId, "LPCFlhBlkRdCell");
  return out;
}

void LPCBurnOneCell::Reset() {
  ImageId = 0;
  StorageId = 0;
}

Bytes LPCBurnOneCell::to_bytes() const {
  Bytes out;
  // Gives 4 bytes, or 6 with a storage element.
  AppendU32(out, ImageId, "LPCBurnOneCell", "ImageId");
  AppendStorageElement(out, StorageIEI, StorageId, "LPCBurnOneCell");
  return out;
}

ByteView LPCResetRspCell::ResetRspBytes() {
  // The view refers to a function-static array filled from the two words, so it stays valid after
  // the call returns.
  static constexpr auto bytes = Le32Bytes(ResetRspChars, ResetRspFix5A);
  return bytes;
}

Bytes LPCResetRspCell::to_bytes() const {
  // Throws until from_bytes has stored the received data.
  if (!Data) throw std::invalid_argument("LPCResetRspCell.to_bytes: Data has no value yet (call from_bytes first)");
  return *Data;
}

}  // namespace flash::agentcmd
