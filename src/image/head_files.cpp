// Where a head comes from (the configured head file or a generation), the agent's head, and
// writing heads to head files.
#include <filesystem>

#include "common/args.h"
#include "common/atomic_file.h"
#include "common/format.h"
#include "image/body_file.h"
#include "image/image_info.h"
#include "image/image_text.h"

namespace flash {
namespace {

bool Exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

bool IsFolder(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

// The folder a head file would go into, absolute and normalised; empty when it cannot be
// worked out.
std::string AbsoluteFolderOf(const std::string& path) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(path, error);
  if (error) return "";
  return absolute.lexically_normal().parent_path().string();
}

// 0, or FileNotExistErr with the reason logged.
int WriteHeadFile(const std::string& head_file, const ImageHead& head) {
  std::string why;
  if (WriteFileAtomically(head_file, head.to_bytes(), &why)) return 0;
  ImageLog().logError(Format("cannot write the head file %s: %s", head_file.c_str(), why.c_str()));
  return tarvel::FileNotExistErr;
}

}  // namespace

int ImageInfo::GenAgImgHdBuf(const Args& args) {
  const std::string body = bodypath();
  if (!Exists(body)) {
    ImageLog().logError(Format("genimghd failed, src bin body path: %s does not exist", body.c_str()));
    return tarvel::FileNotExistErr;
  }
  const bool is224 = args.curve_type == "curve_224";
  const FileDigest file = DigestImageFile(body, is224 ? ShaKind::Sha224 : ShaKind::Sha256);
  if (file.result != 0) return file.result;
  const Bytes fbinhash = ShaBytesOverWrite(file.digest, is224 ? 1 : 0);

  // The agent head has no SHA-224 bit, burn address, dribble bits, signature or payload.
  ImageHead head;
  if (args.pullup_qspi != 0) {
    head.reserved0.set_pullup_qspi(1);
    ImageLog().log(Format("pullup_qspi %lld", (long long)args.pullup_qspi));
  }
  head.imgbody.SetIdentifier(HeadWord(args.imgid, "imgid"));
  head.imgbody.SetHashValue(fbinhash);
  head.imgbody.imagesize = uint32_t(file.file_size);
  if (args.agbaud != 0 && args.imgid == OBMIDENTIFIER) head.SetBaud(args.agbaud);
  head.UpdateHashIH(args.ghash, is224);
  SetImghd(std::move(head));
  return 0;
}

int ImageInfo::GenAgImghd(const Args& args) { return GenAgImgHdBuf(args); }

int ImageInfo::GenImghd(const Args& args) {
  if (args.imgid == FLEXIDENTIFIER) {
    const int ret = GenImgHdBuf(args);
    if (ret == 0) SetGenImgHdFlag(1);
    return ret;
  }
  const std::string head_file = headpath();
  if (headcfgsrc() == 1 && !head_file.empty()) {
    ImageLog().logDebug("GenImghd Branch1");
    if (!Exists(head_file)) {
      ImageLog().logError(Format("genimghd failed, head path: %s does not exist", head_file.c_str()));
      return tarvel::FileNotExistErr;
    }
    const FileRead file = ReadImageFile(head_file, {}, nullptr);
    if (file.result != 0) return file.result;
    // Taken as the file holds it; LoadImage then checks the body against its digest.
    SetImghd(ImageHead::Parse(file.bytes.view()));
    ImageLog().log(Format("genimghd load buf from head path: %s exist", head_file.c_str()));
    SetGenImgHdFlag(1);
    return 0;
  }
  ImageLog().logDebug("GenImghd Branch2");
  const int ret = GenImgHdBuf(args);
  if (ret != 0) return ret;
  // With head writing off the flag stays 0, so the next burn generates the head again.
  if (args.genhead == 0) return 0;
  const int written = GenHeadBin(*imghd());
  if (written == 0) SetGenImgHdFlag(1);
  return written;
}

int ImageInfo::GenImghdForce(const Args& args) {
  if (args.imgid == FLEXIDENTIFIER) {
    ImageLog().log("genimghd skip,  file with imgid FLEXIDENTIFIER does not need genimghd file");
    return 0;
  }
  const int ret = GenImgHdBuf(args);
  if (ret != 0) return ret;
  const auto head = imghd();
  const std::string head_file = headpath();
  if (head_file.empty()) return GenHeadBin(*head);
  if (IsFolder(head_file)) {
    ImageLog().logWarn(Format("path %s is dir, will be ignored!!!", head_file.c_str()));
    return GenHeadBin(*head);
  }
  const std::string folder = AbsoluteFolderOf(head_file);
  if (!IsFolder(folder)) {
    ImageLog().logWarn(Format("%s do not exist , will be ignored!!!", folder.c_str()));
    return GenHeadBin(*head);
  }
  if (const int ret = WriteHeadFile(head_file, *head); ret != 0) return ret;
  ImageLog().log(Format("GenImghdForce file %s success", head_file.c_str()));
  return 0;
}

int ImageInfo::GenHeadBin(const ImageHead& imghd) {
  const std::string body = bodypath();
  const std::string head_file = HeadBinPathFor(body);
  ImageLog().log(Format("GenHeadBin bodypath %s", body.c_str()));
  if (const int ret = WriteHeadFile(head_file, imghd); ret != 0) return ret;
  SetHeadpath(head_file);
  ImageLog().log(Format("GenHeadBin %s success", head_file.c_str()));
  return 0;
}

int ImageInfo::GenHeadBinSkip(const ImageHead&) {
  ImageLog().log("GenHeadBin skip");
  return 0;
}

}  // namespace flash
