// What judging one image with two builds sends to the process that writes
// the comparison: the differences found, or why the image was not judged;
// as bytes, so that a worker process can send it.
#pragma once

#include <string>
#include <vector>

#include "io/result.h"
#include "model/run_difference.h"

namespace otptool {

std::string encode_differences(const std::vector<run_difference>& d);
// An image not judged: `why` as it is ("cannot open: ..."), or, for a
// worker that ended without answering, "not judged: " and why.
std::string encode_not_judged(const std::string& why);
// The differences, or why the image was not judged; a message cut short is
// refused.
result<std::vector<run_difference>> decode_differences(const std::string& framed);

}  // namespace otptool
