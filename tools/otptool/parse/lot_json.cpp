/*
 * Reads a lot's JSON back line by line, turning each entry into a record for the caller's function
 * and the total into capability rows. Lines are told apart by their first bytes, and each one kept
 * is parsed on its own. The total ends the reading, so it has to come after the entries. A failure
 * can come after some records were handed on, so the caller must not take them for a whole lot
 * until the call succeeds.
 */
#include "parse/lot_json.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "io/names.h"

namespace otptool {

namespace {

using json = nlohmann::json;

// The line of an entry of the identical calibration, as the lot writes it.
constexpr char kIdenticalLine[] = "identical lens-shading planes: as in ";

// Rebuilds the reason from its kind and numbers, a missing number counting as 0. A text written
// beside them then replaces the rebuilt one, so the reader sees the lot's own wording.
section_reason reason_of(const json& data, const json& text) {
  section_reason why = data.is_object()
                           ? reason_from_data(data.value("kind", ""),
                                              [&](const char* key) { return data.value(key, 0u); })
                           : section_reason{};
  if (text.is_string())
    why.text = text.get<std::string>();
  return why;
}

// Missing members fall back to defaults. One of the wrong type read through value() throws
// instead, which read_lot_json reports as a refused line.
entry_record record_of(const json& e) {
  entry_record r;
  r.file = e.value("file", "");
  const std::string status = e.value("status", "");
  r.status = verdict_named(status);
  r.error = e.value("error", "");
  // Tested by type first, so a null or negative size leaves the field as it was instead of
  // throwing.
  if (e.contains("bytes") && e["bytes"].is_number_unsigned())
    r.bytes = e["bytes"].get<size_t>();
  if (e.contains("error_mask") && e["error_mask"].is_number_unsigned())
    r.mask = e["error_mask"].get<uint32_t>();
  // The references below may bind to this, so it must live as long as they do.
  const json none;
  const json& sections = e.contains("sections") ? e["sections"] : none;
  const json& reasons = e.contains("reasons") ? e["reasons"] : none;
  const json& data = e.contains("reason_data") ? e["reason_data"] : none;
  for (size_t s = 0; s < kSectionCount; ++s) {
    const std::string name = section_name(s);
    const std::string state =
        sections.is_object() ? sections.value(name, "not run") : std::string("not run");
    r.sections[s] = state_named(state);
    r.reasons[s] = reason_of(data.is_object() && data.contains(name) ? data[name] : none,
                             reasons.is_object() && reasons.contains(name) ? reasons[name] : none);
  }
  if (e.contains("calibration") && e["calibration"].contains("module_info")) {
    // The lot writes the full year and the record counts from 2000: 2024 becomes 24, and a missing
    // year becomes 0.
    const json& m = e["calibration"]["module_info"];
    r.module = module_info{m.value("module_id", 0u), m.value("year", 2000u) - 2000,
                           m.value("month", 0u), m.value("day", 0u)};
  }
  // The identical calibration's warning is the lot's, held as identical_to.
  if (e.contains("warnings") && e["warnings"].is_array()) {
    // A line that starts with kIdenticalLine gives up only its rest: "identical lens-shading
    // planes: as in a.bin" sets identical_to to "a.bin" and adds no warning.
    for (const json& w : e["warnings"]) {
      const std::string line = w.is_string() ? w.get<std::string>() : "";
      if (line.starts_with(kIdenticalLine))
        r.identical_to = line.substr(std::strlen(kIdenticalLine));
      else
        r.warnings.push_back(line);
    }
  }
  return r;
}

// A total without a capability array gives no rows and is no failure.
std::vector<capability_row> capability_of(const json& total) {
  std::vector<capability_row> rows;
  if (!total.contains("capability") || !total["capability"].is_array())
    return rows;
  // A figure that is null or missing stays unset, so it can be told from a real 0; upper alone
  // falls back to 0.
  auto maybe = [](const json& j, const char* key) -> std::optional<double> {
    return j.contains(key) && j[key].is_number() ? std::optional(j[key].get<double>())
                                                 : std::nullopt;
  };
  for (const json& c : total["capability"]) {
    capability_row row;
    row.metric = c.value("metric", "");
    row.plane = c.contains("plane") && c["plane"].is_string() ? c["plane"].get<std::string>() : "";
    row.lower = maybe(c, "lower");
    row.upper = maybe(c, "upper").value_or(0);
    row.modules = c.value("modules", size_t{0});
    row.mean = maybe(c, "mean");
    row.sd = maybe(c, "sd");
    row.cp = maybe(c, "cp");
    row.cpk = maybe(c, "cpk");
    row.cp_low = maybe(c, "cp_low");
    row.cp_high = maybe(c, "cp_high");
    row.cpk_low = maybe(c, "cpk_low");
    row.cpk_high = maybe(c, "cpk_high");
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

result<std::vector<capability_row>> read_lot_json(
    const std::string& path, const std::function<void(const entry_record&)>& take) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return failure{quoted_name(path) + ": " + std::strerror(errno)};
  std::string line;
  // Skipped lines are counted too, so the number in a message is the line's place in the file.
  for (size_t number = 1; std::getline(in, line); ++number) {
    // A document's entry ends in the comma before the next; its total is
    // a member ("total": {...}) of the document's object.
    std::string_view text(line);
    while (!text.empty() && (text.back() == ',' || text.back() == '\r'))
      text.remove_suffix(1);
    const bool member = text.starts_with("\"total\": ");
    if (member) {
      // The 9 bytes are "total" with its quotes, the colon and the space. From "total":
      // {"capability": []}} this and the cut below leave {"capability": []}.
      text.remove_prefix(9);
      if (!text.empty())
        text.remove_suffix(1);  // the document's closing brace
    }
    // The match is on exact bytes, so the writer must keep "file" as an entry's first key, with no
    // space before the colon.
    if (!member && !text.starts_with("{\"file\":") && !text.starts_with("{\"total\":"))
      continue;  // the document's head and brackets
    // With exceptions off, bad JSON comes back as a discarded value, tested below.
    const json j = json::parse(text, nullptr, false);
    const std::string refused =
        quoted_name(path) + ": line " + std::to_string(number) + " is no entry of otptool's JSON";
    if (j.is_discarded() || !j.is_object())
      return failure{refused};
    // A value of another type than otptool writes (a number where a name
    // goes) makes the line no entry of ours.
    entry_record r;
    try {
      if (member)
        return capability_of(j);
      if (j.contains("total"))
        return capability_of(j["total"]);
      r = record_of(j);
    } catch (const json::exception& e) {
      return failure{refused + " (" + e.what() + ")"};
    }
    // Called outside the try, so that an exception from the caller's function is not reported as a
    // bad line.
    take(r);
  }
  return failure{quoted_name(path) +
                 ": no total at its end (cut short?); made by otptool check --json or --jsonl"};
}

}  // namespace otptool
