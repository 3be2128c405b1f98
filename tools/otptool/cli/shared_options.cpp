/*
 * Defines options and value checks that commands attach to their CLI11 subcommands. The add
 * functions bind caller-owned variables by reference, so these must live until parsing is over. A
 * validator answers with an empty string to accept a value and with the error text to refuse it.
 */
#include "cli/shared_options.h"

#include <charconv>
#include <cstdint>

namespace otptool {

const CLI::Validator& non_empty_path() {
  // Built on first use and kept for the whole run, so the returned reference stays valid.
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
        // Digits are checked first, so "-1" gets the message about form. What is left for the next
        // test is overflow: 2^64 itself is all digits but does not fit.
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
  // whole_number() judges how the text is written and Range its value, so 0 and 257 are refused.
  cmd.add_option("-j,--jobs", jobs, "Spread the images over up to N processes")
      ->type_name("N")
      ->check(whole_number())
      ->check(CLI::Range(1u, 256u));
}

void add_json_formats(CLI::App& cmd, bool& json, const char* json_help, bool& jsonl,
                      const char* jsonl_help) {
  CLI::Option* document = cmd.add_flag("--json", json, json_help);
  CLI::Option* lines = cmd.add_flag("--jsonl", jsonl, jsonl_help);
  // CLI11 applies an exclusion in both directions, so one call covers either order.
  document->excludes(lines);
}

namespace {

// "2026-12-24": what the runs' start is compared with, day by day.
bool is_day(const std::string& s) {
  // Length and dashes come first, so the fixed positions read below exist.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-')
    return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (s[i] < '0' || s[i] > '9')
      return false;
  }
  // The loop has proved these characters to be digits, so stoi cannot throw; 2026-13-01 fails on
  // its month.
  const int month = std::stoi(s.substr(5, 2)), day = std::stoi(s.substr(8, 2));
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

}  // namespace

const CLI::Validator& a_day() {
  static const CLI::Validator v(
      [](const std::string& s) {
        return is_day(s) ? std::string() : "not a day (YYYY-MM-DD): " + s;
      },
      "YYYY-MM-DD");
  return v;
}

CLI::Option* add_optional(CLI::App& cmd, const char* name, std::optional<std::string>& v,
                          const char* help, const char* type) {
  // The callback runs when the option is given; otherwise v keeps no value, which differs from an
  // empty one.
  return cmd
      .add_option_function<std::string>(
          name, [&v](const std::string& s) { v = s; }, help)
      ->type_name(type);
}

void add_run_filter(CLI::App& cmd, run_filter& f) {
  add_optional(cmd, "--since", f.since, "Runs started on DAY (UTC) or later", "DAY")
      ->check(a_day());
  add_optional(cmd, "--until", f.until, "Runs started on DAY (UTC) or earlier", "DAY")
      ->check(a_day());
  // Names are taken as free text, while the two days above must pass a_day().
  add_optional(cmd, "--station", f.station, "Runs of station NAME", "NAME");
  add_optional(cmd, "--lot", f.lot, "Runs of lot NAME", "NAME");
}

}  // namespace otptool
