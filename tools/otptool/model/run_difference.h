// Two plug-in builds' runs of one image, told apart: the first difference of
// each kind (verdict, mask, item words, property writes in order, log
// lines, record bytes), for `otptool compare`.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/plugin_session.h"
#include "io/result.h"

namespace otptool {

// What `compare` holds of a run.
struct run_facts {
  std::string verdict;           // "ok", "fail", "rejected" (nothing published), "not run"
  std::string why;               // "not run": what the session said
  std::optional<uint32_t> mask;  // "fail": the published value
  item_words items;
  std::vector<std::pair<std::string, std::string>> property_writes;
  call_log log;
  std::vector<log_origin> log_origins;  // each line's priority and tag
  // The image's address in the run: a line that prints it tells of the
  // process, not of the build, and shows "(the image's address)".
  uint64_t image_address = 0;
  std::vector<uint8_t> record;  // the target's layout (host/record_view.h)
  // The image as the run left it: where the build wrote into it, the run's
  // copy, else the image as given.
  std::vector<uint8_t> image;
  // The descriptor as the open entry returned it, where the session kept it.
  std::optional<session_result::descriptor_view> descriptor;
  std::string output;  // what the build wrote to its standard output and error
};

run_facts facts_of(result<session_result> run, std::span<const uint8_t> image);

struct run_difference {
  // "verdict", "mask", "items", "properties", "log", "record", "image",
  // "descriptor", "output"
  std::string kind;
  std::string where;  // "line 17", "write 2", "macro_dac (offset 412)", "is_wbc"
  std::string old_value, new_value;
  // Where it is, as data: the log line or property write (from 1), or the
  // record byte offset; 0 when the kind has no place.
  size_t at = 0;
};

inline constexpr const char* kDifferenceKinds[] = {
    "verdict", "mask", "items", "properties", "log", "record", "image", "descriptor", "output"};

// The first difference of each kind, in that order; none: the same.
std::vector<run_difference> first_differences(const run_facts& a, const run_facts& b);

// The record field that holds byte `offset` of the target's layout, with
// its index: "lsc_tables[0].r_gain[12]"; its first byte and its value's
// text from `record` (a float as the shortest text that reads back).
struct record_field {
  std::string name;
  size_t first = 0;
  size_t size = 1;
  std::string value(const std::vector<uint8_t>& record) const;
};
record_field record_field_at(size_t offset);

}  // namespace otptool
