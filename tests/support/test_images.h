#pragma once
// Image-table entries for the download tests: unloaded ones that only carry their type, and
// loaded ones made from a body file with a head that matches it.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/args.h"
#include "common/sha.h"
#include "download/download_constants.h"
#include "image/image_info.h"
#include "support/pattern_bytes.h"
#include "support/temp_dir.h"

namespace flash::testing {

class TestImages {
 public:
  struct Options {
    uint32_t image_id = download::DKBIDENTIFIER;
    uint32_t burnaddr = 0;
    bool dribble = false;  // the head asks for a dribble part (with a burn address off 64 KiB)
    std::optional<uint32_t> head_image_size;  // a head that disagrees with its body

    Options& Id(uint32_t id) {
      image_id = id;
      return *this;
    }
    Options& BurnAddr(uint32_t addr) {
      burnaddr = addr;
      return *this;
    }
    Options& Dribble(uint32_t addr) {
      burnaddr = addr;
      dribble = true;
      return *this;
    }
    Options& HeadImageSize(uint32_t size) {
      head_image_size = size;
      return *this;
    }
  };

  std::shared_ptr<ImageInfo> Unloaded(const std::string& imgtype) {
    Args args;
    auto image = std::make_shared<ImageInfo>();
    image->InitInfo(args, imgtype);
    return image;
  }

  std::shared_ptr<ImageInfo> Loaded(const std::string& imgtype, const Bytes& body, Options options) {
    Args args;
    args.bodypath = dir_.Write(imgtype + std::to_string(++count_) + ".bin", body);
    auto image = std::make_shared<ImageInfo>();
    image->InitInfo(args, imgtype);
    ImageHead head;
    head.imgbody.SetHashValue(Sha256(body));
    head.imgbody.imagesize = options.head_image_size.value_or(uint32_t(body.size()));
    head.imgbody.SetIdentifier(options.image_id);
    head.imgbody.SetBurnAddr(options.burnaddr);
    head.reserved0.update_dribble_cfg(options.dribble ? 1 : 0, 1);
    image->SetImghd(head);
    if (image->LoadImage(args) != 0) throw std::runtime_error("test image failed to load");
    return image;
  }
  std::shared_ptr<ImageInfo> Loaded(const std::string& imgtype, const Bytes& body) {
    return Loaded(imgtype, body, Options{});
  }

 private:
  TempDir dir_;
  int count_ = 0;
};

}  // namespace flash::testing
