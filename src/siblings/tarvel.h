#pragma once
// Constants shared by every module: result codes, download states, storage ids, port-filter
// bits, limits and the flash windows. Codes are distinct and above 1; 0 is success, 1 is the
// framing's NACK and 0x70 is the download protocol's unanswered preamble.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarvel {

// X(name, value). One list, so the Python modules can expose every code by name.
#define TARVEL_RESULT_CODES(X)     \
  X(ParameterError, 0x02)          \
  X(FileNotExistErr, 0x03)         \
  X(InvalidBodyKeyHashError, 0x04) \
  X(CrcCheckError, 0x05)           \
  X(CommandMissMatchErr, 0x06)     \
  X(SequenceCheckError, 0x07)      \
  X(CommandIDError, 0x08)          \
  X(RspDataLenErr, 0x09)           \
  X(UartReadWriteTimeOutErr, 0x0A) \
  X(DownloadBreakError, 0x0B)      \
  X(LenCrcCheckError, 0x0C)        \
  X(MsgMaxCntErr, 0x0D)            \
  X(RomVerNotMatchErr, 0x0E)       \
  X(UnknownImageError, 0x0F)       \
  X(ImageSizeErr, 0x10)            \
  X(UnknownExceptError, 0x11)      \
  X(LineExceptError, 0x12)         \
  X(ComOpenFailErr, 0x13)          \
  X(LineBusyError, 0x14)           \
  X(PreambleNoRspErr, 0x70)

#define TARVEL_DECLARE_CODE(name, value) inline constexpr int name = value;
TARVEL_RESULT_CODES(TARVEL_DECLARE_CODE)
#undef TARVEL_DECLARE_CODE

// Every result code with its name, in declaration order.
const std::vector<std::pair<const char*, int>>& ResultCodes();

// Download states of one image.
inline constexpr int gdldidle = 0;
inline constexpr int gdldstart = 1;
inline constexpr int gdldsuccess = 2;
inline constexpr int gdldfail = 3;
inline constexpr int gdldskip = 4;

// The text that switches the protocol fault injection on.
inline constexpr const char* TestProtocolMagic = "inject-protocol-faults";

}  // namespace tarvel
