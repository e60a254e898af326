#pragma once
// Moves the parameter records between the core and a host's own record object (an
// argparse.Namespace, a SimpleNamespace, any object with attributes), field by field, through
// the records' field tables.
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <pybind11/pybind11.h>

#include "common/args.h"
#include "common/host_object.h"

namespace flash::binding {

// Reads every attribute of `host` that names a field of the record. None clears a field
// that may be absent and leaves any other field as it was; a value of the wrong kind raises
// TypeError naming the field, and so does None, a number or a text given as the record.
void ReadArgs(pybind11::handle host, Args& args);
void ReadCmdArgs(pybind11::handle host, CmdArgs& cmdargs);
// The same for the named fields only: an operation reads no more of the host's record than
// it uses.
void ReadArgsFields(pybind11::handle host, Args& args, std::initializer_list<std::string_view> names);

// Sets the attributes of the fields in `groups` (FieldGroup bits). A field that may be
// absent and is absent becomes None when `absent_as_none`, otherwise it is not written.
void WriteArgs(pybind11::handle host, const Args& args, unsigned groups, bool absent_as_none);
void WriteCmdArgs(pybind11::handle host, const CmdArgs& cmdargs, unsigned groups);
// Sets the attributes of the fields whose values differ between `given` and `done`: what an
// operation on a copy of the host's record changed in it. A field that became absent becomes
// None.
void WriteChangedArgs(pybind11::handle host, const Args& given, const Args& done);

// The Python classes of the records' parts (LineConfig, LinePara, TFleximg) on `module`; the
// first module that loads registers them, the others re-export the same classes.
void RegisterRecordTypes(pybind11::module_& module);

// How `args.ser` crosses the border; installed by the serial binding. Without it `ser` is
// neither read nor written.
struct SerialPortConversion {
  std::function<pybind11::object(const SerialPortRef&)> to_python;
  std::function<SerialPortRef(pybind11::handle)> from_python;
};
void SetSerialPortConversion(SerialPortConversion conversion);

}  // namespace flash::binding
