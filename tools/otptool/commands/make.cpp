// `otptool make DESC -o FILE`: an image from a JSON description of its
// sections (parse/image_description.h).
#include "cli/shared_options.h"
#include "commands/commands.h"
#include "io/checked_output.h"
#include "io/input_file.h"
#include "io/names.h"
#include "parse/image_description.h"

namespace otptool {

namespace {

// 1 << 20 is 1,048,576 bytes, the bound given to read_input.
constexpr size_t kMaxDescriptionBytes = 1 << 20;

struct make_options {
  std::string description, output;
};

int run_make(const make_options& o) {
  // Checked before anything is read or written, since the write below would replace the
  // description.
  if (same_file(o.description, o.output)) {
    throw tool_error{quoted_name(o.output) + " is the description and the output of -o; refusing " +
                     "to overwrite it"};
  }
  const std::vector<uint8_t> text =
      value_or_raise(read_input(o.description, kMaxDescriptionBytes, "a description"),
                     quoted_name(o.description) + ": ");
  // Only the messages about the description's content use this name, so that they do not speak of
  // "-".
  const std::string name = o.description == "-" ? kStandardInputName : o.description;
  const std::vector<uint8_t> image = value_or_raise(
      image_from_description(std::string(text.begin(), text.end())), quoted_name(name) + ": ");
  // Reached only once the whole description has become an image; a bad one raises above and leaves
  // the output untouched.
  raise_if_failed(
      write_whole(o.output, {reinterpret_cast<const char*>(image.data()), image.size()}));
  return 0;
}

}  // namespace

// CLI11 keeps references to the option fields and fills them while parsing, after this function
// has returned. The returned lambda's copy of the shared_ptr keeps them alive until the command
// runs.
command_run attach_make(CLI::App& cmd) {
  auto o = std::make_shared<make_options>();
  cmd.add_option("DESC", o->description, "JSON description of the sections (- stdin)")
      ->type_name("FILE")
      ->required();
  cmd.add_option("-o,--output", o->output, "Image file to write (- stdout)")
      ->type_name("FILE")
      ->required()
      ->check(non_empty_path());
  return [o] { return run_make(*o); };
}

}  // namespace otptool
