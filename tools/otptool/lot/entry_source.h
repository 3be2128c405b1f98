// Where a lot's entries come from, one at a time: a list known in advance
// (the files and directories named on the command line), or entries that
// arrive while the lot is judged. The lot's run pulls the next entry only
// when a worker is free for it, so a source is never read far ahead.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "lot/inputs.h"

namespace otptool {

class entry_source {
 public:
  virtual ~entry_source() = default;
  // The next entry, or none at the end of the lot; may wait for one. A
  // source of entries that arrive says none while none has, and gives a
  // descriptor that becomes readable when one may have (`arrivals`), until
  // it has `ended`.
  virtual std::optional<lot_entry> next() = 0;
  virtual int arrivals() const { return -1; }  // -1: next() never says "none yet"
  virtual bool ended() const { return true; }
  // Whether the lot may hold at least `n` entries in all: a list knows, a
  // source without an end says yes. What is worth setting up (workers, one
  // load of the plug-in for every image) is decided from it.
  virtual bool may_reach(size_t n) const = 0;
};

// The entries of a list, in its order.
class list_source final : public entry_source {
 public:
  explicit list_source(std::vector<lot_entry> entries) : entries_(std::move(entries)) {}
  std::optional<lot_entry> next() override {
    if (at_ == entries_.size())
      return std::nullopt;
    return entries_[at_++];
  }
  bool may_reach(size_t n) const override { return entries_.size() >= n; }
  const std::vector<lot_entry>& entries() const { return entries_; }

 private:
  std::vector<lot_entry> entries_;
  size_t at_ = 0;
};

}  // namespace otptool
