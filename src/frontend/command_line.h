#pragma once
// The standalone command line, shared by the brennor executable and Brennor._main(): global
// options and sub-commands parsed into a fresh parameter record, the configuration loaded into
// it, then the operation the sub-command names.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/args.h"
#include "frontend/startup.h"

namespace flash::frontend {

// The outcome of parsing: a record to run, or the exit status the parse already decided
// (help shown: 0; no sub-command: 1, help on standard output; a parse error: 2, usage and
// the error on standard error).
struct ParsedCommandLine {
  std::optional<Args> args;
  int verbose = 0;
  int status = 0;
};
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& argv);

// Runs the sub-command args.operation on `front_end`: the configuration file, the load, the
// image tables, then the operation. The first nonzero code; an operation without a function
// of its own ends with an error on standard error and 1, before anything is read.
int RunOperation(FrontEnd& front_end, Args& args, int verbose);

// The exit status of `run`: 0 for a result of 0, 1 for another result or an error (logged or
// shown on standard error), 2 for a FatalError (logged critical).
int ExitStatus(const std::function<int()>& run);

// The whole run on the process's front end: the exit status. 1 when the run fails (also a
// start-up step or the operation that returns a code), 2 for a FatalError.
int RunCommandLine(const std::vector<std::string>& argv);

}  // namespace flash::frontend
