#pragma once
// The host's command entry point: one command word and the host's command record per call,
// run on the calling thread. The words are one table (dispatch.cpp): the word, the fields it
// reads from the command record, whether the per-call overlay applies, and its handler.
#include <cstdint>
#include <string_view>

#include "common/args.h"
#include "frontend/global_locks.h"
#include "frontend/image_table.h"
#include "frontend/line_registry.h"
#include "frontend/param_copies.h"

namespace flash::frontend {

// What a command hands back besides the fields it writes into the command record.
struct CommandReply {
  // getimginfo: the image-table entry itself, shared with the lines.
  ImageEntry imginfo;
};

class Dispatcher {
 public:
  Dispatcher(ProductLine& registry, ImageTable& images, ParamCopies& params, GlobalLocks& locks);

  // Runs the word `cmd`: 0 or a result code. Sets cmdargs.lineid to 0xFFFFFFFF when absent;
  // loadpara writes lineconfig, detect and filter_para back into `cmdargs`. A field the word
  // requires and `cmdargs` lacks, or a command that needs loaded parameters before any load,
  // throws AttributeError after the word's opening log line; no lock is then held. An
  // unknown word is ParameterError.
  int64_t do_main(std::string_view cmd, CmdArgs& cmdargs, CommandReply& reply);

  ProductLine& registry;
  ImageTable& images;
  ParamCopies& params;
  GlobalLocks& locks;
};

}  // namespace flash::frontend
