#include "model/identical.h"

#include <algorithm>

namespace otptool {

std::vector<std::string> identical_tracker::add(size_t index, const calibration_digests& d,
                                                const std::function<std::string(size_t)>& name_of) {
  std::vector<std::string> warnings;
  auto note = [&](auto& seen, const std::optional<uint64_t>& digest, const char* what) {
    if (!digest)
      return;
    std::vector<size_t>& entries = seen[*digest];
    if (entries.empty()) {
      entries.push_back(index);
      return;
    }
    const std::string first = name_of(entries.front());
    if (first == name_of(index))
      return;  // the same file given twice
    warnings.push_back(std::string("identical ") + what + ": as in " + first);
    entries.push_back(index);
  };
  note(awb_, d.awb, "white-balance codes");
  note(lsc_, d.lsc, "lens-shading planes");
  return warnings;
}

std::vector<identical_group> identical_tracker::groups() const {
  std::vector<identical_group> out;
  for (const auto& [calibration, seen] : {std::pair{"awb", &awb_}, std::pair{"lsc", &lsc_}}) {
    for (const auto& [digest, entries] : *seen) {
      if (entries.size() > 1)
        out.push_back({calibration, entries});
    }
  }
  std::sort(out.begin(), out.end(), [](const identical_group& a, const identical_group& b) {
    return a.entries.front() != b.entries.front() ? a.entries.front() < b.entries.front()
                                                  : a.calibration < b.calibration;
  });
  return out;
}

}  // namespace otptool
