// Head generation for the bootloader, system, CP system and flex images: body digest, burn
// address, dribble bits, ECDSA signature (system and bootloader images with a key), public
// key, general-patch payload and head digest.
#include <filesystem>
#include <stdexcept>

#include "common/args.h"
#include "common/format.h"
#include "image/body_file.h"
#include "image/image_info.h"
#include "image/image_text.h"
#include "siblings/ruddane.h"

namespace flash {
namespace {

constexpr size_t kSignFieldLength = 64;

// Something is there and it is not a folder.
bool Present(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error) && !std::filesystem::is_directory(path, error);
}

bool Present(const std::optional<std::string>& path) { return path && Present(*path); }

bool NothingAt(const std::string& path) {
  std::error_code error;
  return !path.empty() && !std::filesystem::exists(path, error);
}

struct KeyFiles {
  const char* kind;  // "sys" or "bl"
  const std::optional<std::string>& union_file;
  const std::string& pubkey;
  const std::string& privkey;
};

// `value` (big-endian magnitude) least significant byte first, in exactly `width` bytes.
void AppendLittleEndian(Bytes& out, const Bytes& value, size_t width) {
  if (value.size() > width)
    throw std::overflow_error(Format("signature integer of %zu bytes does not fit %zu bytes", value.size(), width));
  out.insert(out.end(), value.rbegin(), value.rend());
  out.insert(out.end(), width - value.size(), 0);
}

Bytes SignatureBlock(const ruddane::EccPrivateKey& key, const std::string& keyname, const std::string& curve_type,
                     const Bytes& fbinhash) {
  const ruddane::CurveChoice curve = ruddane::ConfiguredCurve(curve_type);
  // A key on another curve would give a signature the device rejects (or one cut to the
  // field), so it is refused here rather than reported as a signed head.
  if (key.CurveName() != curve.curve_name)
    throw std::invalid_argument(Format("the %s signing key is on curve %s, but curve_type %s needs %s", keyname.c_str(),
                                       key.CurveName().c_str(), curve_type.c_str(), curve.curve_name));
  const ruddane::Signature sign = key.sign(fbinhash);
  Bytes block;
  AppendLittleEndian(block, sign.r, curve.width);
  AppendLittleEndian(block, sign.s, curve.width);
  block.resize(kSignFieldLength, 0);
  return block;
}

int KeyFilesExist(const Args& args, const KeyFiles& files, bool bootloader) {
  if (args.use_key_union == 1) {
    if (Present(files.union_file)) return 1;
    ImageLog().logWarn(Format(" !!!!!warning %s key file %s does not exist!!!!!", files.kind,
                              files.union_file.value_or("").c_str()));
    return 0;
  }
  if (Present(files.pubkey) && Present(files.privkey)) return 1;
  // The bootloader test stays silent about its private key while the public one is there.
  if (bootloader && Present(files.pubkey)) return 0;
  if (NothingAt(files.pubkey))
    ImageLog().logWarn(
        Format(" !!!!!warning %s public key file %s does not exist!!!!!", files.kind, files.pubkey.c_str()));
  if (NothingAt(files.privkey))
    ImageLog().logWarn(
        Format(" !!!!!warning %s private key file %s does not exist!!!!!", files.kind, files.privkey.c_str()));
  return 0;
}

}  // namespace

int ImageInfo::IsSysKeyExist(const Args& args) const {
  return KeyFilesExist(args, {"sys", args.keyfile, args.pubkeyfile, args.privkeyfile}, false);
}

int ImageInfo::IsBlKeyExist(const Args& args) const {
  return KeyFilesExist(args, {"bl", args.keyfilebl, args.pubkeyfilebl, args.privkeyfilebl}, true);
}

int ImageInfo::GenImgHdBuf(const Args& args) {
  const std::string body = bodypath();
  std::error_code error;
  if (!std::filesystem::exists(body, error)) {
    ImageLog().logError(Format("genimghd failed, src bin body path: %s does not exist", body.c_str()));
    return tarvel::FileNotExistErr;
  }
  const bool is224 = args.curve_type == "curve_224";
  const FileDigest file = DigestImageFile(body, is224 ? ShaKind::Sha224 : ShaKind::Sha256);
  if (file.result != 0) return file.result;

  // Built apart and installed whole at the end: other lines keep reading the old head.
  ImageHead head;
  head.reserved0.set_is_sha224(is224 ? 1 : 0);
  const Bytes fbinhash = ShaBytesOverWrite(file.digest, is224 ? 1 : 0);

  const uint32_t imgid = HeadWord(args.imgid, "imgid");
  std::unique_ptr<ruddane::EccPrivateKey> key;
  std::string keyname;
  if (imgid == DKBIDENTIFIER && IsSysKeyExist(args)) {
    keyname = "appkey";
  } else if (imgid == OBMIDENTIFIER && IsBlKeyExist(args)) {
    keyname = "blkey";
  }
  if (!keyname.empty()) key = ruddane::ECCInit(args, keyname);

  if (args.burnaddr) {
    head.imgbody.SetBurnAddr(HeadWord(*args.burnaddr, "burnaddr"));
  } else if (imgid == DKBIDENTIFIER) {
    head.imgbody.SetBurnAddr(HeadWord(args.sysburnaddr, "sysburnaddr"));
  } else if (imgid == OBMIDENTIFIER) {
    head.imgbody.SetBurnAddr(HeadWord(args.blburnaddr, "blburnaddr"));
  }
  head.UpdateRsv0DribbleCfg(args.dribble_dld_en);
  head.imgbody.SetIdentifier(imgid);
  head.imgbody.SetHashValue(fbinhash);
  ImageLog().log("Update Image Body Hash  " + trans(fbinhash));

  if (key) {
    const Bytes block = SignatureBlock(*key, keyname, args.curve_type, fbinhash);
    head.imgbody.SetSign(block);
    ImageLog().log("GenImgHdBuf ECC Sign:" + trans(block));
    if (imgid == OBMIDENTIFIER) {
      // The bootloader carries the public key of the system key, the one that signs the system.
      const std::string pubkey_file =
          args.use_key_union == 1 ? args.keyfile.value_or("") : args.pubkeyfile;
      if (const auto pubkey = ruddane::GetPubkeyGeneral(pubkey_file)) head.imgbody.SetPubkey(*pubkey);
    }
  }
  head.imgbody.imagesize = uint32_t(file.file_size);
  if (args.gpppkg == 1 && imgid == OBMIDENTIFIER) head.UpdateGpp();
  head.UpdateHashIH(args.ghash, is224);
  SetImghd(std::move(head));
  return 0;
}

}  // namespace flash
