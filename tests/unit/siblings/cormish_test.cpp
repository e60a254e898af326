/*
 * Tests the e-fuse cell record: encoding words into a fixed-length record that carries a magic tag
 * and a trailing CRC, and decoding it back. Malformed records must be refused without changing the
 * cell, and the response check must return one error code and log one line for each. The dump must
 * log one line per word.
 */
#include "siblings/cormish.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/checksum.h"
#include "common/tarvel.h"
#include "support/log_capture.h"

namespace cormish {
namespace {

using flash::Bytes;

LPCEFuseRWCell Sample() {
  LPCEFuseRWCell cell("Thread0");
  // Word i gets the byte i in each of its four bytes, so word 2 is 0x02020202 and every word is
  // easy to tell apart in the encoded bytes.
  for (size_t i = 0; i < EFuseWordCount; ++i) cell.Words[i] = 0x01010101u * uint32_t(i);
  return cell;
}

TEST(Cormish, RecordBytesAndRoundTrip) {
  const Bytes bytes = Sample().to_bytes();
  ASSERT_EQ(bytes.size(), EFuseReadRspCellLen);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), flash::ToBytes("EFUS"));
  EXPECT_EQ(Bytes(bytes.begin() + 8, bytes.begin() + 12), (Bytes{1, 1, 1, 1}));  // word 1
  // The record ends in a little-endian CRC-32 of its first 68 bytes, so a change to the magic or
  // to any word must also change the stored CRC.
  EXPECT_EQ(flash::ReadLe32(bytes, 68), flash::Crc32(flash::ByteView(bytes).first(68)));

  LPCEFuseRWCell decoded("Thread0");
  decoded.from_bytes(bytes);
  EXPECT_EQ(decoded.Words, Sample().Words);
  EXPECT_EQ(decoded.to_bytes(), bytes);
  // A default read cell encodes to these four bytes alone, with no words.
  EXPECT_EQ(LPCEFuseReadCell().to_bytes(), (Bytes{0, 0, 16, 0}));
}

TEST(Cormish, MalformedRecordsAreRefused) {
  const Bytes good = Sample().to_bytes();
  struct Case {
    const char* what;
    Bytes bytes;
    int check;
  } cases[] = {
      {"empty", {}, tarvel::RspDataLenErr},
      {"one byte short", Bytes(good.begin(), good.end() - 1), tarvel::RspDataLenErr},
      {"one byte long", [&] { Bytes b = good; b.push_back(0); return b; }(), tarvel::RspDataLenErr},
      {"wrong magic", [&] { Bytes b = good; b[0] = 'X'; return b; }(), tarvel::CrcCheckError},
      {"flipped word bit", [&] { Bytes b = good; b[20] ^= 0x80; return b; }(), tarvel::CrcCheckError},
      {"wrong CRC", [&] { Bytes b = good; b[71] ^= 1; return b; }(), tarvel::CrcCheckError},
  };
  for (const Case& c : cases) {
    LPCEFuseRWCell cell = Sample();
    EXPECT_THROW(cell.from_bytes(c.bytes), std::invalid_argument) << c.what;
    EXPECT_EQ(cell.Words, Sample().Words) << c.what << ": a refused record changes nothing";
    flash::testing::LogCapture logs;
    // Any length error gives RspDataLenErr before the content is looked at, while a bad magic
    // counts as a CRC failure, as does a flipped word bit.
    EXPECT_EQ(CheckEFuseReadRspCell("Thread2", c.bytes), c.check) << c.what;
    // Each refusal logs exactly one line under the thread name that was passed in, not under the
    // cell's own name.
    EXPECT_EQ(logs.Texts("Thread2").size(), 1u) << c.what;
  }
  EXPECT_EQ(CheckEFuseReadRspCell("Thread2", good), 0);
}

TEST(Cormish, DumpValueListsEveryWord) {
  flash::testing::LogCapture logs;
  Sample().DumpValue();
  const auto lines = logs.Texts("Thread0");
  ASSERT_EQ(lines.size(), EFuseWordCount);
  // The index is printed as two decimal digits and the value as eight hex digits.
  EXPECT_EQ(lines[2], "EFuse word 02: 0x02020202");
}

}  // namespace
}  // namespace cormish
