/*
 * Thin wrappers that hand the record to the key, key-source, e-fuse and head-file tools and return
 * their codes. Only genimghd reads front-end state: it looks its entry up in the image table and
 * generates the head under the image lock. Its second overload takes that table and lock from the
 * process's front end.
 */
#include "frontend/host_tools.h"

#include "common/format.h"
#include "frontend/module_values.h"
#include "frontend/startup.h"
#include "siblings/dastrel.h"
#include "siblings/ruddane_keygen.h"
#include "common/tarvel.h"

namespace flash::frontend {
namespace {

pelisk::Logger& Log() { return pelisk::LogMgr().ModLog(ModName); }

}  // namespace


int genkey(const Args& args) {
  // Only the value 1 selects the union key; any other value makes a key pair.
  if (args.use_key_union == 1) return ruddane::GenKeyUnionGeneral(args, args.gkeyfile);
  return ruddane::GenKeyPairGeneral(args, args.gprivkeyfile, args.gpubkeyfile);
}

int genkeycsrc(const Args& args) { return ruddane::GenKeyCSrcFile(args); }

int genimghd(Args& args, const ImageTable& images, OwnedLock& tImageLock) {
  Log().logDebug(Format("genimghd %s", args.imgtype.c_str()));
  const ImageEntry entry = images.GetGLImgInfoByType(args.imgtype);
  if (!entry) {
    Log().logError(Format("genimghd: GetGLImgInfoByType fail, args.imgtype=%s", args.imgtype.c_str()));
    return tarvel::UnknownImageError;
  }
  // imgid is set before the lock is taken, and it stays set even if head generation fails.
  args.imgid = entry->imgid();
  std::lock_guard lock(tImageLock);
  return entry->GenImghdForce(args);
}

int genimghd(Args& args) {
  FrontEnd& front_end = Brennor();
  return genimghd(args, front_end.images, front_end.tImageLock());
}

int efusegen(const Args& args) { return dastrel::EFuseGen::Generate(args); }

int cfgtoxml(const Args& args) {
  const int ret = dastrel::EFuseGen::CfgToXml(args);
  if (ret != 0) Log().logError(Format("cfgtoxml failed, ret=0x%08x", ret));
  return ret;
}

}  // namespace flash::frontend
