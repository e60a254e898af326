#include "frontend/dispatch.h"

#include <cstdio>

#include "common/attribute_error.h"
#include "common/exception_text.h"
#include "common/format.h"
#include "common/interrupt.h"
#include "frontend/command_port.h"
#include "frontend/host_tools.h"
#include "frontend/module_utils.h"
#include "frontend/module_values.h"
#include "frontend/port_filters.h"
#include "frontend/thread_msg.h"
#include "serial/serial_port.h"
#include "common/tarvel.h"

namespace flash::frontend {
namespace {

pelisk::Logger& FrontLog() { return pelisk::LogMgr().ModLog(ModName); }

std::string Code(const char* word, const char* outcome, int64_t ret) {
  return Format("%s %s, ret=0x%08llx", word, outcome, static_cast<unsigned long long>(ret));
}

// A field the word requires: its absence ends the command as reading it would in a host.
template <class T>
const T& Required(const std::optional<T>& field, const char* name) {
  if (!field) throw AttributeError(Format("cmdargs has no attribute '%s'", name));
  return *field;
}

// The failure's kind and text on standard error, for the words that show one.
void PrintTrace(const char* word, const std::string& named) {
  std::fprintf(stderr, "%s: %s\n", word, named.c_str());
  std::fflush(stderr);
}

// One call of do_main: the host's record, the reply and the per-call logger.
struct Call {
  Dispatcher& d;
  CmdArgs& cmdargs;
  CommandReply& reply;
  const TopThreadMsg& msg;
  bool overlay;

  // A deep copy of the active record, with the per-call overlay when the word takes it.
  Args Copy() const {
    Args args = d.params.GetCopyFromPLArgs();
    if (overlay) GetCopyFromCmdArgs(args, cmdargs);
    return args;
  }
  int64_t LineId() const { return *cmdargs.lineid; }
};

// ---- the line-command frame ----------------------------------------------------------------

// How a line word turns a failure of its line method into its result.
enum class Guard {
  Plain,      // every failure: LineExceptError and the except line
  Traced,     // the same, and the failure on standard error
  AgentOnly,  // a value error on standard output, a FatalError logged critical, no except line
  Detect,     // a value error or a FatalError logged critical, no except line
};

struct LineWord {
  const char* log_word;  // word of its failed, except and finish lines
  void (*fields)(Args& args, const CmdArgs& cmdargs);
  int64_t (ProductionLine::*method)(Args& args);
  bool finish_line;
  Guard guard;
};

void NoFields(Args&, const CmdArgs&) {}

// The claim of the line for the frame's scope; released on every way out.
class LineClaim {
 public:
  LineClaim(ProductLine& registry, ProductionLine& line) : registry_(registry), line_(line) {}
  ~LineClaim() { registry_.UnLockLine(line_); }
  LineClaim(const LineClaim&) = delete;
  LineClaim& operator=(const LineClaim&) = delete;

 private:
  ProductLine& registry_;
  ProductionLine& line_;
};

// The command's port is closed and its claim ended when the command ends, whatever the method
// left: the next command on the line opens it afresh and never meets it held.
void ReleasePort(Args& args) {
  try {
    if (args.ser && args.ser->is_open()) args.ser->close();
  } catch (const std::exception& error) {
    FrontLog().logError(Format("closing the port of line %lld failed: %s", static_cast<long long>(args.LineId),
                               error.what()));
  }
  EndPortClaim(args);
  args.ser.reset();
}

// The except line of a line word and the exception named on a debug line after it; for a
// traced word, whatever the exception's kind, on standard error too. Call it only inside a
// handler.
void LogExcept(const Call& call, const LineWord& word) {
  const std::string named = ExceptionInFlight();
  call.msg.logError(Code(word.log_word, "except", tarvel::LineExceptError));
  call.msg.logDebug(named);
  if (word.guard == Guard::Traced) PrintTrace(word.log_word, named);
}

int64_t GuardedCall(const Call& call, const LineWord& word, ProductionLine& line, Args& args) {
  try {
    const int64_t ret = (line.*word.method)(args);
    if (ret != 0) {
      call.msg.logError(Code(word.log_word, "failed", ret));
    } else if (word.finish_line) {
      call.msg.log(std::string(word.log_word) + " finish");
    }
    return ret;
  } catch (const UserInterrupt&) {
    throw;
  } catch (const std::invalid_argument& error) {
    if (word.guard == Guard::AgentOnly) {
      std::fprintf(stdout, "%s\n", error.what());
      std::fflush(stdout);
      return tarvel::LineExceptError;
    }
    if (word.guard == Guard::Detect) {
      FrontLog().logCritical(Format("\n A value error occurred: %s", error.what()));
      return tarvel::LineExceptError;
    }
    LogExcept(call, word);
  } catch (const FatalError& error) {
    if (word.guard == Guard::AgentOnly || word.guard == Guard::Detect) {
      FrontLog().logCritical(Format("\n A fatal error occurred: %s", error.what()));
      return tarvel::LineExceptError;
    }
    LogExcept(call, word);
  } catch (...) {
    LogExcept(call, word);
  }
  return tarvel::LineExceptError;
}

int64_t RunLineFrame(const Call& call, const char* cmd, const LineWord& word) {
  call.msg.log(std::string("do_main: cmd ") + cmd);
  Args args = call.d.params.GetCopyFromPLArgs();
  word.fields(args, call.cmdargs);
  args.LineId = call.LineId();
  if (call.overlay) GetCopyFromCmdArgs(args, call.cmdargs);

  const int64_t linenum = args.lineconfig ? args.lineconfig->linenum.value_or(0) : 0;
  if (args.LineId < 0 || args.LineId >= linenum) {
    call.msg.logError(Code(word.log_word, "failed", tarvel::LineNoNumError));
    return tarvel::LineNoNumError;
  }
  const LineRef line = call.d.registry.GetLineById(args.LineId);
  if (!line) {
    call.msg.logError(Code(word.log_word, "failed", tarvel::LineNotExistError));
    return tarvel::LineNotExistError;
  }
  if (call.d.registry.TryLockLine(*line) != 0) {
    call.msg.logError(Code(word.log_word, "failed", tarvel::LineBusyError));
    return tarvel::LineBusyError;
  }
  const LineClaim claim(call.d.registry, *line);
  struct PortRelease {
    Args& args;
    ~PortRelease() { ReleasePort(args); }
  } port_release{args};
  return GuardedCall(call, word, *line, args);
}

template <const LineWord& word>
int64_t LineCommand(const Call& call, const char* cmd) {
  return RunLineFrame(call, cmd, word);
}

constexpr LineWord kBurn{"burn", NoFields, &ProductionLine::Burn, false, Guard::Traced};
constexpr LineWord kBurnOne{
    "burn", [](Args& a, const CmdArgs& c) { a.imgtype = Required(c.imgtype, "imgtype"); }, &ProductionLine::BurnOne,
    false, Guard::Plain};
constexpr LineWord kBurnAg{"burn", NoFields, &ProductionLine::BurnAg, false, Guard::AgentOnly};
constexpr LineWord kDetect{"detect", NoFields, &ProductionLine::IdleSyncDetect, false, Guard::Detect};
constexpr LineWord kEfuseRead{
    "efuseread", [](Args& a, const CmdArgs& c) { a.efuserbf = Required(c.efuserbf, "efuserbf"); },
    &ProductionLine::EfuseRead, false, Guard::Plain};
constexpr LineWord kEfuseBurn{
    "efuseburn", [](Args& a, const CmdArgs& c) { a.efusebin = Required(c.efusebin, "efusebin"); },
    &ProductionLine::EfuseBurn, false, Guard::Plain};
constexpr LineWord kSysReset{"sysreset", NoFields, &ProductionLine::SysReset, true, Guard::Plain};
constexpr LineWord kMemRead{"memread",
                            [](Args& a, const CmdArgs& c) {
                              a.memaddr = Required(c.memaddr, "memaddr");
                              a.memlen = Required(c.memlen, "memlen");
                              a.memrbf = Required(c.memrbf, "memrbf");
                              // Only a command that asks for 64 KB blocks reads them.
                              a.flhstep64k = c.flhstep64k;
                            },
                            &ProductionLine::MemRead, true, Guard::Plain};
constexpr LineWord kMemWrite{"memwrite",
                             [](Args& a, const CmdArgs& c) {
                               a.memaddr = Required(c.memaddr, "memaddr");
                               a.wrdata = Required(c.wrdata, "wrdata");
                               a.memwrf = Required(c.memwrf, "memwrf");
                             },
                             &ProductionLine::MemWrite, true, Guard::Plain};
constexpr LineWord kFlashErase{"flasherase",
                               [](Args& a, const CmdArgs& c) {
                                 a.memaddr = Required(c.memaddr, "memaddr");
                                 a.memlen = Required(c.memlen, "memlen");
                               },
                               &ProductionLine::FlashErase, true, Guard::Plain};

// ---- the other words -----------------------------------------------------------------------

int64_t LoadPara(const Call& call, const char*) {
  FrontLog().log("do_main: cmd loadpara");
  Args args;
  if (call.cmdargs.mului_async_load_en == 1) {
    FrontLog().log("Async para load enable");
    args.mului_async_load_en = 1;
  }
  return call.d.params.LoadParaAndImageTables(args, [&](Args& loaded) {
    call.cmdargs.lineconfig = loaded.lineconfig;
    call.cmdargs.detect = loaded.detect;
    call.cmdargs.filter_para = FilterPara{GetComFilterFlags(loaded), GetComFilterExpltList(loaded)};
    return 0;
  });
}

// pkg2img and chkpkgimg: the package tool runs under tGlobalLock.
struct PackageWord {
  const char* log_word;
  int (ProductLine::*operation)(const Args& args);
  bool trace;
};
constexpr PackageWord kPkg2Img{"pkg2img", &ProductLine::Pkg2Img, true};
constexpr PackageWord kChkPkg{"chkpkg", &ProductLine::ChkPkgImg, false};

template <const PackageWord& word>
int64_t PackageCommand(const Call& call, const char*) {
  FrontLog().log(std::string("do_main: cmd ") + word.log_word);
  const Args args = call.Copy();
  int64_t ret = 0;
  {
    std::lock_guard global(call.d.locks.tGlobalLock);
    try {
      ret = (call.d.registry.*word.operation)(args);
      if (ret != 0) FrontLog().logError(Code(word.log_word, "failed", ret));
    } catch (const UserInterrupt&) {
      throw;
    } catch (...) {
      const std::string named = ExceptionInFlight();
      ret = tarvel::UnknownImageError;
      FrontLog().logError(Code(word.log_word, "except", ret));
      FrontLog().logDebug(named);
      if (word.trace) PrintTrace(word.log_word, named);
    }
  }
  if (ret == 0) FrontLog().log(std::string(word.log_word) + " success");
  return ret;
}

int64_t ChkOptStor(const Call& call, const char*) {
  FrontLog().logDebug("do_main: cmd chkoptstor");
  const Args args = call.Copy();
  std::lock_guard global(call.d.locks.tGlobalLock);
  int ret = 0;
  try {
    ret = GetOptStorSup(args, call.cmdargs);
  } catch (const UserInterrupt&) {
    throw;
  } catch (...) {
    ret = tarvel::OptStorNotSupErr;
    FrontLog().logError(Code("chkoptstor", "except", ret));
    FrontLog().logDebug(ExceptionInFlight());
  }
  if (ret == 0) FrontLog().logDebug("chkoptstor success");
  return ret;
}

int64_t EfuseDump(const Call& call, const char*) {
  FrontLog().log("do_main: cmd efusedump");
  Args args = call.Copy();
  args.efusebin = Required(call.cmdargs.efusebin, "efusebin");
  args.LineId = call.LineId();
  // No claim: the dump reads a file and touches neither the port nor the line's state.
  const LineRef line = call.d.registry.GetLineById(args.LineId);
  if (!line) {
    call.msg.logError(Code("efusedump", "failed", tarvel::LineNotExistError));
    return tarvel::LineNotExistError;
  }
  const int64_t ret = line->EfuseDump(args);
  if (ret != 0) FrontLog().logError(Code("efusedump", "failed", ret));
  return ret;
}

int64_t GenKey(const Call& call, const char*) {
  FrontLog().log("do_main: cmd genkey");
  Args args = call.Copy();
  if (args.use_key_union == 1) {
    args.gkeyfile = Required(call.cmdargs.privkeyfile, "privkeyfile");
  } else {
    args.gpubkeyfile = Required(call.cmdargs.pubkeyfile, "pubkeyfile");
    args.gprivkeyfile = Required(call.cmdargs.privkeyfile, "privkeyfile");
  }
  const int ret = genkey(args);
  if (ret != 0) FrontLog().logError(Code("genkey", "failed", ret));
  return ret;
}

int64_t GenKeyCSrc(const Call& call, const char*) {
  FrontLog().log("do_main: cmd genkeycsrc");
  Args args = call.Copy();
  args.LineId = call.LineId();
  args.input = Required(call.cmdargs.input, "input");
  args.output = Required(call.cmdargs.output, "output");
  const int ret = genkeycsrc(args);
  if (ret != 0) {
    std::fprintf(stdout, "%s\n", Code("genkeycsrc", "failed", ret).c_str());
    std::fflush(stdout);
  }
  return ret;
}

int64_t GenImgHd(const Call& call, const char*) {
  FrontLog().log("do_main: cmd genimghd");
  Args args = call.Copy();
  args.imgtype = Required(call.cmdargs.imgtype, "imgtype");
  const int ret = genimghd(args, call.d.images, call.d.registry.tImageLock);
  if (ret != 0) FrontLog().logError(Code("genimghd", "failed", ret));
  return ret;
}

int64_t EfuseGen(const Call& call, const char*) {
  FrontLog().log("do_main: cmd efusegen");
  Args args;  // only the three file names reach the e-fuse tool
  args.xsdfile = Required(call.cmdargs.xsdfile, "xsdfile");
  args.xmlfile = Required(call.cmdargs.xmlfile, "xmlfile");
  args.outfile = Required(call.cmdargs.outfile, "outfile");
  const int ret = efusegen(args);
  if (ret != 0) FrontLog().logError(Code("efusegen", "failed", ret));
  return ret;
}

int64_t CfgToXml(const Call& call, const char*) {
  call.msg.log("do_main: cmd cfgtoxml");
  Args args = call.Copy();
  args.LineId = call.LineId();
  args.xsdfile = Required(call.cmdargs.xsdfile, "xsdfile");
  args.xmlfile = Required(call.cmdargs.xmlfile, "xmlfile");
  // The tool's failure is the command's (the tool logs it): a host must not read it as done.
  return cfgtoxml(args);
}

int64_t GetImgInfo(const Call& call, const char*) {
  FrontLog().log("do_main: cmd getimginfo");
  Args args = call.Copy();
  args.imgtype = Required(call.cmdargs.imgtype, "imgtype");
  const ImageEntry imginfo = call.d.images.GetGLImgInfoByType(args.imgtype);
  if (!imginfo) {
    FrontLog().logError("genimghd: GetGLImgInfoByType fail, args.imgtype=" + args.imgtype);
    return tarvel::UnknownImageError;
  }
  FrontLog().log(Format("imginfo.imghd.burnaddr %x", imginfo->imghd()->imgbody.burnaddr));
  FrontLog().log(Format("imginfo.burnaddr %x", imginfo->burnaddr()));
  call.reply.imginfo = imginfo;
  return 0;
}

int64_t SetCfgFile(const Call& call, const char*) {
  FrontLog().log("do_main: cmd setcfgfile");
  return call.d.params.SetTopCfgFile(Required(call.cmdargs.cfgfile, "cfgfile"));
}

// ---- the table -----------------------------------------------------------------------------

using Handler = int64_t (*)(const Call& call, const char* cmd);

struct CommandWord {
  const char* word;
  bool overlay;  // the per-call overlay lays over the command's copy
  Handler handler;
};

// In the order the words are tried.
constexpr CommandWord kCommandWords[] = {
    {"loadpara", false, LoadPara},
    {"pkg2img", true, PackageCommand<kPkg2Img>},
    {"chkpkgimg", true, PackageCommand<kChkPkg>},
    {"chkoptstor", false, ChkOptStor},
    {"burn", true, LineCommand<kBurn>},
    {"burnone", true, LineCommand<kBurnOne>},
    {"burnag", true, LineCommand<kBurnAg>},
    {"detect", true, LineCommand<kDetect>},
    {"efuseread", true, LineCommand<kEfuseRead>},
    {"efuseburn", true, LineCommand<kEfuseBurn>},
    {"efusedump", false, EfuseDump},
    {"genkey", false, GenKey},
    {"genkeycsrc", true, GenKeyCSrc},
    {"genimghd", true, GenImgHd},
    {"efusegen", false, EfuseGen},
    {"memread", true, LineCommand<kMemRead>},
    {"memwrite", true, LineCommand<kMemWrite>},
    {"flasherase", true, LineCommand<kFlashErase>},
    {"getimginfo", true, GetImgInfo},
    {"setcfgfile", false, SetCfgFile},
    {"sysreset", true, LineCommand<kSysReset>},
    {"cfgtoxml", true, CfgToXml},
};

}  // namespace

Dispatcher::Dispatcher(ProductLine& registry, ImageTable& images, ParamCopies& params, GlobalLocks& locks)
    : registry(registry), images(images), params(params), locks(locks) {}

int64_t Dispatcher::do_main(std::string_view cmd, CmdArgs& cmdargs, CommandReply& reply) {
  if (!cmdargs.lineid) cmdargs.lineid = kDefaultLineId;
  const TopThreadMsg tTopThreadMsg(ModName, *cmdargs.lineid);
  for (const CommandWord& word : kCommandWords) {
    if (cmd != word.word) continue;
    return word.handler(Call{*this, cmdargs, reply, tTopThreadMsg, word.overlay}, word.word);
  }
  // A misspelt word must not pass for a command that ran.
  FrontLog().logError("do_main: unknown cmd " + std::string(cmd));
  return tarvel::ParameterError;
}

}  // namespace flash::frontend
