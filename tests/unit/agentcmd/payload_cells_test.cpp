/*
 * Checks the byte layouts of the payload cells that agent commands carry. Each cell is filled
 * through Assign, SetOptStorage or AssignWrData, serialised by to_bytes, and compared with bytes
 * written out by hand. Values too wide for their field throw overflow_error, and some cells throw
 * invalid_argument when serialised without being assigned. A separate pair of tests covers Reset
 * on the flash-block cell and the reset-answer cell's round trip through from_bytes.
 */
#include "agentcmd/payload_cells.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace flash::agentcmd {
namespace {

// `build` both fills and serialises the cell; `what` labels the case when it fails.
struct CellCase {
  const char* what;
  std::function<Bytes()> build;
  Bytes expected;
};

TEST(PayloadCells, SerialiseLengthBeforeAddress) {
  // Fields are 32-bit little-endian with the length first. For example, erasing 65536 at
  // 0x00800000 gives 00 00 01 00 and then 00 00 80 00. Write data follows the 8-byte header, and
  // empty data adds nothing. The flash-block cell starts with a field of 1 before its offset. A
  // non-zero storage id appends the two bytes 01 and the id, and setting storage back to 0 removes
  // that suffix.
  const CellCase cases[] = {
      {"erase 64 KiB at 0x00800000",
       [] { LPCMemEraseCell c; c.Assign(0x00800000, 65536); return c.to_bytes(); },
       {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x80, 0x00}},
      {"read 240 bytes at 0x00800000",
       [] { LPCMemRdCell c; c.Assign(0x00800000, 240); return c.to_bytes(); },
       {0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00}},
      {"fresh read cell", [] { return LPCMemRdCell().to_bytes(); }, Bytes(8, 0)},
      {"write cell after Reset", [] { LPCMemWrCell c; c.Reset(); return c.to_bytes(); }, Bytes(8, 0)},
      {"write three bytes",
       [] { LPCMemWrCell c; c.Assign(0x00000010, 3); c.AssignWrData(Bytes{0xAA, 0xBB, 0xCC}); return c.to_bytes(); },
       {0x03, 0, 0, 0, 0x10, 0, 0, 0, 0xAA, 0xBB, 0xCC}},
      {"write empty data",
       [] { LPCMemWrCell c; c.Assign(0x20, 0); c.AssignWrData(Bytes{}); return c.to_bytes(); },
       {0, 0, 0, 0, 0x20, 0, 0, 0}},
      {"flash block without storage",
       [] { LPCFlhBlkRdCell c; c.Assign(0x10000); return c.to_bytes(); },
       {0x01, 0, 0, 0, 0x00, 0x00, 0x01, 0x00}},
      {"flash block in storage 2",
       [] { LPCFlhBlkRdCell c; c.SetOptStorage(2); c.Assign(0x10000); return c.to_bytes(); },
       {0x01, 0, 0, 0, 0x00, 0x00, 0x01, 0x00, 0x01, 0x02}},
      {"fresh burn-one", [] { return LPCBurnOneCell().to_bytes(); }, {0, 0, 0, 0}},
      {"burn-one CP system",
       [] { LPCBurnOneCell c; c.Assign(0x43504249); return c.to_bytes(); },
       {0x49, 0x42, 0x50, 0x43}},
      {"burn-one with storage 2",
       [] { LPCBurnOneCell c; c.SetOptStorage(2); c.Assign(0x43504249); return c.to_bytes(); },
       {0x49, 0x42, 0x50, 0x43, 0x01, 0x02}},
      {"burn-one with storage 0 again",
       [] { LPCBurnOneCell c; c.SetOptStorage(2); c.SetOptStorage(0); c.Assign(0x43504249); return c.to_bytes(); },
       {0x49, 0x42, 0x50, 0x43}},
      {"largest values fit",
       [] { LPCMemRdCell c; c.Assign(0xFFFFFFFF, 0xFFFFFFFF); return c.to_bytes(); },
       Bytes(8, 0xFF)},
  };
  // The loop runs every case even after one fails.
  for (const CellCase& c : cases) EXPECT_EQ(c.build(), c.expected) << c.what;
}

// A value of 2^32, a negative address, or storage 256 cannot fit in its field. Storage is
// serialised as a single byte, as the 02 above shows.
TEST(PayloadCells, RefuseValuesTheirFieldsCannotHold) {
  struct Refusal {
    const char* what;
    std::function<void()> serialise;
  };
  const Refusal overflow[] = {
      {"address 2^32", [] { LPCMemRdCell c; c.Assign(0x100000000, 1); c.to_bytes(); }},
      {"length 2^32", [] { LPCMemEraseCell c; c.Assign(0, 0x100000000); c.to_bytes(); }},
      {"negative address", [] { LPCMemWrCell c; c.Assign(-1, 0); c.AssignWrData(Bytes{}); c.to_bytes(); }},
      {"flash block storage 256", [] { LPCFlhBlkRdCell c; c.SetOptStorage(256); c.Assign(0); c.to_bytes(); }},
      {"flash block offset 2^32", [] { LPCFlhBlkRdCell c; c.Assign(0x100000000); c.to_bytes(); }},
      {"burn-one storage 256", [] { LPCBurnOneCell c; c.SetOptStorage(256); c.to_bytes(); }},
      {"burn-one image id 2^32", [] { LPCBurnOneCell c; c.Assign(0x100000000); c.to_bytes(); }},
  };
  // The lambda wraps every call, so the throw may come from Assign as well as from to_bytes.
  for (const Refusal& r : overflow) EXPECT_THROW(r.serialise(), std::overflow_error) << r.what;

  // These four cells throw when fresh. A fresh read cell or burn-one cell instead serialises to
  // zeros.
  const Refusal unassigned[] = {
      {"fresh erase cell", [] { LPCMemEraseCell().to_bytes(); }},
      {"fresh write cell", [] { LPCMemWrCell().to_bytes(); }},
      {"fresh flash block cell", [] { LPCFlhBlkRdCell().to_bytes(); }},
      {"fresh reset answer cell", [] { LPCResetRspCell().to_bytes(); }},
  };
  for (const Refusal& r : unassigned) EXPECT_THROW(r.serialise(), std::invalid_argument) << r.what;
}

// Reset zeroes the storage id and the leading field but leaves StorageIEI at 1. With the id at 0,
// no suffix is written, so the result is eight zero bytes.
TEST(PayloadCells, FlashBlockResetKeepsTheElementId) {
  LPCFlhBlkRdCell c;
  c.SetOptStorage(2);
  c.Assign(7);
  c.Reset();
  EXPECT_EQ(c.StorageIEI, 1);
  EXPECT_EQ(c.StorageId, 0);
  EXPECT_EQ(c.to_bytes(), Bytes(8, 0));
}

// to_bytes returns the four bytes given to from_bytes unchanged. After Reset, the cell counts as
// unassigned again and throws.
TEST(PayloadCells, ResetAnswerCellGivesBackWhatItHolds) {
  LPCResetRspCell c;
  const ByteView answer = LPCResetRspCell::ResetRspBytes();
  EXPECT_EQ(Bytes(answer.begin(), answer.end()), ToBytes("rsp.ZZZZ"));
  c.from_bytes(Bytes{0x5A, 0x7A, 0x5A, 0x7A});
  EXPECT_EQ(c.to_bytes(), (Bytes{0x5A, 0x7A, 0x5A, 0x7A}));
  c.Reset();
  EXPECT_THROW(c.to_bytes(), std::invalid_argument);
}

}  // namespace
}  // namespace flash::agentcmd
