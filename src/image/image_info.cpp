/*
 * Implements the shared image record: each getter copies its field under mutex_, and each setter
 * writes under it, with the lock never held across file reads. InitInfo trims the configured
 * paths, marks whether a head path was given and maps the type to an identifier. CommitLoad
 * installs the loaded bytes and their size together. ResetDLD and the SetDLD methods move the
 * download state and set or clear its error value.
 */
#include "image/image_info.h"

#include <filesystem>

#include "common/args.h"
#include "common/format.h"
#include "image/image_ids.h"
#include "image/image_text.h"

namespace flash {
namespace {

// Trims the six C blank characters from both ends, so " a.bin\n" becomes "a.bin"; empty or
// all-blank text gives "".
std::string Strip(const std::string& text) {
  const char* blanks = " \t\r\n\v\f";
  const size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

}  // namespace

// Starts with an empty head rather than nullptr, so GetImgBodyDldDribLen and GetTotalSize can
// dereference imghd() before any head is installed.
ImageInfo::ImageInfo() : imghd_(std::make_shared<const ImageHead>()) {}

uint32_t ImageInfo::imgid() const {
  std::lock_guard lock(mutex_);
  return imgid_;
}

std::string ImageInfo::imgtype() const {
  std::lock_guard lock(mutex_);
  return imgtype_;
}

std::string ImageInfo::bodypath() const {
  std::lock_guard lock(mutex_);
  return bodypath_;
}

std::string ImageInfo::headpath() const {
  std::lock_guard lock(mutex_);
  return headpath_;
}

void ImageInfo::SetHeadpath(const std::string& path) {
  std::lock_guard lock(mutex_);
  headpath_ = path;
}

int ImageInfo::headcfgsrc() const {
  std::lock_guard lock(mutex_);
  return headcfgsrc_;
}

uint32_t ImageInfo::burnaddr() const {
  std::lock_guard lock(mutex_);
  return burnaddr_;
}

void ImageInfo::SetBurnAddr(uint32_t addr) {
  std::lock_guard lock(mutex_);
  burnaddr_ = addr;
}

void ImageInfo::SetOptStorTypeStr(const std::string& type) {
  std::lock_guard lock(mutex_);
  opt_storage_type_str_ = type;
}

std::string ImageInfo::GetOptStorTypeStr() const {
  std::lock_guard lock(mutex_);
  return opt_storage_type_str_;
}

int ImageInfo::IsOptStorTypeForCP() const { return GetOptStorTypeStr() == "cp_flash" ? 1 : 0; }

int ImageInfo::IsOptStorTypeForAP() const {
  const std::string type = GetOptStorTypeStr();
  // An unset storage type counts as AP; any other string, such as "nand", is neither AP nor CP.
  return type == "ap_flash" || type.empty() ? 1 : 0;
}

// For example, "flexfile2" maps to FLEXIDENTIFIER, but "flexfile" alone matches no case and leaves
// imgid_ unchanged.
void ImageInfo::UpdateID(const std::string& imgtype) {
  uint32_t id = 0;
  if (imgtype == "agentboot" || imgtype == "bootloader") {
    id = OBMIDENTIFIER;
  } else if (imgtype == "system") {
    id = DKBIDENTIFIER;
  } else if (imgtype == "cp_system") {
    id = CPBIDENTIFIER;
  } else if (IsFlexImageType(imgtype)) {
    id = FLEXIDENTIFIER;
  } else {
    return;  // an unknown type keeps the identifier it had
  }
  std::lock_guard lock(mutex_);
  imgid_ = id;
}

void ImageInfo::InitInfo(const Args& args, const std::string& imgtype) {
  {
    std::lock_guard lock(mutex_);
    imgtype_ = imgtype;
    headpath_ = Strip(args.headpath);
    bodypath_ = Strip(args.bodypath);
    // A headpath argument of only blanks strips to "" and so counts as no head path (0).
    headcfgsrc_ = headpath_.empty() ? 0 : 1;
  }
  // Called after the block releases mutex_, because UpdateID takes the same non-recursive mutex
  // itself.
  UpdateID(imgtype);
}

std::shared_ptr<const ImageHead> ImageInfo::imghd() const {
  std::lock_guard lock(mutex_);
  return imghd_;
}

void ImageInfo::SetImghd(ImageHead head) {
  // Built before locking; readers that already hold the old pointer keep the old head unchanged.
  auto installed = std::make_shared<const ImageHead>(std::move(head));
  std::lock_guard lock(mutex_);
  imghd_ = std::move(installed);
}

std::shared_ptr<const LoadedImage> ImageInfo::loaded() const {
  std::lock_guard lock(mutex_);
  return loaded_;
}

void ImageInfo::CommitLoad(std::shared_ptr<const LoadedImage> image) {
  // The size is read before `image` is moved from. Both sizes become the whole byte count, head
  // plus body, while processize_ is left unchanged.
  const auto size = int64_t(image->size());
  std::lock_guard lock(mutex_);
  loaded_ = std::move(image);
  size_ = size;
  totalsize_ = size;
}

int64_t ImageInfo::size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

int64_t ImageInfo::totalsize() const {
  std::lock_guard lock(mutex_);
  return totalsize_;
}

int64_t ImageInfo::processize() const {
  std::lock_guard lock(mutex_);
  return processize_;
}

uint32_t ImageInfo::GetImgBodyDldDribLen() const { return DribbleLength(*imghd()); }

int64_t ImageInfo::GetTotalSize() const {
  const std::string path = bodypath();
  std::error_code error;
  const bool exists = std::filesystem::exists(path, error);
  // On a failure file_size sets `error`, which the next check catches.
  const auto body_size = exists ? std::filesystem::file_size(path, error) : 0;
  if (!exists || error) {
    ImageLog().logError(Format("GetImageSize failed, src bin body path: %s does not exist", path.c_str()));
    return 0;
  }
  // Uses the head installed now, not the one of the loaded bytes: a 512-byte head and a 1000-byte
  // body give 1512.
  return int64_t(imghd()->lenth() + body_size);
}

// Clears only sizes and download state; the head, the loaded bytes and both flags stay.
void ImageInfo::ResetDLD() {
  std::lock_guard lock(mutex_);
  totalsize_ = 0;
  processize_ = 0;
  size_ = 0;
  dldstate_ = 0;
  dlderrval_ = 0;
}

void ImageInfo::SetLoadImgFlag(int flag) {
  std::lock_guard lock(mutex_);
  loadimgflag_ = flag;
}

int ImageInfo::GetLoadImgFlag() const {
  std::lock_guard lock(mutex_);
  return loadimgflag_;
}

void ImageInfo::SetGenImgHdFlag(int flag) {
  std::lock_guard lock(mutex_);
  genimghdflag_ = flag;
}

int ImageInfo::GetGenImgHdFlag() const {
  std::lock_guard lock(mutex_);
  return genimghdflag_;
}

int ImageInfo::dldstate() const {
  std::lock_guard lock(mutex_);
  return dldstate_;
}

int ImageInfo::dlderrval() const {
  std::lock_guard lock(mutex_);
  return dlderrval_;
}

void ImageInfo::SetDLDState(int stat) {
  std::lock_guard lock(mutex_);
  dldstate_ = stat;
}

void ImageInfo::SetDLDStart() {
  std::lock_guard lock(mutex_);
  dldstate_ = dldstart;
  dlderrval_ = 0;
}

void ImageInfo::SetDLDSuccess() {
  std::lock_guard lock(mutex_);
  dldstate_ = dldsuccess;
  dlderrval_ = 0;
}

void ImageInfo::SetDLDFail(int err) {
  std::lock_guard lock(mutex_);
  dldstate_ = dldfail;
  dlderrval_ = err;
}

void ImageInfo::SetDLDIdle() {
  std::lock_guard lock(mutex_);
  dldstate_ = dldidle;
  dlderrval_ = 0;
}

// Unlike the other state setters, keeps any earlier error value.
void ImageInfo::SetDLDSkip() {
  std::lock_guard lock(mutex_);
  dldstate_ = dldskip;
}

}  // namespace flash
