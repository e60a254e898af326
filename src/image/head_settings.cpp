// Head fields derived from settings: agent baud word, general-patch payload, dribble bits and
// the head digest.
#include <cstdio>
#include <stdexcept>

#include "common/format.h"
#include "common/sha.h"
#include "image/image_head.h"
#include "image/image_text.h"
#include "siblings/gannick.h"

namespace flash {
namespace {

constexpr int64_t kMaxAgentBaud = 3200000;
constexpr size_t kSha224Length = 28;
constexpr size_t kDigestFieldLength = 32;
constexpr uint32_t kBlock64k = 65536;

// Selector 1 gives 0xAA and 2 gives 0xDD. Anything else, 0 included, gives 0xEE, the same as
// CtlInfo's default hashtype.
uint8_t HashTypeCode(int64_t selector) {
  switch (selector) {
    case 1: return 0xAA;
    case 2: return 0xDD;
    default: return 0xEE;
  }
}

}  // namespace

void ImageHead::SetBaud(int64_t agbaud) {
  if (agbaud == 0) {
    ctlinfo.baudratectrl = 0;
    return;
  }
  // The check below only logs; the value is still stored.
  ImageLog().log(Format("SetBaud %lld", (long long)agbaud));
  // Only logged: the 15-bit field limits the rate, the configuration load clamps it.
  if (agbaud > kMaxAgentBaud) ImageLog().logError(Format("SetBaud agbaud %lld large than 3200000", (long long)agbaud));
  // The last two digits are dropped and bit 15 marks the rate as set. For example, 115200 / 100 =
  // 1152 = 0x480, stored as 0x8480, and 3200000 becomes 0x8000 + 32000 = 0xFD00.
  ctlinfo.baudratectrl = uint16_t(0x8000 + ((agbaud / 100) & 0x7FFF));
}

uint16_t ImageHead::GetBaud() const {
  ImageLog().log(Format("GetBaudCtrl 0x%x", ctlinfo.baudratectrl));
  return ctlinfo.baudratectrl;
}

void ImageHead::UpdateGpp() {
  Bytes payload = gannick::GppTest();
  // An empty payload is still stored, but the reserved area is left as it was, so what
  // AnnouncesPayload reports does not change.
  if (payload.empty()) {
    gpppkg = std::move(payload);
    std::puts("UpdateGpp: no general package info");
    return;
  }
  // The size is read before the move, after which payload need not hold the bytes any more.
  const auto size = uint32_t(payload.size());
  gpppkg = std::move(payload);
  reservearea.ReservedAreaId = WTPRESERVEDAREAID;
  reservearea.ReservedAreaSize = size;
  ImageLog().log(Format("UpdateGpp size %u", size));
}

Bytes ImageHead::ShaBytesOverWrite(Bytes sha_bytes, int64_t is224) {
  if (is224 != 1) return sha_bytes;
  // Only a 28-byte SHA-224 digest is accepted. Four zero bytes are appended so it fills the
  // 32-byte hash fields.
  if (sha_bytes.size() != kSha224Length)
    throw std::invalid_argument(Format("imghd sha_bytes %zu not match 224", sha_bytes.size()));
  sha_bytes.resize(kDigestFieldLength, 0);
  ImageLog().logDebug("imghd hash is224, pad zero bytes ");
  return sha_bytes;
}

void ImageHead::UpdateRsv0DribbleCfg(int64_t dld_dribble_en) {
  // A burn address of 0 counts as not yet set, and the flags stay untouched; GenImgHdBuf sets the
  // address first.
  if (imgbody.burnaddr == 0) {
    ImageLog().logWarn("UpdateDribbleCfg before burnaddr config");
    return;
  }
  if (dld_dribble_en == 0) {
    reserved0.update_dribble_cfg(0, 1);
  } else if (imgbody.burnaddr % kBlock64k != 0) {
    reserved0.update_dribble_cfg(1, 1);
  } else {
    reserved0.update_dribble_cfg(1, 0);
  }
}

void ImageHead::UpdateHashIH(int64_t hashtype, bool is224) {
  // The hash field is zeroed and hashtype set before serialising, so the digest covers the final
  // head with hashih empty. Any later change to the head leaves hashih stale.
  hashih.assign(kDigestFieldLength, 0);
  ctlinfo.hashtype = HashTypeCode(hashtype);
  hashih = ShaBytesOverWrite(Sha(is224 ? ShaKind::Sha224 : ShaKind::Sha256, to_bytes()), is224 ? 1 : 0);
  ImageLog().log("Update Image Head Hash  " + trans(hashih));
}

uint32_t DribbleLength(const ImageHead& head) {
  const bool enabled = head.reserved0.byte0_bit1_dribble_dld_en != 0 && head.reserved0.byte0_bit1_dribble_cur_valid != 0;
  ImageLog().logDebug(Format("DldDribbleEnable %d", enabled ? 1 : 0));
  uint32_t length = 0;
  const uint32_t offset_in_block = head.imgbody.burnaddr % kBlock64k;
  // For example, burn address 0x10008000 with size 200000 gives 65536 - 32768 = 32768, while size
  // 1000 gives 1000.
  if (enabled && offset_in_block != 0) {
    // A body shorter than a block goes whole, even when it crosses the next 64 KiB boundary.
    length = head.imgbody.imagesize < kBlock64k ? head.imgbody.imagesize : kBlock64k - offset_in_block;
  }
  ImageLog().logDebug(Format("DldDribbleLen %u", length));
  return length;
}

}  // namespace flash
