#include "support/config_shapes.h"

#include <functional>

#include "common/format.h"

namespace flash::testing {
namespace {

// The most the configuration reader takes in.
constexpr size_t kLargest = size_t(1) << 20;

// The n-th of "a" .. "z", "aa" .. "zz", "aaa" ...: all distinct, each as short as can be.
std::string ShortName(size_t n) {
  std::string name;
  for (++n; n > 0; n = (n - 1) / 26) name.insert(name.begin(), char('a' + (n - 1) % 26));
  return name;
}

// `text` followed by item(0), item(1), ... for as long as the whole stays within `limit` bytes.
std::string FillTo(size_t limit, std::string text, const std::function<std::string(size_t)>& item) {
  for (size_t n = 0;; ++n) {
    const std::string next = item(n);
    if (text.size() + next.size() > limit) return text;
    text += next;
  }
}

}  // namespace

std::string TypicalConfig(int lines) {
  std::string text = Format("[config]\nlinenum = %d\n", lines);
  for (int n = 0; n < lines; ++n) text += Format("line_%d_com = /dev/ttyUSB%d\n", n, n);
  return text +
         "baud = 115200\nagbaud = 3200000\n\n"
         "[storage_cfg]\nap_flash_size = 0x400000\ncp_flash_size = 0x100000\nopt_storage_list = cp_flash\n\n"
         "[security]\nhashtype = 1\ncurve_type = curve_256\n"
         "privkeyfilebl = keys/bootloader.pem\npubkeyfilebl = keys/bootloader.pub\n"
         "privkeyfile = keys/system.pem\npubkeyfile = keys/system.pub\n\n"
         "[control]\nreset = 0\nexternreset = reset_board --line\n\n"
         "[agentboot]\nagpath = images/agentboot.bin\n\n"
         "[bootloader]\nblpath = images/bootloader.bin\nburnaddr = 0x08000000\n\n"
         "[system]\nsyspath = images/system.bin\nburnaddr = 0x08010000\n\n"
         "[cp_system]\ncp_syspath = images/cp_system.bin\nburnaddr = 0x18000000\n\n"
         "[flexfile0]\nfilepath = images/flexfile0.bin\nburnaddr = 0x08200000\n";
}

std::vector<ConfigShape> LargestConfigs() {
  const auto option = [](size_t n) { return ShortName(n) + "=\n"; };
  const std::string defaults = FillTo(kLargest / 2, "[DEFAULT]\n", option);
  // A DEFAULT list and a CP list of names that no other list holds: "0" starts no short name.
  const auto other = [](size_t n) { return "0" + ShortName(n) + "=\n"; };
  const auto word = [](size_t n) { return " " + ShortName(n); };
  const auto other_word = [](size_t n) { return " 0" + ShortName(n); };
  const std::string ap_list = FillTo(kLargest / 2, "[storage_cfg]\nap_flash_spec_images =", word) + "\n";
  return {
      {"sections", FillTo(kLargest, "[config]\nlinenum = 1\nline_0_com = /dev/ttyUSB0\n",
                          [](size_t n) { return "[" + ShortName(n) + "]\n"; })},
      {"options", FillTo(kLargest, "[config]\n", option)},
      {"ports", FillTo(kLargest, "[config]\nlinenum = 999999\n",
                       [](size_t n) { return Format("line_%zu_com = %zu\n", n, n); })},
      {"defaults", FillTo(kLargest, defaults + "[config]\n", other)},
      {"flash_lists", FillTo(kLargest - 1, ap_list + "cp_flash_spec_images =", other_word) + "\n"},
  };
}

}  // namespace flash::testing
