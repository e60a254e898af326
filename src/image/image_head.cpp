/*
 * Serialises the image head and its sub-records to little-endian bytes and parses them back in the
 * same field order. The Append functions write each sub-record and the Read functions consume it
 * through one HeadReader, whose position moves forward with every read, so to_bytes and Parse
 * mirror each other field for field. Each from_bytes member parses into a fresh value and assigns
 * it only after the whole read succeeded. The general-patch payload is written and read only when
 * the reserved area announces it, and its length comes from ReservedAreaSize.
 */
#include "image/image_head.h"

#include <stdexcept>
#include <string>

#include "common/format.h"

namespace flash {
namespace {

// Eight bytes, least significant first: 0x0102 becomes 02 01 00 00 00 00 00 00.
void AppendLe64(Bytes& out, uint64_t value) {
  for (int shift = 0; shift < 64; shift += 8) out.push_back(uint8_t(value >> shift));
}

// Walks the input of a parse; every read names the field it was for when the input ends.
class HeadReader {
 public:
  explicit HeadReader(ByteView data) : data_(data) {}

  ByteView Take(size_t count, const char* field) {
    // Comparing against the bytes left rather than computing position_ + count cannot overflow,
    // and position_ never passes data_.size(), so the subtraction cannot wrap. For example, a U64
    // at position 16 of a 20-byte input reports bytes 16 to 23 against 20.
    if (count > data_.size() - position_)
      throw std::out_of_range(Format("image head too short: %s needs bytes %zu to %zu, the input has %zu",
                                     field, position_, position_ + count - 1, data_.size()));
    ByteView slice = data_.subspan(position_, count);
    position_ += count;
    return slice;
  }
  uint8_t U8(const char* field) { return Take(1, field)[0]; }
  uint16_t U16(const char* field) { return ReadLe16(Take(2, field), 0); }
  uint32_t U32(const char* field) { return ReadLe32(Take(4, field), 0); }
  uint64_t U64(const char* field) {
    ByteView bytes = Take(8, field);
    // The low word comes first, as in AppendLe64.
    return uint64_t(ReadLe32(bytes, 0)) | uint64_t(ReadLe32(bytes, 4)) << 32;
  }
  Bytes Copy(size_t count, const char* field) {
    ByteView bytes = Take(count, field);
    return Bytes(bytes.begin(), bytes.end());
  }

 private:
  ByteView data_;
  size_t position_ = 0;
};

VersionInfo ReadVersionInfo(HeadReader& in) {
  VersionInfo info;
  info.version = in.U32("verinfo.version");
  info.identifier = in.U32("verinfo.identifier");
  info.date = in.U32("verinfo.date");
  info.oemreserve = in.U32("verinfo.oemreserve");
  return info;
}

CtlInfo ReadCtlInfo(HeadReader& in) {
  CtlInfo info;
  info.hashtype = in.U8("ctlinfo.hashtype");
  info.loadtype = in.U8("ctlinfo.loadtype");
  info.baudratectrl = in.U16("ctlinfo.baudratectrl");
  return info;
}

ImageHeadReserve0 ReadReserve0(HeadReader& in) {
  // Bit 0 is pullup, bit 1 is dribble enable, bit 2 is dribble valid, bits 3 to 6 are reserved,
  // and bit 7 is SHA-224. Bytes 1 to 3 are kept verbatim, so the word round-trips unchanged. For
  // example, 0x00000086 gives enable 1, valid 1 and SHA-224 1.
  const uint32_t word = in.U32("reserved0");
  ImageHeadReserve0 flags;
  flags.byte0_bit0_pullup_qspi = word & 1;
  flags.byte0_bit1_dribble_dld_en = (word >> 1) & 1;
  flags.byte0_bit1_dribble_cur_valid = (word >> 2) & 1;
  flags.byte0_bit6_3 = (word >> 3) & 0xF;
  flags.byte0_bit7_is_sha224 = (word >> 7) & 1;
  flags.byte1 = uint8_t(word >> 8);
  flags.byte2 = uint8_t(word >> 16);
  flags.byte3 = uint8_t(word >> 24);
  return flags;
}

ImagebodyInfo ReadBodyInfo(HeadReader& in) {
  ImagebodyInfo body;
  body.imageid = in.U32("imgbody.imageid");
  body.burnaddr = in.U32("imgbody.burnaddr");
  body.loadaddr = in.U32("imgbody.loadaddr");
  body.imagesize = in.U32("imgbody.imagesize");
  // Fixed lengths 16, 32, 64 and 64, plus the four 32-bit words, give the 192 bytes of
  // ImagebodyInfo::kLength.
  body.reserve0_3 = in.Copy(16, "imgbody.reserve0_3");
  body.hashv = in.Copy(32, "imgbody.hashv");
  body.ecdsasign = in.Copy(64, "imgbody.ecdsasign");
  body.pubkey = in.Copy(64, "imgbody.pubkey");
  return body;
}

ReservedArea ReadReservedArea(HeadReader& in) {
  ReservedArea area;
  area.ReservedAreaId = in.U32("reservearea.ReservedAreaId");
  area.ReservedAreaSize = in.U32("reservearea.ReservedAreaSize");
  area.Reserved0_1 = in.U64("reservearea.Reserved0_1");
  return area;
}

void AppendVersionInfo(Bytes& out, const VersionInfo& info) {
  AppendLe32(out, info.version);
  AppendLe32(out, info.identifier);
  AppendLe32(out, info.date);
  AppendLe32(out, info.oemreserve);
}

void AppendCtlInfo(Bytes& out, const CtlInfo& info) {
  out.push_back(info.hashtype);
  out.push_back(info.loadtype);
  AppendLe16(out, info.baudratectrl);
}

void AppendBodyInfo(Bytes& out, const ImagebodyInfo& body) {
  AppendLe32(out, body.imageid);
  AppendLe32(out, body.burnaddr);
  AppendLe32(out, body.loadaddr);
  AppendLe32(out, body.imagesize);
  Append(out, body.reserve0_3);
  Append(out, body.hashv);
  Append(out, body.ecdsasign);
  Append(out, body.pubkey);
}

void AppendReservedArea(Bytes& out, const ReservedArea& area) {
  AppendLe32(out, area.ReservedAreaId);
  AppendLe32(out, area.ReservedAreaSize);
  AppendLe64(out, area.Reserved0_1);
}

}  // namespace

Bytes VersionInfo::to_bytes() const {
  Bytes out;
  AppendVersionInfo(out, *this);
  return out;
}

void VersionInfo::from_bytes(ByteView data) {
  // The reader stops after the record, so any bytes beyond it are ignored.
  HeadReader in(data);
  *this = ReadVersionInfo(in);
}

Bytes CtlInfo::to_bytes() const {
  Bytes out;
  AppendCtlInfo(out, *this);
  return out;
}

void CtlInfo::from_bytes(ByteView data) {
  HeadReader in(data);
  *this = ReadCtlInfo(in);
}

uint8_t ImageHeadReserve0::PackedByte0() const {
  const struct {
    const char* name;
    unsigned value;
    unsigned max;
  } fields[] = {{"byte0_bit0_pullup_qspi", byte0_bit0_pullup_qspi, 1},
                {"byte0_bit1_dribble_dld_en", byte0_bit1_dribble_dld_en, 1},
                {"byte0_bit1_dribble_cur_valid", byte0_bit1_dribble_cur_valid, 1},
                {"byte0_bit6_3", byte0_bit6_3, 0xF},
                {"byte0_bit7_is_sha224", byte0_bit7_is_sha224, 1}};
  // A value cut to its bits would put another setting in the head than the one asked for.
  for (const auto& field : fields) {
    // Each field is checked before shifting. A pullup value of 2 would otherwise land in the
    // dribble-enable bit, so it is refused instead.
    if (field.value > field.max)
      throw std::overflow_error(Format("flag word: %s %u does not fit its bits", field.name, field.value));
  }
  // For example, pullup 1, dribble enable 1 and SHA-224 1 pack to 0x01 | 0x02 | 0x80 = 0x83.
  return uint8_t(byte0_bit0_pullup_qspi | byte0_bit1_dribble_dld_en << 1 | byte0_bit1_dribble_cur_valid << 2 |
                 byte0_bit6_3 << 3 | byte0_bit7_is_sha224 << 7);
}

uint32_t ImageHeadReserve0::PackedWord() const {
  return uint32_t(PackedByte0()) | uint32_t(byte1) << 8 | uint32_t(byte2) << 16 | uint32_t(byte3) << 24;
}

Bytes ImageHeadReserve0::to_bytes() const {
  Bytes out;
  AppendLe32(out, PackedWord());
  return out;
}

void ImageHeadReserve0::from_bytes(ByteView data) {
  HeadReader in(data);
  *this = ReadReserve0(in);
}

Bytes ImagebodyInfo::to_bytes() const {
  Bytes out;
  AppendBodyInfo(out, *this);
  return out;
}

void ImagebodyInfo::from_bytes(ByteView data) {
  HeadReader in(data);
  *this = ReadBodyInfo(in);
}

// 16 covers the four 32-bit words. The byte strings count at their actual sizes, so a wrongly
// sized hash changes the length.
size_t ImagebodyInfo::lenth() const { return 16 + reserve0_3.size() + hashv.size() + ecdsasign.size() + pubkey.size(); }

Bytes ReservedArea::to_bytes() const {
  Bytes out;
  AppendReservedArea(out, *this);
  return out;
}

void ReservedArea::from_bytes(ByteView data) {
  HeadReader in(data);
  *this = ReadReservedArea(in);
}

bool ImageHead::AnnouncesPayload() const {
  // Both conditions are needed: a nonzero size alone, or the id alone, announces no payload.
  return reservearea.ReservedAreaSize != 0 && reservearea.ReservedAreaId == WTPRESERVEDAREAID;
}

size_t ImageHead::lenth() const {
  // With default field sizes this is 16 + 4 + 4 + 4 + 4 + 32 + 192 + 16 = 272.
  const size_t fixed = VersionInfo::kLength + 4 + CtlInfo::kLength + ImageHeadReserve0::kLength + 4 + hashih.size() +
                       imgbody.lenth() + ReservedArea::kLength;
  // An announced but missing payload counts as 0 here; to_bytes throws for that case instead.
  return fixed + (AnnouncesPayload() && gpppkg ? gpppkg->size() : 0);
}

Bytes ImageHead::to_bytes() const {
  // Checked before any byte is written, so no partial output is produced.
  if (AnnouncesPayload() && !gpppkg)
    throw std::invalid_argument(Format("image head announces a %u-byte payload but holds none",
                                       reservearea.ReservedAreaSize));
  Bytes out;
  // Reserves capacity only; the Append calls below set the actual content.
  out.reserve(lenth());
  AppendVersionInfo(out, verinfo);
  AppendLe32(out, imgnum);
  AppendCtlInfo(out, ctlinfo);
  AppendLe32(out, reserved0.PackedWord());
  AppendLe32(out, reserved1);
  Append(out, hashih);
  AppendBodyInfo(out, imgbody);
  AppendReservedArea(out, reservearea);
  // A payload held without the announcing id and size is left out of the bytes, and so out of the
  // head digest computed over them.
  if (AnnouncesPayload()) Append(out, *gpppkg);
  return out;
}

ImageHead ImageHead::Parse(ByteView data) {
  HeadReader in(data);
  ImageHead head;
  head.verinfo = ReadVersionInfo(in);
  head.imgnum = in.U32("imgnum");
  head.ctlinfo = ReadCtlInfo(in);
  head.reserved0 = ReadReserve0(in);
  head.reserved1 = in.U32("reserved1");
  head.hashih = in.Copy(32, "hashih");
  head.imgbody = ReadBodyInfo(in);
  head.reservearea = ReadReservedArea(in);
  // The size field allows up to 4 GiB minus 1. Copy measures it against the input that remains, so
  // a short file throws std::out_of_range before any allocation.
  if (head.AnnouncesPayload()) head.gpppkg = in.Copy(head.reservearea.ReservedAreaSize, "gpppkg");
  return head;
}

void ImageHead::from_bytes(ByteView data) { *this = Parse(data); }

// Accepts 0 to 4294967295. Both -1 and 4294967296 throw, so neither is silently wrapped into the
// field.
uint32_t HeadWord(int64_t value, const char* field) {
  if (value < 0 || value > int64_t(UINT32_MAX))
    throw std::overflow_error(Format("%s %lld does not fit a 32-bit head field", field, (long long)value));
  return uint32_t(value);
}

}  // namespace flash
