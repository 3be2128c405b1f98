// An entry's text in one output, in two parts around what only the lot can
// tell of it (its warnings, identical calibration among them): the body and
// the tail are written where the entry is judged, the lot's part by the
// process that writes the lot, between them. Nothing is mended afterwards.
#pragma once

#include <string>

namespace otptool {

struct entry_text {
  std::string body;
  std::string tail;
};

}  // namespace otptool
