#pragma once
// Constants shared by every module: result codes, download states, storage ids and texts,
// port-filter bits, limits and the flash windows.
//
// Result codes are distinct and above 1: 0 is success, 1 is the framing's NACK status and a
// decision value of the boot detection. 0x70 belongs to PreambleNoRspErr alone, the code the
// download protocol also uses for an unanswered preamble. CrcCheckError, CommandIDError and
// LenCrcCheckError are also what the device puts in a NACK, so they stay one byte.
#include <cstdint>
#include <span>
#include <utility>

namespace flash {
struct Args;
}

namespace tarvel {

// X(name, value). One list, so the Python modules can expose every code by name.
#define TARVEL_RESULT_CODES(X)      \
  X(ParameterError, 0x02)           \
  X(FileNotExistErr, 0x03)          \
  X(InvalidBodyKeyHashError, 0x04)  \
  X(CrcCheckError, 0x05)            \
  X(CommandMissMatchErr, 0x06)      \
  X(SequenceCheckError, 0x07)       \
  X(CommandIDError, 0x08)           \
  X(RspDataLenErr, 0x09)            \
  X(UartReadWriteTimeOutErr, 0x0A)  \
  X(DownloadBreakError, 0x0B)       \
  X(LenCrcCheckError, 0x0C)         \
  X(MsgMaxCntErr, 0x0D)             \
  X(RomVerNotMatchErr, 0x0E)        \
  X(UnknownImageError, 0x0F)        \
  X(ImageSizeErr, 0x10)             \
  X(UnknownExceptError, 0x11)       \
  X(LineExceptError, 0x12)          \
  X(ComOpenFailErr, 0x13)           \
  X(LineBusyError, 0x14)            \
  X(CmdParaError, 0x15)             \
  X(FileCheckErr, 0x16)             \
  X(LineParaPortCorruptError, 0x17) \
  X(OptStorNotSupErr, 0x18)         \
  X(AgentBootSyncErr, 0x19)         \
  X(AgNotSyncInvRstErr, 0x1A)       \
  X(LineNoNumError, 0x1B)           \
  X(LineNotExistError, 0x1C)        \
  X(CreateLineFailError, 0x1D)      \
  X(PreambleNoRspErr, 0x70)

#define TARVEL_DECLARE_CODE(name, value) inline constexpr int name = value;
TARVEL_RESULT_CODES(TARVEL_DECLARE_CODE)
#undef TARVEL_DECLARE_CODE

// The refusals a device makes of a damaged frame (the codes it puts in a NACK): worth sending
// the frame again.
inline constexpr bool IsRetryableNack(std::uint32_t code) {
  return code == std::uint32_t(CrcCheckError) || code == std::uint32_t(CommandIDError) ||
         code == std::uint32_t(LenCrcCheckError);
}

// A constant list of names and values, in declaration order.
using NamedInts = std::span<const std::pair<const char*, int>>;
using NamedTexts = std::span<const std::pair<const char*, const char*>>;

// Every result code with its name.
NamedInts ResultCodes();

// Download state of one image on one line; the three "failsyn" states follow a failure
// while the line re-syncs with the agent (running, succeeded, failed).
#define TARVEL_DOWNLOAD_STATES(X) \
  X(gdldidle, 0)                  \
  X(gdldstart, 1)                 \
  X(gdldsuccess, 2)               \
  X(gdldfail, 3)                  \
  X(gdldskip, 4)                  \
  X(gdldfailsyning, 5)            \
  X(gdldfailsynsuc, 6)            \
  X(gdldfailsynfail, 7)

#define TARVEL_DECLARE_STATE(name, value) inline constexpr int name = value;
TARVEL_DOWNLOAD_STATES(TARVEL_DECLARE_STATE)
#undef TARVEL_DECLARE_STATE

NamedInts DownloadStates();

// Storage ids of the agent. The agent takes them as one unsigned byte, 0 meaning "no storage
// element": a legacy (plain linear) address sends none.
#define TARVEL_STORAGE_IDS(X) \
  X(StorIdLegacy, 0)          \
  X(StorIdApFlash, 1)         \
  X(StorIdCpFlash, 2)

// Storage-type texts, as configured for images and optional storage.
#define TARVEL_STORAGE_TYPE_TEXTS(X) \
  X(StorTpStrLegacy, "legacy")       \
  X(StorTpStrAp, "ap_flash")         \
  X(StorTpStrCp, "cp_flash")

// Port-filter bits: distinct single bits of one mask.
#define TARVEL_PORT_FILTER_BITS(X) \
  X(FilterTypeEmbedUsb, 0x1)       \
  X(FilterTypeExternCom, 0x2)      \
  X(FilterTypeExplicitCom, 0x4)

// Limits: production lines (also the default line count), explicit port-filter entries read
// from the configuration, numbered extra-image sections read from the configuration.
#define TARVEL_LIMITS(X)       \
  X(gMaxLineNum, 16)           \
  X(MaxFilterExplicitCom, 32)  \
  X(gMaxDldFileNum, 16)

#define TARVEL_DECLARE_INT(name, value) inline constexpr int name = value;
#define TARVEL_DECLARE_TEXT(name, value) inline constexpr const char* name = value;
TARVEL_STORAGE_IDS(TARVEL_DECLARE_INT)
TARVEL_STORAGE_TYPE_TEXTS(TARVEL_DECLARE_TEXT)
TARVEL_PORT_FILTER_BITS(TARVEL_DECLARE_INT)
TARVEL_LIMITS(TARVEL_DECLARE_INT)
#undef TARVEL_DECLARE_INT
#undef TARVEL_DECLARE_TEXT

// Each list with its names, in declaration order.
NamedInts StorageIds();
NamedTexts StorageTypeTexts();
NamedInts PortFilterBits();
NamedInts Limits();

// The text that switches the protocol fault injection on.
inline constexpr const char* TestProtocolMagic = "inject-protocol-faults";

// Flash windows in the chip's 32-bit linear address space. The bases are fixed and lie where
// the agent's memory commands may reach; the sizes come from the configuration at run time.
inline constexpr std::uint32_t APFlashBaseAddr = 0x08000000;
inline constexpr std::uint32_t CPFlashBaseAddr = 0x18000000;
inline constexpr std::uint32_t DefaultAPFlashMaxSize = 0x400000;
inline constexpr std::uint32_t DefaultCPFlashMaxSize = 0x100000;

// One consistent view of both windows: a window covers [base, base + size).
struct FlashWindows {
  std::uint32_t APFlashBaseAddr;
  std::uint32_t APFlashMaxSize;
  std::uint32_t CPFlashBaseAddr;
  std::uint32_t CPFlashMaxSize;
};

// Safe from any thread at any time; a concurrent update is seen whole or not at all.
FlashWindows CurrentFlashWindows();
std::uint32_t APFlashMaxSize();
std::uint32_t CPFlashMaxSize();

// Bits of ConstUpdateFromCfg's result.
inline constexpr int ApFlashSizeTaken = 0x1;
inline constexpr int CpFlashSizeTaken = 0x2;

// Takes the configured flash sizes (the configuration's ap_flash_size and cp_flash_size) into
// the windows. A size is taken when it is above 0 and its window still ends inside the 32-bit
// address space; otherwise the window keeps its size. Returns ApFlashSizeTaken and/or
// CpFlashSizeTaken for the sizes taken. Process-wide, safe against concurrent readers.
int ConstUpdateFromCfg(std::int64_t ap_flash_size, std::int64_t cp_flash_size);
// The same with args.ap_flash_size and args.cp_flash_size.
int ConstUpdateFromCfg(const flash::Args& args);

}  // namespace tarvel
