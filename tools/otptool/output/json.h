// The JSON form of an entry and of a lot's totals, shared by the JSON
// document and JSON Lines. Every key is documented in docs/otptool.md
// ("JSON and JSON Lines").
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "model/entry_record.h"
#include "model/lot_totals.h"

namespace otptool {

nlohmann::ordered_json to_json(const entry_record& r, bool with_log);
// The same entry as dump(to_json(r, with_log)), byte for byte, written
// without a tree (what the printers use; to_json is the form it is held to).
std::string entry_json(const entry_record& r, bool with_log);
// entry_json in the parts a lot writes: every key but the last, made where
// the entry is judged ("{...,"metrics":{...}", the object left open), then
// its warnings (","warnings":[...]"), which the lot completes, then "}".
std::string entry_json_body(const entry_record& r, bool with_log);
std::string entry_json_warnings(const entry_record& r);
nlohmann::ordered_json to_json(const lot_totals& t);
// Why a section is not valid, as data: {"kind": "checksum", "first": 44,
// ...}; null for a valid section.
nlohmann::ordered_json reason_json(const section_reason& r);

// A single-precision value as the shortest decimal that reads back as it,
// so that 0.5478983f is 0.5478983 and not its double's 0.547898292541504,
// and a whole value (a lens-shading gain) as an integer.
nlohmann::ordered_json json_single(float v);

// Serialised as UTF-8 whatever the input: invalid bytes (a file name's)
// become U+FFFD.
std::string dump(const nlohmann::ordered_json& j);

}  // namespace otptool
