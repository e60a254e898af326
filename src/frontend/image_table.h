#pragma once
// The image table: the main table `imglist` (agent, bootloader, system and, when configured,
// the CP system image) and the flexible table `fleximglist` (the extra images), shared by all
// lines.
//
// Tables are built aside and published whole, together with `imgidx_cp_sys` and the package
// copies: a reader gets one consistent snapshot and never a table while it is filled; a
// refused build publishes nothing. Entries are shared objects: one that a line or the host
// holds stays valid after a rebuild, it is only no longer in the tables.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/args.h"
#include "common/shared_slot.h"
#include "frontend/module_values.h"
#include "image/image_info.h"
#include "common/pelisk.h"

namespace flash::frontend {

using ImageEntry = std::shared_ptr<ImageInfo>;
using ImageList = std::vector<ImageEntry>;

// One published state of the tables.
struct ImageTables {
  ImageList imglist;
  ImageList fleximglist;
  int64_t imgidx_cp_sys = kInitialImgIdxCpSys;
  // The front end's copies of the record's package fields, taken by every build.
  int64_t pkgflag = 0;
  std::string arg_pkg_path_val;
};

class ImageTable {
 public:
  explicit ImageTable(pelisk::LogMgr& log_mgr);
  ImageTable(const ImageTable&) = delete;
  ImageTable& operator=(const ImageTable&) = delete;

  // The tables as last published; never changes under its holder.
  std::shared_ptr<const ImageTables> Tables() const;

  // Rebuilds both tables from a loaded record: 0, or ParameterError when the flash-specific
  // storage settings disagree (then nothing is published). Uses args.headpath and
  // args.bodypath as working fields: they hold the last entry's paths afterwards.
  int InitLoadImgInfo(Args& args);

  // The builder's steps, for a host that calls them on their own. Each works on a copy of
  // the published tables and publishes it when it succeeds.
  int InitLdFlhSpecImgInfo(Args& args);
  int InitLdCPSpecImgInfo(Args& args);
  int InitLdAPSpecImgInfo(Args& args);
  void InitPkgInfoForImg(const Args& args);
  void InitLdSubOSTImgInfoBack(Args& args);
  void InitLdFlhSpecImgInfoBack(Args& args);
  void AddImgInfo(ImageEntry info);
  // Resets the download records of every entry of both tables.
  void InitDldImgInfo();

  // Look-ups: nullptr / nullopt when nothing matches (a negative position matches nothing).
  ImageEntry GetImgInfoByIdx(int64_t idx) const;
  ImageEntry GetFlexImgInfoByIdx(int64_t idx) const;
  ImageEntry GetImgInfoByType(const std::string& imgtype) const;
  ImageEntry GetFlexImgInfoByType(const std::string& imgtype) const;
  // The main table first, then the flexible one.
  ImageEntry GetGLImgInfoByType(const std::string& imgtype) const;
  // Position of the first entry with the same type word as `imginfo`.
  std::optional<int64_t> GetIdxByImgInfo(const ImageInfo& imginfo) const;
  std::optional<int64_t> GetFlexIdxByImgInfo(const ImageInfo& imginfo) const;

 private:
  // Runs `step` on a copy of the published tables; publishes the copy when it returns 0.
  template <class Step>
  int Edit(Step step);
  pelisk::Logger& Log();

  int CheckFlhSpec(ImageTables& draft, Args& args);
  void AppendCpSystem(ImageTables& draft, Args& args);

  pelisk::LogMgr& log_mgr_;
  // Serialises the builders, so two edits never lose one another's entries.
  std::mutex build_mutex_;
  SharedSlot<const ImageTables> tables_;
};

}  // namespace flash::frontend
