#include "cli/shared_options.h"

#include <charconv>
#include <cstdint>

namespace otptool {

const CLI::Validator& non_empty_path() {
  static const CLI::Validator v(
      [](const std::string& value) {
        return value.empty() ? std::string("an empty path names no file") : std::string();
      },
      "");
  return v;
}

const CLI::Validator& whole_number() {
  static const CLI::Validator v(
      [](const std::string& value) {
        uint64_t n = 0;
        const char* end = value.data() + value.size();
        const auto [at, error] = std::from_chars(value.data(), end, n);
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
          return std::string("a whole number in decimal digits is wanted");
        if (error != std::errc() || at != end)
          return std::string("a whole number below 2^64 is wanted");
        return std::string();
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
      ->check(whole_number())
      ->check(CLI::Range(1u, 256u));
}

void add_json_formats(CLI::App& cmd, bool& json, const char* json_help, bool& jsonl,
                      const char* jsonl_help) {
  CLI::Option* document = cmd.add_flag("--json", json, json_help);
  CLI::Option* lines = cmd.add_flag("--jsonl", jsonl, jsonl_help);
  document->excludes(lines);
}

}  // namespace otptool
