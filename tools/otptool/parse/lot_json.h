// A lot as otptool wrote it, read back: the JSON Lines of `check --jsonl`
// or the document of `check --json`, a line at a time (each entry is a
// line of its own in both), so that a lot of any size is read in bounded
// memory. Each entry comes back as the record its outputs and the page's
// summary read (verdict, mask, sections and reasons, date, warnings); the
// total's capability rows as they were written.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "io/result.h"
#include "model/capability.h"
#include "model/entry_record.h"

namespace otptool {

// Hands on each entry in order; then the capability rows of its total.
// Fails on a line that is no entry of ours, with its number, and on a
// file without a total (cut short).
result<std::vector<capability_row>> read_lot_json(
    const std::string& path, const std::function<void(const entry_record&)>& take);

}  // namespace otptool
