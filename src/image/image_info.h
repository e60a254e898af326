#pragma once
// One image of the image tables (agent, bootloader, system, CP system or a flexible image):
// its paths, identifier, burn address, head, loaded bytes, flags and download state. All
// production lines share one record through std::shared_ptr<ImageInfo>.
//
// Thread safety: every field is read and written under a short internal lock that is never
// held across file I/O. The head and the loaded bytes are immutable objects that are
// replaced whole, so a reader's snapshot never changes under it. Head generation and loading
// still run under the registry's image lock, so one image is prepared by one line at a time.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/bytes.h"
#include "image/image_head.h"
#include "image/loaded_image.h"
#include "common/tarvel.h"

namespace flash {

struct Args;

class ImageInfo {
 public:
  static constexpr int dldidle = tarvel::gdldidle;
  static constexpr int dldstart = tarvel::gdldstart;
  static constexpr int dldsuccess = tarvel::gdldsuccess;
  static constexpr int dldfail = tarvel::gdldfail;
  static constexpr int dldskip = tarvel::gdldskip;

  ImageInfo();
  ImageInfo(const ImageInfo&) = delete;
  ImageInfo& operator=(const ImageInfo&) = delete;

  // Identity, paths and storage.
  uint32_t imgid() const;
  std::string imgtype() const;
  std::string bodypath() const;
  std::string headpath() const;
  int headcfgsrc() const;
  uint32_t burnaddr() const;
  void SetBurnAddr(uint32_t addr);
  void SetOptStorTypeStr(const std::string& type);
  std::string GetOptStorTypeStr() const;
  int IsOptStorTypeForCP() const;
  int IsOptStorTypeForAP() const;
  void UpdateID(const std::string& imgtype);
  void InitInfo(const Args& args, const std::string& imgtype);

  // The head: a snapshot that stays valid and unchanged however often the head is replaced.
  std::shared_ptr<const ImageHead> imghd() const;
  // Installs a new head whole.
  void SetImghd(ImageHead head);

  // The loaded image, or nullptr before the first successful load. Send its HeadBytes() and
  // BodyBytes(): the split is the one the bytes were built with.
  std::shared_ptr<const LoadedImage> loaded() const;
  int64_t size() const;
  int64_t totalsize() const;
  int64_t processize() const;

  // Length of the body part sent on its own before the 64 KiB parts; from the current head.
  uint32_t GetImgBodyDldDribLen() const;
  // Current head length plus body file size; 0 (with an error line) when the body is missing.
  int64_t GetTotalSize() const;
  void ResetDLD();

  void SetLoadImgFlag(int flag);
  int GetLoadImgFlag() const;
  void SetGenImgHdFlag(int flag);
  int GetGenImgHdFlag() const;

  int dldstate() const;
  int dlderrval() const;
  void SetDLDState(int stat);
  void SetDLDStart();
  void SetDLDSuccess();
  void SetDLDFail(int err);
  void SetDLDIdle();
  void SetDLDSkip();

  // Loading and verification.
  static Bytes ShaBytesOverWrite(Bytes sha_bytes, int64_t is224);
  void LoadImghd();
  int VerifyImage(const Args& args);
  int LoadImage(const Args& args);
  int LoadImageFile(const Args& args);
  int ReCfgBodyPath(const std::string& bodypath);

  // Head generation and head files.
  int IsSysKeyExist(const Args& args) const;
  int IsBlKeyExist(const Args& args) const;
  int GenImgHdBuf(const Args& args);
  int GenAgImgHdBuf(const Args& args);
  int GenImghd(const Args& args);
  int GenAgImghd(const Args& args);
  int GenImghdForce(const Args& args);
  int GenHeadBin(const ImageHead& imghd);
  int GenHeadBinSkip(const ImageHead& imghd);

 private:
  void CommitLoad(std::shared_ptr<const LoadedImage> image);
  void SetHeadpath(const std::string& path);

  mutable std::mutex mutex_;
  uint32_t imgid_ = 0;
  std::shared_ptr<const ImageHead> imghd_;
  int64_t totalsize_ = 0;
  int64_t processize_ = 0;
  int64_t size_ = 0;
  std::string bodypath_;
  std::string headpath_;
  int headcfgsrc_ = 0;
  int dldstate_ = 0;
  int dlderrval_ = 0;
  std::string imgtype_ = "Normal";
  uint32_t burnaddr_ = 0;
  int loadimgflag_ = 0;
  int genimghdflag_ = 0;
  std::string opt_storage_type_str_;
  std::shared_ptr<const LoadedImage> loaded_;
};

}  // namespace flash
