// The JSON form of an entry and of a lot's totals, shared by the JSON
// document and JSON Lines, written through output/json_writer.h. Every key
// is documented in docs/otptool.md ("JSON and JSON Lines").
#pragma once

#include <string>

#include "model/entry_record.h"
#include "model/lot_summary.h"

namespace otptool {

// The entry's object, every key in its documented order.
std::string entry_json(const entry_record& r, bool with_log);
// entry_json in the parts a lot writes: every key but the last, made where
// the entry is judged ("{...,"metrics":{...}", the object left open), then
// its warnings (","warnings":[...]"), which the lot completes, then "}".
std::string entry_json_body(const entry_record& r, bool with_log);
std::string entry_json_warnings(const entry_record& r);
// The lot's "total" object.
std::string totals_json(const lot_summary& t);
// Why a section is not valid, as data: {"kind":"checksum","first":44,...};
// null for a valid section.
std::string reason_data_json(const section_reason& r);

}  // namespace otptool
