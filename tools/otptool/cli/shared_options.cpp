/*
 * Builds command-line options on a CLI11 subcommand, binding each to a variable the caller passes
 * by reference, so that variable must outlive the parse. The validators judge the raw text first,
 * and CLI11 converts or stores a value only once its checks pass. Two private parsers do the
 * number work: one reads plain decimal digits and serves the whole-number and run id checks, the
 * other builds on it for sizes with a unit. The larger functions put together a command's set of
 * options from the smaller ones.
 */
#include "cli/shared_options.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "io/calendar_day.h"

namespace otptool {

// CLI11 takes an empty string from a validator as acceptance and any other text as the error to
// show. The object is static because a reference to it is returned; it is built on the first call
// and shared by later ones.
const CLI::Validator& non_empty_path() {
  static const CLI::Validator v(
      [](const std::string& value) {
        return value.empty() ? std::string("an empty path names no file") : std::string();
      },
      "");
  return v;
}

namespace {

// A whole number in decimal digits alone; none where it is not one or is
// 2^64 or more.
struct decimal {
  // False comes with no `n`; true with no `n` means the number is too large. Callers use the pair
  // to word the two refusals differently.
  bool digits;                // only decimal digits, at least one
  std::optional<uint64_t> n;  // its value, where it fits
};
decimal read_decimal(const std::string& value) {
  // Rules out signs, spaces, exponents and the empty string before parsing, as from_chars alone
  // would read "12x" as 12 and stop.
  if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
    return {false, std::nullopt};
  uint64_t n = 0;
  const char* end = value.data() + value.size();
  // With only digits left, the error to expect is overflow: 18446744073709551615 is read,
  // 18446744073709551616 gives {true, none}.
  const auto [at, error] = std::from_chars(value.data(), end, n);
  if (error != std::errc() || at != end)
    return {true, std::nullopt};
  return {true, n};
}

// "512M", "2G", "4096": bytes, at most 8 GiB; none where it is no size.
std::optional<uint64_t> read_size(const std::string& v) {
  // Splits at the first character that is no digit: "512M" gives "512" and "M". With no unit npos
  // makes the second substr take the whole text, and "M" alone leaves no digits and is refused.
  const size_t digits = v.find_first_not_of("0123456789");
  const std::string unit = digits == std::string::npos ? "" : v.substr(digits);
  const decimal d = read_decimal(v.substr(0, digits));
  // Units are one capital letter, so "2g" and "2GB" get -1, which must be refused before the shift
  // below. "512M" becomes 512 << 20, or 536870912 bytes.
  const int shift = unit.empty() ? 0 : unit == "K" ? 10 : unit == "M" ? 20 : unit == "G" ? 30 : -1;
  if (!d.n || shift < 0 || *d.n > (uint64_t{1} << 33))
    return std::nullopt;
  return *d.n << shift;
}

}  // namespace

const CLI::Validator& whole_number() {
  static const CLI::Validator v(
      [](const std::string& value) {
        const decimal d = read_decimal(value);
        if (!d.digits)
          return std::string("a whole number in decimal digits is wanted");
        if (!d.n)
          return std::string("a whole number below 2^64 is wanted");
        return std::string();
      },
      "");
  return v;
}

// `globbed` changes the help text alone; applying the globs is left to the code that gathers the
// files.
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

// Both checks must pass: the first settles that the text is a plain number, the second its range.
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
  // One call is enough, since CLI11 makes an exclusion hold in both directions.
  document->excludes(lines);
}

// The description, empty in the other validators here, is shown by CLI11's help beside the
// option's type.
const CLI::Validator& a_day() {
  static const CLI::Validator v(
      [](const std::string& s) {
        return is_day(s) ? std::string() : "not a day (YYYY-MM-DD): " + s;
      },
      "YYYY-MM-DD");
  return v;
}

const CLI::Validator& a_name() {
  static const CLI::Validator v(
      [](const std::string& s) {
        return s.empty() ? std::string("an empty name names nothing") : std::string();
      },
      "");
  return v;
}

const CLI::Validator& a_run_id() {
  static const CLI::Validator v(
      [](const std::string& value) {
        const decimal d = read_decimal(value);
        if (!d.digits)
          return std::string("a run's id, a whole number in decimal digits, is wanted");
        // `n` is tested before it is read. The upper bound lets the id fit the int64_t that
        // --resume converts it to.
        if (!d.n || *d.n < 1 || *d.n > uint64_t{INT64_MAX})
          return std::string("a run's id is from 1 to 9223372036854775807");
        return std::string();
      },
      "");
  return v;
}

// The callback runs only when the option is given, so `v` otherwise keeps what it held. The option
// is returned for callers to chain a check on.
CLI::Option* add_optional(CLI::App& cmd, const char* name, std::optional<std::string>& v,
                          const char* help, const char* type) {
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
  add_optional(cmd, "--station", f.station, "Runs of station NAME", "NAME")->check(a_name());
  add_optional(cmd, "--lot", f.lot, "Runs of lot NAME", "NAME")->check(a_name());
}

// `bytes` is untouched when the option is absent, so the default is whatever the caller put there.
// The check has already refused unreadable sizes when the callback parses the text again, so a
// stored 0 comes from a size of zero.
void add_memory_limit(CLI::App& cmd, uint64_t& bytes) {
  cmd.add_option_function<std::string>(
         "--memory-limit", [&bytes](const std::string& v) { bytes = read_size(v).value_or(0); },
         "Let each process that runs the build take at most SIZE of memory (512M, 2G; 0: no "
         "limit; default 1G)")
      ->type_name("SIZE")
      ->check(CLI::Validator(
          [](const std::string& v) {
            return read_size(v)
                       ? std::string()
                       : std::string("a size is wanted: bytes, or a number with K, M or G");
          },
          ""));
}

void add_resume(CLI::App& cmd, lot_options& o) {
  cmd.add_option_function<int64_t>(
         "--resume", [&o](int64_t id) { o.resume = id; },
         "With --db: take over the interrupted run ID (what it recorded is not judged again)")
      ->type_name("ID")
      ->check(a_run_id());
}

void add_lot_options(CLI::App& cmd, lot_options& o) {
  add_paths(cmd, o.inputs, true);
  add_recursive(cmd, o.recursive);
  // Each -g takes one value; otherwise a vector option would also swallow the words after it, and
  // in `-g *.bin DIR` the directory would become a glob.
  cmd.add_option("-g,--glob", o.globs,
                 "Take from a DIR only the files matching GLOB (!GLOB leaves them out; repeatable)")
      ->type_name("GLOB")
      ->allow_extra_args(false);
  cmd.add_option("--limits", o.limits, "Warn of metrics outside the bounds in FILE.json")
      ->type_name("FILE")
      ->check(non_empty_path());
  cmd.add_flag("--fail-on-warning", o.fail_on_warning,
               "Count an entry with a warning as a failure (exit status 1)");
  add_jobs(cmd, o.jobs);
  add_memory_limit(cmd, o.memory_bytes);
  // Records that the option was given, which the path alone can't tell if it equals the default.
  cmd.add_option("--plugin", o.plugin, "Plug-in to load instead of the one built here")
      ->type_name("FILE")
      ->each([&o](const std::string&) { o.plugin_given = true; });
  cmd.add_flag("--fresh-load", o.fresh_load,
               "Load the plug-in afresh for each image and format every log line (slower; "
               "the same results)");
  cmd.add_option("--db", o.db,
                 "Record the run and every entry in a database: an SQLite FILE (sqlite:FILE) or "
                 "postgresql://...")
      ->type_name("URL")
      ->check(non_empty_path());
  add_optional(cmd, "--station", o.station, "The station the run is recorded for (with --db)",
               "NAME")
      ->check(a_name());
  add_optional(cmd, "--lot", o.lot,
               "The lot the run is recorded as (with --db; default: the lot directory's name)",
               "NAME")
      ->check(a_name());
}

}  // namespace otptool
