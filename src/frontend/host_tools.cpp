#include "frontend/host_tools.h"

#include "common/format.h"
#include "frontend/frontend_log.h"
#include "siblings/dastrel.h"
#include "siblings/ruddane_keygen.h"

namespace flash::frontend {

int genkey(const Args& args) {
  if (args.use_key_union == 1) return ruddane::GenKeyUnionGeneral(args, args.gkeyfile);
  return ruddane::GenKeyPairGeneral(args, args.gprivkeyfile, args.gpubkeyfile);
}

int genkeycsrc(const Args& args) { return ruddane::GenKeyCSrcFile(args); }

int efusegen(const Args& args) { return dastrel::EFuseGen::Generate(args); }

int cfgtoxml(const Args& args) {
  const int ret = dastrel::EFuseGen::CfgToXml(args);
  if (ret != 0) FrontEndLog().logError(Format("cfgtoxml failed, ret=0x%08x", ret));
  return ret;
}

}  // namespace flash::frontend
