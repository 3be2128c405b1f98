#include "cli/shared_options.h"

namespace otptool {

const CLI::Validator& non_empty_path() {
  static const CLI::Validator v(
      [](const std::string& value) {
        return value.empty() ? std::string("an empty path names no file") : std::string();
      },
      "");
  return v;
}

void add_paths(CLI::App& cmd, std::vector<std::string>& paths, bool globbed) {
  cmd.add_option("PATH", paths,
                 globbed ? "Image files, directories of them (each regular file in it, or those "
                           "--glob takes), or - for stdin"
                         : "Image files, directories of them, or - for stdin")
      ->type_name("FILE|DIR|-");
}

void add_recursive(CLI::App& cmd, bool& recursive) {
  cmd.add_flag("-r,--recursive", recursive, "Descend into subdirectories of a DIR");
}

void add_jobs(CLI::App& cmd, unsigned& jobs) {
  cmd.add_option("-j,--jobs", jobs, "Spread the images over up to N processes")
      ->type_name("N")
      ->check(CLI::Range(1u, 256u));
}

void add_json_formats(CLI::App& cmd, bool& json, const char* json_help, bool& jsonl,
                      const char* jsonl_help) {
  CLI::Option* document = cmd.add_flag("--json", json, json_help);
  CLI::Option* lines = cmd.add_flag("--jsonl", jsonl, jsonl_help);
  document->excludes(lines);
}

}  // namespace otptool
