// Turning an image into the bytes that are sent (head bytes, then the body) and checking the
// body against the digest its head carries.
#include <filesystem>

#include "common/args.h"
#include "common/format.h"
#include "common/sha.h"
#include "image/body_file.h"
#include "image/image_info.h"
#include "image/image_text.h"

namespace flash {
namespace {

bool IsSha224(const Args& args) { return args.curve_type == "curve_224"; }

bool Exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// Compares a body digest with the one in the head; the two error lines name both values.
int CompareBodyDigest(const ImageHead& head, const Bytes& fbinhash, const std::string& headpath) {
  if (head.imgbody.hashv == fbinhash) return 0;
  ImageLog().logError("VerifyImage failed, imghd.imgbody.hashv: " + trans(head.imgbody.hashv) + " != hash " +
                      trans(fbinhash));
  ImageLog().logError(
      Format("VerifyImage failed, hash value  in %s used to verify does not match", headpath.c_str()));
  return tarvel::InvalidBodyKeyHashError;
}

}  // namespace

Bytes ImageInfo::ShaBytesOverWrite(Bytes sha_bytes, int64_t is224) {
  if (is224 != 1) return sha_bytes;
  if (sha_bytes.size() != 28) throw std::invalid_argument(Format("imgbd sha_bytes %zu not match 224", sha_bytes.size()));
  sha_bytes.resize(32, 0);
  ImageLog().logDebug("imgbd hash is224 , pad zero bytes ");
  return sha_bytes;
}

void ImageInfo::LoadImghd() {
  const auto image = loaded();
  if (!image) throw std::logic_error("LoadImghd: no image bytes are loaded");
  SetImghd(ImageHead::Parse(image->data()));
}

int ImageInfo::VerifyImage(const Args& args) {
  const auto image = loaded();
  if (!image) throw std::logic_error("VerifyImage: no image bytes are loaded");
  const bool is224 = IsSha224(args);
  if (is224) ImageLog().logDebug(Format("VerifyImage  hash is224 %d ", 1));
  const Bytes digest = Sha(is224 ? ShaKind::Sha224 : ShaKind::Sha256, image->BodyBytes());
  return CompareBodyDigest(image->head(), ShaBytesOverWrite(digest, is224 ? 1 : 0), headpath());
}

int ImageInfo::LoadImage(const Args& args) {
  const std::string body = bodypath();
  if (!Exists(body)) {
    ImageLog().logError(Format("LoadImage failed, src bin body path: %s does not exist", body.c_str()));
    return tarvel::FileNotExistErr;
  }
  // The bytes are built aside from the head as it is now and installed only once verified,
  // together with the head length they were built with.
  const auto head = imghd();
  const Bytes head_bytes = head->to_bytes();
  const bool is224 = IsSha224(args);
  if (is224) ImageLog().logDebug(Format("VerifyImage  hash is224 %d ", 1));
  ShaDigest digest(is224 ? ShaKind::Sha224 : ShaKind::Sha256);
  FileRead file = ReadImageFile(body, head_bytes, &digest);
  if (file.result != 0) return file.result;
  const int ret = CompareBodyDigest(*head, ShaBytesOverWrite(digest.Final(), is224 ? 1 : 0), headpath());
  if (ret != 0) return ret;
  CommitLoad(std::make_shared<const LoadedImage>(head, std::move(file.bytes), head_bytes.size()));
  SetLoadImgFlag(1);
  return 0;
}

int ImageInfo::LoadImageFile(const Args& args) {
  const std::string body = bodypath();
  const std::string head_file = headpath();
  if (!Exists(body)) {
    ImageLog().logError(Format("LoadImageFile failed, src bin body path: %s does not exist", body.c_str()));
    return tarvel::FileNotExistErr;
  }
  if (!Exists(head_file)) {
    ImageLog().logError(Format("LoadImageFile failed, head path: %s does not exist", head_file.c_str()));
    return tarvel::FileNotExistErr;
  }
  FileRead head_read = ReadImageFile(head_file, {}, nullptr);
  if (head_read.result != 0) return head_read.result;
  const ByteView file_bytes = head_read.bytes.view();
  auto head = std::make_shared<const ImageHead>(ImageHead::Parse(file_bytes));
  const bool is224 = IsSha224(args);
  if (is224) ImageLog().logDebug(Format("VerifyImage  hash is224 %d ", 1));
  // The body is digested from where the parsed head ends: bytes of the head file after the
  // head count as body, as they are sent.
  ShaDigest digest(is224 ? ShaKind::Sha224 : ShaKind::Sha256);
  digest.Update(file_bytes.subspan(head->lenth()));
  FileRead file = ReadImageFile(body, file_bytes, &digest);
  if (file.result != 0) return file.result;
  const int ret = CompareBodyDigest(*head, ShaBytesOverWrite(digest.Final(), is224 ? 1 : 0), head_file);
  if (ret != 0) return ret;
  const size_t head_length = head->lenth();
  SetImghd(*head);
  CommitLoad(std::make_shared<const LoadedImage>(std::move(head), std::move(file.bytes), head_length));
  return 0;
}

int ImageInfo::ReCfgBodyPath(const std::string& path) {
  if (!Exists(path)) {
    ImageLog().logError(Format("ReConfigBodyPapth failed,  body path: %s does not exist", path.c_str()));
    return tarvel::FileNotExistErr;
  }
  std::lock_guard lock(mutex_);
  bodypath_ = path;
  return 0;
}

}  // namespace flash
