#include "model/identical.h"

#include <algorithm>

namespace otptool {

std::optional<size_t> identical_tracker::add(size_t index, const calibration_digests& d) {
  if (!d.lsc)
    return std::nullopt;
  std::vector<size_t>& entries = lsc_[*d.lsc];
  entries.push_back(index);
  if (entries.size() == 1)
    return std::nullopt;
  return entries.front();
}

std::vector<identical_group> identical_tracker::groups() const {
  std::vector<identical_group> out;
  for (const auto& [digest, entries] : lsc_) {
    if (entries.size() > 1)
      out.push_back({"lsc", entries});
  }
  std::sort(out.begin(), out.end(), [](const identical_group& a, const identical_group& b) {
    return a.entries.front() < b.entries.front();
  });
  return out;
}

}  // namespace otptool
