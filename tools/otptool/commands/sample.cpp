// `otptool sample -o FILE`: the built-in sample image.
#include "tools/otpimage/sample.h"
#include "cli/shared_options.h"
#include "commands/commands.h"
#include "io/checked_output.h"

namespace otptool {

// Writes the built-in sample image byte for byte to the given output, a failed write raising an
// error instead of returning 0; the path is shared with the callable because parsing fills it
// later.
command_run attach_sample(CLI::App& cmd) {
  auto out = std::make_shared<std::string>();
  cmd.add_option("-o,--output", *out, "Image file to write (- stdout)")
      ->type_name("FILE")
      ->required()
      ->check(non_empty_path());
  return [out] {
    const auto& image = otpimage::sample_image();
    raise_if_failed(write_whole(*out, {reinterpret_cast<const char*>(image.data()), image.size()}));
    return 0;
  };
}

}  // namespace otptool
