/*
 * Builds and serves the shared image tables. Every change goes through Edit, which copies the
 * published tables, lets one step change the copy and publishes it only on a zero result. Readers
 * keep whatever snapshot they fetched. InitLoadImgInfo is the full build: it sets the three fixed
 * entries, then runs CheckFlhSpec, which checks the two flash-specific lists and may append the CP
 * system entry, and finally adds the valid flexible images. The single-step and Back methods
 * append to the published tables instead of rebuilding them.
 */
#include "frontend/image_table.h"

#include <algorithm>
#include <stdexcept>

#include "common/format.h"
#include "frontend/param_copies.h"
#include "common/tarvel.h"

namespace flash::frontend {

namespace {

// Checks presence only, so a name listed twice still counts as held.
bool Holds(const TextList& list, const std::string& word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// A new entry as every entry is made: the paths go through the record's working fields.
ImageEntry MakeEntry(Args& args, const std::string& imgtype, const std::string& headpath,
                     const std::string& bodypath) {
  auto entry = std::make_shared<ImageInfo>();
  args.headpath = headpath;
  args.bodypath = bodypath;
  entry->InitInfo(args, imgtype);
  return entry;
}

ImageEntry MakeAddressedEntry(Args& args, const std::string& imgtype, const std::string& headpath,
                              const std::string& bodypath, int64_t burnaddr) {
  ImageEntry entry = MakeEntry(args, imgtype, headpath, bodypath);
  // Only the low 32 bits of the configured address are kept.
  entry->SetBurnAddr(static_cast<uint32_t>(burnaddr));
  return entry;
}

ImageEntry At(const ImageList& list, int64_t idx) {
  // A negative or too-large position gives nullptr rather than a read out of range.
  if (idx < 0 || idx >= static_cast<int64_t>(list.size())) return nullptr;
  return list[static_cast<size_t>(idx)];
}

ImageEntry ByType(const ImageList& list, const std::string& imgtype) {
  // The first match wins, so a later entry of the same type is never found by type. Entries are
  // dereferenced unchecked; MakeEntry always yields one, and AddImgInfo throws on null.
  for (const ImageEntry& entry : list) {
    if (entry->imgtype() == imgtype) return entry;
  }
  return nullptr;
}

// Matches by type word, not by pointer, so an entry from an older snapshot still gets the position
// of its type in the current table.
std::optional<int64_t> IdxByType(const ImageList& list, const std::string& imgtype) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i]->imgtype() == imgtype) return static_cast<int64_t>(i);
  }
  return std::nullopt;
}

}  // namespace

ImageTable::ImageTable(pelisk::LogMgr& log_mgr)
    : log_mgr_(log_mgr), tables_(std::make_shared<const ImageTables>()) {}

pelisk::Logger& ImageTable::Log() { return log_mgr_.ModLog(ModName); }

std::shared_ptr<const ImageTables> ImageTable::Tables() const { return tables_.Get(); }

template <class Step>
int ImageTable::Edit(Step step) {
  // The lock is held from the copy to the publish. Readers never take it, since they only fetch
  // the published pointer.
  std::lock_guard build(build_mutex_);
  // Only the lists are copied: the ImageInfo objects are shared with the published tables.
  auto draft = std::make_shared<ImageTables>(*Tables());
  const int ret = step(*draft);
  if (ret == 0) tables_.Set(std::move(draft));
  return ret;
}

void ImageTable::AppendCpSystem(ImageTables& draft, Args& args) {
  draft.imglist.push_back(
      MakeAddressedEntry(args, "cp_system", args.cp_syshead_biname, args.cp_sys_biname, args.cp_sysburnaddr));
  // The index points at the entry just pushed; in a full build, after the three fixed entries, it
  // is 3.
  draft.imgidx_cp_sys = static_cast<int64_t>(draft.imglist.size()) - 1;
}

int ImageTable::CheckFlhSpec(ImageTables& draft, Args& args) {
  const TextList& ap = args.ap_flash_spec_images;
  const TextList& cp = args.cp_flash_spec_images;
  const auto refuse = [&](const std::string& why) {
    Log().logError(Format("InitLdFlhSpecImgInfo failed(0x%x), ", tarvel::ParameterError) + why);
    return tarvel::ParameterError;
  };
  // The cross-list check runs first, so a name in both lists is refused before any cp_system rule
  // is tested.
  if (const std::string* twice = FirstNameInBothFlashLists(args)) {
    return refuse("AP/CP FLASH spec " + *twice + " twice");
  }
  // With cp_sysskip nonzero, cp_system may be absent from both lists, but the two CP-flash rules
  // below still apply.
  if (args.cp_sysskip == 0 && !Holds(ap, "cp_system") && !Holds(cp, "cp_system")) {
    return refuse("AP/CP FLASH spec cp_system not exist ");
  }
  // Only a return of exactly 1 counts as CP flash support.
  const bool cp_flash = CheckOptStorCpFlashSup(args) == 1;
  if (cp_flash && !Holds(cp, "cp_system")) {
    return refuse("cp_flash sup, cp_flash_spec_images not inc cp_system");
  }
  if (!cp_flash && Holds(cp, "cp_system")) {
    return refuse("cp_flash not sup, but cp_flash_spec_images inc cp_system");
  }
  if (!cp.empty()) {
    Log().logDebug("InitLdCPSpecImgInfo");
    // An empty file name skips the entry without a message, even when the CP list names cp_system.
    if (!args.cp_sys_biname.empty()) AppendCpSystem(draft, args);
  }
  if (!ap.empty()) {
    // The draft starts from the published tables. Take cp = {cp_system}, a non-empty AP list and a
    // cp_sys_biname that is set: the CP step above appends the entry, and this check then refuses
    // the whole build. In InitLdFlhSpecImgInfo, published tables that already end in cp_system are
    // refused too.
    if (!draft.imglist.empty() && draft.imglist.back()->imgtype() == "cp_system") {
      return refuse("cp_system loaded already");
    }
    Log().logDebug("InitLdAPSpecImgInfo ");
    if (!args.cp_sys_biname.empty()) AppendCpSystem(draft, args);
  }
  return 0;
}

int ImageTable::InitLoadImgInfo(Args& args) {
  return Edit([&](ImageTables& draft) {
    // The package copies are set before the check, but a refused build publishes none of them.
    draft.pkgflag = args.pkgflag;
    draft.arg_pkg_path_val = args.arg_pkg_path_val;
    // Assigning replaces the copied main table outright, so entries appended by earlier steps do
    // not survive a rebuild.
    draft.imglist = {
        MakeEntry(args, "agentboot", "", args.ag_biname),
        MakeAddressedEntry(args, "bootloader", args.blhead_biname, args.bl_biname, args.blburnaddr),
        MakeAddressedEntry(args, "system", args.syshead_biname, args.sys_biname, args.sysburnaddr),
    };
    if (const int ret = CheckFlhSpec(draft, args); ret != 0) {
      Log().logError("InitLoadImgInfo fail for FlhSpecImg");
      return ret;
    }
    // The flexible table is rebuilt from scratch, and only after the flash-specific check has
    // passed.
    draft.fleximglist.clear();
    for (const TFleximg& flex : args.flexlist) {
      if (flex.valid() == 0) continue;
      // A flexible image has no head file, and its body path is empty when none is configured.
      ImageEntry entry = MakeAddressedEntry(args, flex.flexname, "", flex.filepath.value_or(""), flex.burnaddr);
      entry->SetOptStorTypeStr(flex.opt_storage_type_str);
      draft.fleximglist.push_back(std::move(entry));
    }
    return 0;
  });
}

int ImageTable::InitLdFlhSpecImgInfo(Args& args) {
  return Edit([&](ImageTables& draft) { return CheckFlhSpec(draft, args); });
}

int ImageTable::InitLdCPSpecImgInfo(Args& args) {
  return Edit([&](ImageTables& draft) {
    if (!args.cp_sys_biname.empty()) AppendCpSystem(draft, args);
    return 0;
  });
}

// The same cp_system entry is appended as in the CP step; the entry does not record which list
// named it.
int ImageTable::InitLdAPSpecImgInfo(Args& args) { return InitLdCPSpecImgInfo(args); }

void ImageTable::InitPkgInfoForImg(const Args& args) {
  // Only the package copies change; the entry lists are copied and republished as they were.
  Edit([&](ImageTables& draft) {
    draft.pkgflag = args.pkgflag;
    draft.arg_pkg_path_val = args.arg_pkg_path_val;
    return 0;
  });
}

// There is no list or duplicate check here. Two calls with CP flash support and a file name leave
// two cp_system entries, with imgidx_cp_sys pointing at the second.
void ImageTable::InitLdSubOSTImgInfoBack(Args& args) {
  Edit([&](ImageTables& draft) {
    if (CheckOptStorCpFlashSup(args) == 1 && !args.cp_sys_biname.empty()) AppendCpSystem(draft, args);
    return 0;
  });
}

// The entry is appended whenever cp_sysskip is 0, whatever the two lists say.
void ImageTable::InitLdFlhSpecImgInfoBack(Args& args) {
  Edit([&](ImageTables& draft) {
    if (args.cp_sysskip == 0 && !args.cp_sys_biname.empty()) {
      AppendCpSystem(draft, args);
      Log().log("InitLdFlhSpecImgInfo cp_system");
    }
    return 0;
  });
}

void ImageTable::AddImgInfo(ImageEntry info) {
  // Every reader of the tables follows their entries.
  if (!info) throw std::invalid_argument("AddImgInfo: no image record to add");
  Edit([&](ImageTables& draft) {
    draft.imglist.push_back(std::move(info));
    return 0;
  });
}

// This works on one snapshot without build_mutex_. Entries that a rebuild has dropped but a line
// still holds are not reset.
void ImageTable::InitDldImgInfo() {
  const auto tables = Tables();
  for (const ImageEntry& entry : tables->imglist) entry->ResetDLD();
  for (const ImageEntry& entry : tables->fleximglist) entry->ResetDLD();
}

// Each look-up fetches its own snapshot, so two calls in a row may see different builds.
ImageEntry ImageTable::GetImgInfoByIdx(int64_t idx) const { return At(Tables()->imglist, idx); }
ImageEntry ImageTable::GetFlexImgInfoByIdx(int64_t idx) const { return At(Tables()->fleximglist, idx); }

ImageEntry ImageTable::GetImgInfoByType(const std::string& imgtype) const {
  return ByType(Tables()->imglist, imgtype);
}

ImageEntry ImageTable::GetFlexImgInfoByType(const std::string& imgtype) const {
  return ByType(Tables()->fleximglist, imgtype);
}

ImageEntry ImageTable::GetGLImgInfoByType(const std::string& imgtype) const {
  // One snapshot for both look-ups, so a rebuild in between cannot mix two tables.
  const auto tables = Tables();
  if (ImageEntry entry = ByType(tables->imglist, imgtype)) return entry;
  return ByType(tables->fleximglist, imgtype);
}

std::optional<int64_t> ImageTable::GetIdxByImgInfo(const ImageInfo& imginfo) const {
  return IdxByType(Tables()->imglist, imginfo.imgtype());
}

std::optional<int64_t> ImageTable::GetFlexIdxByImgInfo(const ImageInfo& imginfo) const {
  return IdxByType(Tables()->fleximglist, imginfo.imgtype());
}

}  // namespace flash::frontend
