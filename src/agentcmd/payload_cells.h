#pragma once
// Payload records of the agent commands. A cell holds the parameters of one command and
// serialises them into the frame's data part (integers unsigned, little-endian; the length
// goes on the wire before the address although Assign takes the address first).
//
// Setters take any value; to_bytes() refuses a field that has no value yet or does not fit
// its width (std::invalid_argument / std::overflow_error) rather than truncate it.
#include <cstdint>
#include <optional>

#include "common/bytes.h"

namespace flash::agentcmd {

// The storage option of a burn-one command; 0 means no storage element.
class LPCOptPara {
 public:
  int StorageId = 0;
  void SetOptStorage(int OptStorageId) { StorageId = OptStorageId; }
};

// LpcFlashErase: EraseLen, EraseAddr.
class LPCMemEraseCell {
 public:
  std::optional<int64_t> EraseLen;
  std::optional<int64_t> EraseAddr;
  void Reset();
  void Assign(int64_t Addr, int64_t Len);
  Bytes to_bytes() const;
};

// LpcMemRead: RdLen, RdAddr.
class LPCMemRdCell {
 public:
  std::optional<int64_t> RdLen = 0;
  std::optional<int64_t> RdAddr = 0;
  void Reset();
  void Assign(int64_t Addr, int64_t Len);
  Bytes to_bytes() const;
};

// LpcMemWrite: WrLen, WrAddr, then the data unchanged (none while Data has no value). The
// length is not checked against the data: the caller states both.
class LPCMemWrCell {
 public:
  std::optional<int64_t> WrLen;
  std::optional<int64_t> WrAddr;
  std::optional<Bytes> Data;
  void Reset();
  void Assign(int64_t Addr, int64_t Len);
  void AssignWrData(std::optional<Bytes> WrData) { Data = std::move(WrData); }
  Bytes to_bytes() const;
};

// LpcFlhBlkRead: RdLen (blocks, 1), RdAddr (offset inside the storage), then the storage
// element (StorageIEI, StorageId) when StorageId is not 0.
class LPCFlhBlkRdCell {
 public:
  int StorageIEI = 1;
  int StorageId = 0;
  std::optional<int64_t> RdLen;
  std::optional<int64_t> RdAddr;
  void Reset();
  void SetOptStorage(int OptStorageId) { StorageId = OptStorageId; }
  void Assign(int64_t Offset);
  Bytes to_bytes() const;
};

// LpcBurnOne: ImageId, then the storage element when StorageId is not 0. The element has no
// length byte on the wire; StorageIELen is kept for the record only.
class LPCBurnOneCell {
 public:
  int StorageIEI = 1;
  int StorageIELen = 4;
  int StorageId = 0;
  int64_t ImageId = 0;
  void Reset();
  void Assign(int64_t Id) { ImageId = Id; }
  void SetOptStorage(int OptStorageId) { StorageId = OptStorageId; }
  Bytes to_bytes() const;
};

// A reset answer's data as received. to_bytes() gives back what from_bytes() took.
class LPCResetRspCell {
 public:
  static constexpr uint32_t ResetRspChars = 0x2E707372;  // "rsp."
  static constexpr uint32_t ResetRspFix5A = 0x5A5A5A5A;  // "ZZZZ"
  static ByteView ResetRspBytes();
  std::optional<Bytes> Data;
  void Reset() { Data.reset(); }
  void from_bytes(Bytes data) { Data = std::move(data); }
  Bytes to_bytes() const;
};

}  // namespace flash::agentcmd
