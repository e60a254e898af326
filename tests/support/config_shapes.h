#pragma once
// Configuration files for timing a load: a production line's usual file, and files of the
// largest size the reader takes, each in a shape that gives one step of a load the most to do.
#include <string>
#include <vector>

namespace flash::testing {

// A factory's file for `lines` lines: ports, rates, storage, keys, control, the images and
// one flexible image, as a host like the demo's writes it.
std::string TypicalConfig(int lines);

struct ConfigShape {
  std::string name;
  std::string text;
};

// Files of as close to 1 MiB as their pattern allows, never more: some 150,000 sections; one
// section of as many options; as many line ports; DEFAULT and a section each with half of
// them; two flash-specific image lists without a shared name.
std::vector<ConfigShape> LargestConfigs();

}  // namespace flash::testing
