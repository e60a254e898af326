#pragma once
#include <pybind11/pybind11.h>

namespace flash::binding {

// The image record class ImageInfo.
void BindImageInfo(pybind11::module_& module);

}  // namespace flash::binding
