#pragma once
// The 272-byte image head that precedes every image, optionally followed by a general-patch
// payload, and its five sub-records. All integers are unsigned little-endian.
//
// Parsing keeps every byte (reserved ones included) and is all-or-nothing: a head either
// parses completely or the object is left as it was, so a short or corrupt head file can
// never leave a half-filled head behind.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/bytes.h"
#include "image/image_ids.h"

namespace flash {

struct VersionInfo {
  static constexpr size_t kLength = 16;
  uint32_t version = 0x10000001;
  uint32_t identifier = TIMIDENTIFIER;
  uint32_t date = 0x20180507;
  uint32_t oemreserve = 0;

  Bytes to_bytes() const;
  void from_bytes(ByteView data);
  size_t lenth() const { return kLength; }
};

struct CtlInfo {
  static constexpr size_t kLength = 4;
  uint8_t hashtype = 0xEE;
  uint8_t loadtype = 0;
  uint16_t baudratectrl = 0;  // bit 15 set: bits 0-14 hold the agent baud rate / 100

  Bytes to_bytes() const;
  void from_bytes(ByteView data);
};

// The flag word. The packed byte and word are computed from the fields, never stale.
struct ImageHeadReserve0 {
  static constexpr size_t kLength = 4;
  uint8_t byte0_bit0_pullup_qspi = 0;
  uint8_t byte0_bit1_dribble_dld_en = 0;
  uint8_t byte0_bit1_dribble_cur_valid = 0;  // bit 2, despite the name
  uint8_t byte0_bit6_3 = 0;                  // 4 reserved bits
  uint8_t byte0_bit7_is_sha224 = 0;
  uint8_t byte1 = 0;
  uint8_t byte2 = 0;
  uint8_t byte3 = 0;

  // std::overflow_error when a field holds more bits than it has.
  uint8_t PackedByte0() const;
  uint32_t PackedWord() const;

  Bytes to_bytes() const;
  void from_bytes(ByteView data);
  void set_pullup_qspi(int64_t val) { byte0_bit0_pullup_qspi = uint8_t(val & 1); }
  void update_dribble_cfg(int64_t dribble_dld_en, int64_t dribble_dld_valid) {
    byte0_bit1_dribble_dld_en = uint8_t(dribble_dld_en & 1);
    byte0_bit1_dribble_cur_valid = uint8_t(dribble_dld_valid & 1);
  }
  void set_is_sha224(int64_t is224) { byte0_bit7_is_sha224 = uint8_t(is224 & 1); }
  int get_is_sha224() const { return byte0_bit7_is_sha224; }
};

struct ImagebodyInfo {
  static constexpr size_t kLength = 192;
  uint32_t imageid = OBMIDENTIFIER;
  uint32_t burnaddr = 0;
  uint32_t loadaddr = 0x04010000;
  uint32_t imagesize = 0;
  Bytes reserve0_3 = Bytes(16);
  Bytes hashv = Bytes(32);
  Bytes ecdsasign = Bytes(64);
  Bytes pubkey = Bytes(64);

  Bytes to_bytes() const;
  void from_bytes(ByteView data);
  // The serialised length; differs from 192 only when a byte string was given another length.
  size_t lenth() const;

  void SetHashValue(ByteView value) { hashv.assign(value.begin(), value.end()); }
  void SetSign(ByteView sign) { ecdsasign.assign(sign.begin(), sign.end()); }
  void SetPubkey(ByteView key) { pubkey.assign(key.begin(), key.end()); }
  void SetIdentifier(uint32_t id) { imageid = id; }
  uint32_t GetIdentifier() const { return imageid; }
  void SetBurnAddr(uint32_t addr) { burnaddr = addr; }
};

struct ReservedArea {
  static constexpr size_t kLength = 16;
  uint32_t ReservedAreaId = 0;
  uint32_t ReservedAreaSize = 0;
  uint64_t Reserved0_1 = 0;

  Bytes to_bytes() const;
  void from_bytes(ByteView data);
  size_t lenth() const { return kLength; }
};

struct ImageHead {
  static constexpr size_t kLength = 272;
  VersionInfo verinfo;
  uint32_t imgnum = 1;
  CtlInfo ctlinfo;
  ImageHeadReserve0 reserved0;
  uint32_t reserved1 = 0;
  Bytes hashih = Bytes(32);
  ImagebodyInfo imgbody;
  ReservedArea reservearea;
  std::optional<Bytes> gpppkg;  // the general-patch payload

  // True when the reserved area says a payload follows the 272 bytes.
  bool AnnouncesPayload() const;

  // std::invalid_argument when the head announces a payload it does not hold.
  Bytes to_bytes() const;
  size_t lenth() const;
  // Replaces the whole head from `data`, or throws std::out_of_range (input shorter than the
  // head and its announced payload) and leaves the head unchanged. Bytes after it are ignored.
  void from_bytes(ByteView data);
  static ImageHead Parse(ByteView data);

  // Head settings derived from the configuration rather than from the body.
  void SetBaud(int64_t agbaud);
  uint16_t GetBaud() const;
  void UpdateGpp();
  static Bytes ShaBytesOverWrite(Bytes sha_bytes, int64_t is224);
  void UpdateRsv0DribbleCfg(int64_t dld_dribble_en);
  // Head digest over the whole head (payload included) with hashih zeroed; last step of
  // every head generation.
  void UpdateHashIH(int64_t hashtype, bool is224);
};

// A parameter value for a 32-bit head field; std::overflow_error when it does not fit.
uint32_t HeadWord(int64_t value, const char* field);

// The length of the part of the body that goes out on its own before the 64 KiB parts
// (dribble download), from the head's flag bits, burn address and image size; 0 for none.
uint32_t DribbleLength(const ImageHead& head);

}  // namespace flash
