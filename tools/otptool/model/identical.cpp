/*
 * Groups lot entries by digest: first_ keeps the index a digest was first met at, again_ the later
 * ones, and groups() joins the two.
 */
#include "model/identical.h"

#include <algorithm>

namespace otptool {

std::optional<size_t> identical_tracker::add(size_t index, const calibration_digests& d) {
  if (!d.lsc || index > decltype(first_)::kMostIndex)
    return std::nullopt;
  const std::optional<uint32_t> first = first_.first_or_add(*d.lsc, static_cast<uint32_t>(index));
  if (!first)
    return std::nullopt;
  again_[*d.lsc].push_back(index);
  return *first;
}

std::vector<identical_group> identical_tracker::groups() const {
  std::vector<identical_group> out;
  for (const auto& [digest, later] : again_) {
    // add() fills again_ only for digests already in first_, so this lookup finds an index.
    identical_group g{"lsc", {*first_.find(digest)}};
    g.entries.insert(g.entries.end(), later.begin(), later.end());
    out.push_back(std::move(g));
  }
  // again_ is unordered, so the sort fixes the groups' order.
  std::sort(out.begin(), out.end(), [](const identical_group& a, const identical_group& b) {
    return a.entries.front() < b.entries.front();
  });
  return out;
}

}  // namespace otptool
