// JSON the user writes (descriptions, limits): parsed with a bound on
// nesting, and messages fit for one line.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "io/result.h"

namespace otptool {

// The document, or what is wrong with it ("invalid JSON: parse error at
// line 1, column 9: ...", "lsc.r: nested more than 3 levels deep; ...",
// "awb: given twice": a key given twice in one object is refused rather
// than the last one taken), any quoted token cut to a short excerpt.
result<nlohmann::json> parse_flat_json(const std::string& text, int max_depth);

// At most the first 32 bytes of `text` (never inside a UTF-8 sequence),
// then "...", so one line stays readable.
std::string excerpt(const std::string& text);
std::string excerpt(const nlohmann::json& v);
// A key in a message: its excerpt, quoted when it holds a control
// character or is not UTF-8.
std::string key_text(const std::string& key);

}  // namespace otptool
