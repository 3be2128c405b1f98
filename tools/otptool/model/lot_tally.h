// The one builder of a lot's summary: every command that judges a lot or
// reads one back (check, report, watch, a baseline, a recorded run) counts
// its records here in the lot's order, so that every page and every total
// tells what that command's own lines told. The summary can be asked for at
// any time (a watch's page as it keeps it current), its groups of identical
// calibration and its capability then as the lot stands.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "io/string_table.h"
#include "model/capability.h"
#include "model/entry_record.h"
#include "model/identical.h"
#include "model/limits.h"
#include "model/lot_summary.h"

namespace otptool {

class lot_tally {
 public:
  // `distributions`: what a page draws is added up too.
  lot_tally(const limits& bounds, bool distributions);

  // Counts the entry at `index`. A record with the digests of its
  // calibration is told the earlier entry it shares it with (identical_to);
  // one read back tells it already, and is grouped by that name.
  void add(size_t index, entry_record& r);
  // Where the lot's entries are held by index (a list of them), the name
  // of an earlier entry is asked of it rather than kept here again.
  void names_from(std::function<std::string(size_t index)> name_of) {
    name_of_ = std::move(name_of);
  }

  // The summary so far.
  const lot_summary& summary();
  // The summary, once the lot is counted.
  lot_summary take();

 private:
  void settle();

  lot_summary summary_;
  capability_tally capability_;
  identical_tracker identical_;
  // The names of the entries whose calibration a later one may share
  // (unless name_of_ tells them), and each file's first index where records
  // tell their groups by name.
  std::function<std::string(size_t index)> name_of_;
  string_table names_;
  std::unordered_map<std::string, size_t> named_;
  struct group {
    size_t first;  // the first entry's index
    named_group files;
  };
  std::vector<group> groups_;
  std::unordered_map<size_t, size_t> group_of_;  // a group's first entry -> groups_
  bool settled_ = true;
};

}  // namespace otptool
