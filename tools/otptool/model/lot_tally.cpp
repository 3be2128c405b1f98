/*
 * Adds up a lot one record at a time: add() puts each repeated calibration into the group of its
 * first entry and feeds the counts and the capability, while settle() brings the groups and
 * capability rows up to date only when they are asked for. take() moves the summary out, so it
 * comes last.
 */
#include "model/lot_tally.h"

#include <algorithm>

namespace otptool {

lot_tally::lot_tally(const limits& bounds, bool distributions) : capability_(bounds) {
  if (distributions)
    summary_.distributions.emplace();
}

void lot_tally::add(size_t index, entry_record& r) {
  std::optional<size_t> first;
  if (r.digests.lsc) {
    first = identical_.add(index, r.digests);
    if (first)
      r.identical_to = name_of_ ? name_of_(*first) : std::string(names_.at(*first).value_or(""));
    else if (!name_of_)
      names_.add(index, r.file);
  } else if (r.identical_to) {
    // Its first file in another run than those read: the group begins here.
    first = named_.try_emplace(*r.identical_to, index).first->second;
  } else {
    named_.try_emplace(r.file, index);
  }
  if (first) {
    auto [at, made] = group_of_.try_emplace(*first, groups_.size());
    if (made)
      groups_.push_back({*first, {"lsc", {*r.identical_to}}});
    groups_[at->second].files.files.push_back(r.file);
  }
  summary_.count(r);
  capability_.add(r.metrics);
  settled_ = false;
}

void lot_tally::settle() {
  if (settled_)
    return;
  std::vector<const group*> order;
  for (const group& g : groups_)
    order.push_back(&g);
  // A group is made when a repeat arrives, so creation order can differ: if entry 2 repeats 1 and
  // entry 5 repeats 0, the group of 1 is made first, yet that of 0 must lead.
  std::stable_sort(order.begin(), order.end(),
                   [](const group* a, const group* b) { return a->first < b->first; });
  summary_.identical.clear();
  for (const group* g : order)
    summary_.identical.push_back(g->files);
  summary_.capability = capability_.rows();
  settled_ = true;
}

const lot_summary& lot_tally::summary() {
  settle();
  return summary_;
}

lot_summary lot_tally::take() {
  settle();
  return std::move(summary_);
}

}  // namespace otptool
