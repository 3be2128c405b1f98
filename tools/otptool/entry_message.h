// What judging one entry sends to the process that writes the lot: the
// entry's piece of each output, its own warnings, its calibration digests,
// its stderr line; as bytes, so that a worker process can send it.
#pragma once

#include <string>
#include <vector>

#include "tools/otptool/image_report.h"
#include "tools/otptool/lot_output.h"

namespace otptool {

struct entry_message {
  std::string status;               // counted in the totals
  std::vector<entry_piece> pieces;  // one per output, in the outputs' order
  std::vector<std::string> warnings;
  calibration_digests digests;
  std::string err;     // a line for stderr, or ""
  bool fatal = false;  // the lot cannot go on (the plug-in no longer loads)

  std::string encode() const;
  static entry_message decode(const std::string& bytes);
};

}  // namespace otptool
