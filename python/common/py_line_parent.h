#pragma once
// The host's line object as the parent of a protocol manager.
#include <string>

#include <pybind11/pybind11.h>

#include "common/core_call.h"
#include "common/line_parent.h"

namespace flash::binding {

// ModName is read once, when the parent is made (with the GIL held); GetDetectPara() is called
// on the host's object each time, with the GIL taken for the call, since the managers run
// without it.
class PyLineParent final : public LineParent {
 public:
  explicit PyLineParent(pybind11::object line)
      : line_(std::move(line)), name_(line_.attr("ModName").cast<std::string>()) {}
  std::string ModName() const override { return name_; }
  int GetDetectPara() const override {
    return CallHost([this] { return line_.attr("GetDetectPara")().cast<int>(); });
  }
  const pybind11::object& object() const { return line_; }

  // For the garbage collector (see LineParentGc), with the GIL held.
  int Traverse(visitproc visit, void* arg) const {
    Py_VISIT(line_.ptr());
    return 0;
  }
  void Clear() { line_ = pybind11::none(); }

 private:
  pybind11::object line_;
  std::string name_;
};

// The C++ manager of a Python object, or nullptr while it is not (or no longer) constructed.
template <class Manager>
Manager* ManagerOf(PyObject* self) {
  auto* instance = reinterpret_cast<pybind11::detail::instance*>(self);
  const auto holder = instance->get_value_and_holder();
  return holder.holder_constructed() ? static_cast<Manager*>(holder.value_ptr()) : nullptr;
}

// The line object usually keeps its managers, and each manager keeps its line: this makes
// the manager's class take part in the garbage collection, so such a pair is freed. Pass to
// the class as `py::class_<Manager>(module, name, LineParentGc<Manager>())`; Manager has
// `PyLineParent& LineAdapter()`.
template <class Manager>
pybind11::custom_type_setup LineParentGc() {
  return pybind11::custom_type_setup([](PyHeapTypeObject* heap_type) {
    PyTypeObject* type = &heap_type->ht_type;
    type->tp_flags |= Py_TPFLAGS_HAVE_GC;
    type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) {
      Py_VISIT(Py_TYPE(self));
      Manager* manager = ManagerOf<Manager>(self);
      return manager ? manager->LineAdapter().Traverse(visit, arg) : 0;
    };
    type->tp_clear = [](PyObject* self) {
      if (Manager* manager = ManagerOf<Manager>(self)) manager->LineAdapter().Clear();
      return 0;
    };
  });
}

}  // namespace flash::binding
