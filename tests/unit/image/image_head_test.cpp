/*
 * Tests ImageHead serialisation and its settings directly, without files or keys. A fresh head is
 * 272 bytes. A payload announced in the reserved area, with id WTPRESERVEDAREAID and a non-zero
 * size, is appended after the head, and Parse or from_bytes reads it back. The flag word in
 * reserved0 packs bit fields into byte 24 and refuses out-of-range values. The settings tests
 * cover the baud control word, the dribble bits and length, the head digest and its hash type
 * code, SHA byte padding, and picking up the payload from gannick.
 */
#include "image/image_head.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/format.h"
#include "common/sha.h"
#include "image/image_text.h"
#include "siblings/gannick.h"
#include "support/log_capture.h"
#include "support/pattern_bytes.h"

namespace flash {
namespace {

using testing::PatternBytes;

// A head with a payload announced by its reserved area.
ImageHead HeadWithPayload(const Bytes& payload) {
  // Sets both the payload and its announcement, since to_bytes appends the payload only when the
  // id and size both announce it.
  ImageHead head;
  head.gpppkg = payload;
  head.reservearea.ReservedAreaId = WTPRESERVEDAREAID;
  head.reservearea.ReservedAreaSize = uint32_t(payload.size());
  return head;
}

TEST(ImageHead, FreshHeadBytes) {
  const Bytes bytes = ImageHead().to_bytes();
  ASSERT_EQ(bytes.size(), 272u);
  EXPECT_EQ(ImageHead().lenth(), 272u);
  const Bytes first24 = {0x01, 0x00, 0x00, 0x10, 0x48, 0x4D, 0x49, 0x54, 0x07, 0x05, 0x18, 0x20,
                         0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xEE, 0x00, 0x00, 0x00};
  const Bytes at64 = {0x49, 0x4D, 0x42, 0x4F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x04};
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 24), first24);
  EXPECT_EQ(Bytes(bytes.begin() + 64, bytes.begin() + 76), at64);
  // Apart from the first 24 bytes and bytes 64 to 75, every byte of a fresh head is zero.
  for (size_t i = 24; i < 272; ++i) {
    if (i >= 64 && i < 76) continue;
    EXPECT_EQ(bytes[i], 0) << "byte " << i;
  }
}

TEST(ImageHead, FlagWordByte) {
  struct Case {
    const char* what;
    void (*apply)(ImageHeadReserve0&);
    uint8_t byte24;
  };
  // Byte 24 is the first byte of reserved0: bit 0 is pullup, bit 1 dribble enable, bit 2 dribble
  // valid and bit 7 SHA-224. The setters keep only the low bit, so 3 becomes 1 and 2 becomes 0.
  const Case cases[] = {
      {"sha224", [](ImageHeadReserve0& f) { f.set_is_sha224(1); }, 0x80},
      {"dribble 1 1", [](ImageHeadReserve0& f) { f.update_dribble_cfg(1, 1); }, 0x06},
      {"dribble 0 1", [](ImageHeadReserve0& f) { f.update_dribble_cfg(0, 1); }, 0x04},
      {"dribble 1 0", [](ImageHeadReserve0& f) { f.update_dribble_cfg(1, 0); }, 0x02},
      {"pullup", [](ImageHeadReserve0& f) { f.set_pullup_qspi(1); }, 0x01},
      {"sha224 masked", [](ImageHeadReserve0& f) { f.set_is_sha224(3); }, 0x80},
      {"pullup masked", [](ImageHeadReserve0& f) { f.set_pullup_qspi(2); }, 0x00},
  };
  for (const Case& c : cases) {
    ImageHead head;
    c.apply(head.reserved0);
    EXPECT_EQ(head.to_bytes()[24], c.byte24) << c.what;
  }
}

TEST(ImageHead, FlagWordParse) {
  ImageHeadReserve0 all;
  all.from_bytes(Bytes{0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(all.byte0_bit0_pullup_qspi, 1);
  EXPECT_EQ(all.byte0_bit1_dribble_dld_en, 1);
  EXPECT_EQ(all.byte0_bit1_dribble_cur_valid, 1);
  // Bits 3 to 6 form one 4-bit field, so all ones reads as 15.
  EXPECT_EQ(all.byte0_bit6_3, 15);
  EXPECT_EQ(all.get_is_sha224(), 1);
  EXPECT_EQ(all.byte1, 255);
  EXPECT_EQ(all.byte3, 255);
  EXPECT_EQ(all.to_bytes(), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));

  ImageHeadReserve0 valid_only;
  valid_only.from_bytes(Bytes{0x04, 0, 0, 0});
  EXPECT_EQ(valid_only.byte0_bit1_dribble_cur_valid, 1);
  EXPECT_EQ(valid_only.byte0_bit1_dribble_dld_en, 0);

  // Every field refuses a value wider than its bits rather than cutting it.
  for (uint8_t ImageHeadReserve0::*field :
       {&ImageHeadReserve0::byte0_bit0_pullup_qspi, &ImageHeadReserve0::byte0_bit1_dribble_dld_en,
        &ImageHeadReserve0::byte0_bit1_dribble_cur_valid, &ImageHeadReserve0::byte0_bit7_is_sha224}) {
    // Writing a field directly skips the masking setters, so to_bytes sees the 2 and throws
    // overflow_error.
    ImageHeadReserve0 two;
    two.*field = 2;
    EXPECT_THROW(two.to_bytes(), std::overflow_error);
  }
  ImageHeadReserve0 too_wide;
  // 16 needs five bits, one more than bits 3 to 6 can hold.
  too_wide.byte0_bit6_3 = 16;
  EXPECT_THROW(too_wide.to_bytes(), std::overflow_error);
}

TEST(ImageHead, PayloadIsPartOfTheHeadOnlyWhenAnnounced) {
  const Bytes payload = PatternBytes(10);
  ImageHead head = HeadWithPayload(payload);
  const Bytes bytes = head.to_bytes();
  // Ten payload bytes make 282. Bytes 256 to 263 hold the reserved-area id and then the size, 10,
  // in little-endian.
  ASSERT_EQ(bytes.size(), 282u);
  EXPECT_EQ(head.lenth(), 282u);
  EXPECT_EQ(Bytes(bytes.begin() + 256, bytes.begin() + 264), (Bytes{0x48, 0x54, 0x50, 0x4F, 10, 0, 0, 0}));
  EXPECT_EQ(ImageHead::Parse(bytes).gpppkg, payload);

  ImageHead other_id = head;
  other_id.reservearea.ReservedAreaId = 1;
  ImageHead size_zero = head;
  size_zero.reservearea.ReservedAreaSize = 0;
  // With another id, or with size 0, the payload is neither written nor parsed back, even though
  // gpppkg is still set on the head.
  for (const ImageHead& unannounced : {other_id, size_zero}) {
    const Bytes unannounced_bytes = unannounced.to_bytes();
    EXPECT_EQ(unannounced_bytes.size(), 272u);
    EXPECT_FALSE(ImageHead::Parse(unannounced_bytes).gpppkg.has_value());
  }

  ImageHead missing = head;
  missing.gpppkg.reset();
  // A head that announces a payload but holds none throws invalid_argument.
  EXPECT_THROW(missing.to_bytes(), std::invalid_argument);
}

// Every byte survives a parse, reserved ones included: a head file is sent as it was written.
TEST(ImageHead, ParseThenSerialiseKeepsEveryByte) {
  Bytes plain = PatternBytes(272);
  plain[256] = plain[257] = plain[258] = plain[259] = 0;  // no payload announced
  EXPECT_EQ(ImageHead::Parse(plain).to_bytes(), plain);

  Bytes with_payload = HeadWithPayload(PatternBytes(33, 9)).to_bytes();
  // Bytes 80 to 95 and 264 to 271 get arbitrary values, to show that reserved bytes are kept.
  for (size_t i = 80; i < 96; ++i) with_payload[i] = uint8_t(i);
  for (size_t i = 264; i < 272; ++i) with_payload[i] = uint8_t(0xA0 + i);
  EXPECT_EQ(ImageHead::Parse(with_payload).to_bytes(), with_payload);

  Bytes longer = plain;
  longer.resize(300, 0x55);  // bytes after the head are not part of it
  EXPECT_EQ(ImageHead::Parse(longer).to_bytes(), plain);
}

// A parse that cannot complete leaves the head exactly as it was.
TEST(ImageHead, ShortInputFailsAndChangesNothing) {
  const Bytes announced = HeadWithPayload(PatternBytes(20)).to_bytes();
  const Bytes full = PatternBytes(272);
  const struct {
    const char* what;
    Bytes input;
  } cases[] = {
      {"empty", {}},
      {"in verinfo", Bytes(full.begin(), full.begin() + 15)},
      {"in imgbody", Bytes(full.begin(), full.begin() + 100)},
      {"in reserved area", Bytes(full.begin(), full.begin() + 268)},
      {"payload cut short", Bytes(announced.begin(), announced.end() - 1)},
  };
  // Each input stops in a different part: 0 bytes, 15, 100 and 268 of the 272, and an announced
  // payload one byte short. from_bytes must throw out_of_range, and the 0x1234 burn address must
  // still serialise unchanged.
  for (const auto& c : cases) {
    ImageHead head;
    head.imgbody.burnaddr = 0x1234;
    const Bytes before = head.to_bytes();
    EXPECT_THROW(head.from_bytes(c.input), std::out_of_range) << c.what;
    EXPECT_EQ(head.to_bytes(), before) << c.what;
  }
}

TEST(ImageHead, FieldsReadFromTheirOffsets) {
  Bytes bytes = ImageHead().to_bytes();
  bytes[64] = 0x49, bytes[65] = 0x42, bytes[66] = 0x4B, bytes[67] = 0x44;
  // Bytes 22 and 23 hold the baud control word in little-endian, so 0x80, 0x84 reads as 0x8480.
  bytes[22] = 0x80, bytes[23] = 0x84;
  const ImageHead head = ImageHead::Parse(bytes);
  EXPECT_EQ(head.imgbody.GetIdentifier(), DKBIDENTIFIER);
  EXPECT_EQ(head.ctlinfo.baudratectrl, 0x8480);
}

TEST(ImageHead, ByteStringOfAnotherLengthMovesLaterFields) {
  ImageHead head;
  // A 28-byte hash instead of 32 shortens the head by 4, to 268 bytes. The last hash byte lands at
  // 123 and the signature now begins at 124.
  head.imgbody.SetHashValue(Bytes(28, 0xAB));
  head.imgbody.SetSign(Bytes(64, 0xCD));
  const Bytes bytes = head.to_bytes();
  EXPECT_EQ(head.lenth(), 268u);
  EXPECT_EQ(bytes.size(), 268u);
  EXPECT_EQ(bytes[123], 0xAB);
  EXPECT_EQ(bytes[124], 0xCD);
}

TEST(ImageHeadSettings, SetBaud) {
  const struct {
    int64_t agbaud;
    uint16_t word;
    bool error_line;
  } cases[] = {
      {0, 0, false},           {50, 0x8000, false},       {99, 0x8000, false},      {150, 0x8001, false},
      {115200, 0x8480, false}, {921600, 0xA400, false},   {3000000, 0xF530, false}, {3200000, 0xFD00, false},
      {3200001, 0xFD00, true}, {4000000, 0x9C40, true},
  };
  // The table fits word = 0x8000 | (agbaud / 100): for example, 115200 / 100 = 1152 = 0x480 gives
  // 0x8480. Values above 3200000 also log an error line, and 0 writes 0 with no log. The starting
  // 0x1111 shows that every case overwrites the word.
  for (const auto& c : cases) {
    testing::LogCapture capture;
    ImageHead head;
    head.ctlinfo.baudratectrl = 0x1111;
    head.SetBaud(c.agbaud);
    EXPECT_EQ(head.ctlinfo.baudratectrl, c.word) << c.agbaud;
    const bool logged_error =
        capture.Contains(Format("SetBaud agbaud %lld large than 3200000", (long long)c.agbaud));
    EXPECT_EQ(logged_error, c.error_line) << c.agbaud;
    if (c.agbaud == 0) {
      EXPECT_TRUE(capture.Texts().empty());
    }
  }
  testing::LogCapture capture;
  ImageHead head;
  head.SetBaud(115200);
  EXPECT_EQ(head.GetBaud(), 0x8480);
  EXPECT_TRUE(capture.Contains("GetBaudCtrl 0x8480"));
}

TEST(ImageHeadSettings, DribbleBits) {
  const struct {
    uint32_t burnaddr;
    int64_t enable;
    uint8_t byte24;
  } cases[] = {
      {0x00010000, 1, 0x02},
      {0x00012000, 1, 0x06},
      {0x00012000, 0, 0x04},
      {0x00010000, 0, 0x04},
  };
  // The valid bit 0x04 is set in every case except 0x10000 with enable 1, which sets only the
  // enable bit 0x02.
  for (const auto& c : cases) {
    ImageHead head;
    head.imgbody.SetBurnAddr(c.burnaddr);
    head.UpdateRsv0DribbleCfg(c.enable);
    EXPECT_EQ(head.to_bytes()[24], c.byte24) << std::hex << c.burnaddr << " " << c.enable;
  }
  testing::LogCapture capture;
  ImageHead no_address;
  no_address.reserved0.set_pullup_qspi(1);
  // With no burn address set, the call only logs, so the pullup bit is the only bit left in byte
  // 24.
  no_address.UpdateRsv0DribbleCfg(1);
  EXPECT_EQ(no_address.to_bytes()[24], 0x01);
  EXPECT_TRUE(capture.Contains("UpdateDribbleCfg before burnaddr config"));
}

TEST(ImageHeadSettings, DribbleLength) {
  const struct {
    uint32_t burnaddr;
    uint32_t imagesize;
    int en, valid;
    uint32_t length;
  } cases[] = {
      {0x1F000, 0x30000, 1, 1, 4096}, {0x1F000, 2048, 1, 1, 2048}, {0x1F000, 65536, 1, 1, 4096},
      {0x20000, 0x30000, 1, 1, 0},    {0x1F000, 0x30000, 0, 1, 0}, {0x1F000, 0x30000, 1, 0, 0},
  };
  // In these cases a non-zero length needs burn address 0x1F000 and both bits set. It is the image
  // size capped at 4096: 2048 stays 2048, while 0x30000 and 65536 give 4096.
  for (const auto& c : cases) {
    ImageHead head;
    head.imgbody.burnaddr = c.burnaddr;
    head.imgbody.imagesize = c.imagesize;
    head.reserved0.update_dribble_cfg(c.en, c.valid);
    EXPECT_EQ(DribbleLength(head), c.length) << std::hex << c.burnaddr << " " << c.imagesize;
  }
}

TEST(ImageHeadSettings, HeadDigestCoversTheWholeHeadWithItsFieldZeroed) {
  for (bool is224 : {false, true}) {
    ImageHead head = HeadWithPayload(PatternBytes(17));
    head.imgbody.burnaddr = 0x5000;
    head.UpdateHashIH(2, is224);
    EXPECT_EQ(head.ctlinfo.hashtype, 0xDD);
    Bytes bytes = head.to_bytes();
    // Bytes 32 to 63 hold hashih, so the digest is recomputed over the serialised head, payload
    // included, with them zeroed.
    std::fill(bytes.begin() + 32, bytes.begin() + 64, 0);
    Bytes expected = Sha(is224 ? ShaKind::Sha224 : ShaKind::Sha256, bytes);
    expected.resize(32, 0);
    EXPECT_EQ(head.hashih, expected);
    const Bytes first = head.hashih;
    head.UpdateHashIH(2, is224);
    EXPECT_EQ(head.hashih, first) << "hashih is zeroed before each digest";
  }
  const struct {
    int64_t selector;
    uint8_t code;
  } codes[] = {{1, 0xAA}, {2, 0xDD}, {0, 0xEE}, {3, 0xEE}, {-1, 0xEE}};
  // The selector picks the hashtype code: 1 gives 0xAA, 2 gives 0xDD, and 0, 3 and -1 give 0xEE.
  for (const auto& c : codes) {
    ImageHead head;
    head.UpdateHashIH(c.selector, false);
    EXPECT_EQ(head.ctlinfo.hashtype, c.code) << c.selector;
  }
}

TEST(ImageHeadSettings, ShaBytesOverWrite) {
  // With flag 1, a 28-byte digest is extended to 32 bytes; flag 0 returns it unchanged. A 32-byte
  // input with flag 1 throws.
  EXPECT_EQ(ImageHead::ShaBytesOverWrite(Bytes(28, 1), 1).size(), 32u);
  EXPECT_EQ(ImageHead::ShaBytesOverWrite(Bytes(28, 1), 0), Bytes(28, 1));
  try {
    ImageHead::ShaBytesOverWrite(Bytes(32, 1), 1);
    FAIL();
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "imghd sha_bytes 32 not match 224");
  }
}

TEST(ImageHeadSettings, UpdateGpp) {
  ImageHead head;
  gannick::SetGppPayload({});
  // With an empty gannick payload, UpdateGpp leaves the head at 272 bytes and announces nothing.
  head.UpdateGpp();
  EXPECT_EQ(head.lenth(), 272u);
  EXPECT_EQ(head.reservearea.ReservedAreaId, 0u);

  testing::LogCapture capture;
  gannick::SetGppPayload(PatternBytes(6));
  head.UpdateGpp();
  // The shared payload is cleared right away, so later tests see none.
  gannick::SetGppPayload({});
  EXPECT_EQ(head.to_bytes().size(), 278u);
  EXPECT_EQ(head.reservearea.ReservedAreaSize, 6u);
  EXPECT_TRUE(capture.Contains("UpdateGpp size 6"));
}

}  // namespace
}  // namespace flash
