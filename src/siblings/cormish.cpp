/*
 * Encodes the 4-byte e-fuse read request and encodes and checks the 72-byte e-fuse record.
 * FindProblem is the one check of a record, used two ways: from_bytes turns a problem into an
 * exception, and CheckEFuseReadRspCell turns it into a logged result code. to_bytes lays out
 * magic, words and CRC in the same order that FindProblem checks them.
 */
#include "siblings/cormish.h"

#include <optional>
#include <stdexcept>

#include "common/checksum.h"
#include "common/format.h"
#include "common/pelisk.h"
#include "common/tarvel.h"

namespace cormish {

namespace {

// 72 - 4 = 68: the CRC fills the last four bytes and covers every byte before it.
constexpr size_t kCrcOffset = EFuseReadRspCellLen - 4;

struct Problem {
  int code;
  std::string text;
};

// The checks run in order and the first failure wins. Length comes first, so the 32-bit reads at
// offsets 0 and 68 stay inside `data`.
std::optional<Problem> FindProblem(flash::ByteView data) {
  if (data.size() != EFuseReadRspCellLen) {
    return Problem{tarvel::RspDataLenErr,
                   flash::Format("e-fuse record of %zu bytes, expected %zu", data.size(), EFuseReadRspCellLen)};
  }
  if (flash::ReadLe32(data, 0) != EFuseMagic) {
    return Problem{tarvel::CrcCheckError, flash::Format("e-fuse record magic 0x%08x, expected 0x%08x",
                                                        flash::ReadLe32(data, 0), EFuseMagic)};
  }
  const uint32_t stored = flash::ReadLe32(data, kCrcOffset);
  const uint32_t computed = flash::Crc32(data.first(kCrcOffset));
  if (stored != computed) {
    return Problem{tarvel::CrcCheckError,
                   flash::Format("e-fuse record CRC 0x%08x, computed 0x%08x", stored, computed)};
  }
  return std::nullopt;
}

}  // namespace

flash::Bytes LPCEFuseReadCell::to_bytes() const {
  flash::Bytes out;
  flash::AppendLe16(out, FirstWord);
  flash::AppendLe16(out, WordCount);
  return out;
}

void LPCEFuseRWCell::from_bytes(flash::ByteView data) {
  if (const auto problem = FindProblem(data)) throw std::invalid_argument("LPCEFuseRWCell.from_bytes: " + problem->text);
  // Word i is read at offset 4 + 4*i, so word 15 is at 64. The record is checked before any word
  // is assigned, so a bad record leaves Words unchanged.
  for (size_t i = 0; i < EFuseWordCount; ++i) Words[i] = flash::ReadLe32(data, 4 + 4 * i);
}

flash::Bytes LPCEFuseRWCell::to_bytes() const {
  flash::Bytes out;
  flash::AppendLe32(out, EFuseMagic);
  for (uint32_t word : Words) flash::AppendLe32(out, word);
  // At this point `out` holds exactly the 68 bytes of magic and words, so the CRC covers the same
  // span that FindProblem recomputes.
  flash::AppendLe32(out, flash::Crc32(out));
  return out;
}

void LPCEFuseRWCell::DumpValue() const {
  pelisk::Logger& logger = pelisk::LogMgr().ModLog(ModName);
  for (size_t i = 0; i < EFuseWordCount; ++i) logger.log(flash::Format("EFuse word %02zu: 0x%08x", i, Words[i]));
}

int CheckEFuseReadRspCell(const std::string& ModName, flash::ByteView Data) {
  const auto problem = FindProblem(Data);
  // A well-formed record returns 0 and logs nothing.
  if (!problem) return 0;
  pelisk::LogMgr().ModLog(ModName).logError("CheckEFuseReadRspCell: " + problem->text);
  return problem->code;
}

}  // namespace cormish
