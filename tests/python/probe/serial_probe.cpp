// A test-only module: drives a port object through the core's SerialPort interface, with the
// GIL released as the core runs, so pytest can check both sides of the port conversion.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "common/module_support.h"
#include "common/py_serial_port.h"

namespace py = pybind11;
using flash::binding::to_serial_port;

namespace {

// Turns an empty optional into None and a set one into an int, so a test can tell an unset step or
// flag from a zero one.
py::object OrNone(std::optional<int> value) { return value ? py::object(py::int_(*value)) : py::none(); }

// Snapshot of the port as the core sees it, read through the converted SerialPort with the GIL
// held. Unlike the other entry points it never releases the GIL.
py::dict State(py::handle object) {
  const auto port = to_serial_port(object);
  py::dict state;
  state["is_open"] = port->is_open();
  state["port"] = port->port();
  state["baudrate"] = port->baudrate();
  state["timeout"] = port->timeout();
  state["dtr"] = port->dtr();
  state["rts"] = port->rts();
  state["step"] = OrNone(port->step());
  state["rom_vcom_flag"] = OrNone(port->rom_vcom_flag());
  // The waiting counts are asked of an open port only, so for a closed port the dict has no
  // in_waiting or out_waiting key.
  if (port->is_open()) {
    state["in_waiting"] = port->in_waiting();
    state["out_waiting"] = port->out_waiting();
  }
  return state;
}

}  // namespace

PYBIND11_MODULE(_serialprobe, module) {
  flash::binding::RegisterExceptionTranslators();
  module.def("exchange", [](py::handle object, py::bytes data, size_t size) {
    const auto port = to_serial_port(object);
    // The Python bytes are copied into a std::string here, while the GIL is still held, because
    // the block below runs without it.
    const std::string sent = data;
    flash::Bytes answer;
    {
      // Write, flush and read run in this order with the GIL released, and the read asks for
      // `size` bytes. The answer is turned back into Python bytes only after the block, once the
      // GIL is held again.
      py::gil_scoped_release release;
      port->write(flash::ToBytes(sent));
      port->flush();
      answer = port->read(size);
    }
    return py::bytes(reinterpret_cast<const char*>(answer.data()), answer.size());
  });
  module.def("state", &State);
  module.def(
      "configure",
      [](py::handle object, std::optional<double> timeout, bool dtr, bool rts, std::optional<int> step,
         std::optional<int> rom_vcom_flag) {
        // The port is converted while the GIL is held. The five setters then run without it, in
        // this order, so a None timeout, step or flag reaches the core as an empty optional.
        const auto port = to_serial_port(object);
        py::gil_scoped_release release;
        port->set_timeout(timeout);
        port->set_dtr(dtr);
        port->set_rts(rts);
        port->set_step(step);
        port->set_rom_vcom_flag(rom_vcom_flag);
      },
      py::arg("port"), py::arg("timeout"), py::arg("dtr"), py::arg("rts"), py::arg("step"), py::arg("rom_vcom_flag"));
  module.def("open", [](py::handle object) {
    const auto port = to_serial_port(object);
    py::gil_scoped_release release;
    port->open();
  });
  // True when the converted port is not a PySerialPort, that is, when the object became a core
  // port rather than a wrapper around the Python object.
  module.def("is_native", [](py::handle object) {
    return dynamic_cast<flash::binding::PySerialPort*>(to_serial_port(object).get()) == nullptr;
  });
  module.def("same_object", [](py::handle object) {
    // Checks that converting the port back yields the very same Python object, not a new one.
    return flash::binding::from_serial_port(to_serial_port(object)).is(object);
  });
}
