// The text output: one image in full, or one line per entry and a total.
// Names are quoted wherever they could forge or break a line.
#pragma once

#include <string>

#include "tools/otptool/image_report.h"

namespace otptool {

// One image in full, for a person (its warnings are added apart).
std::string summary_text(const image_report& r);
// One line, for lots (its warnings are added apart).
std::string summary_line(const image_report& r);

}  // namespace otptool
