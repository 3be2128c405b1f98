// Where a lot's entries come from, one at a time: a list known in advance
// (the files and directories named on the command line), or entries that
// arrive while the lot is judged. The lot's run pulls the next entry only
// when a worker is free for it, so a source is never read far ahead.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>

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
  // The entries given so far and after, by index, where the source holds
  // them all (a list); none where it gives each and forgets it.
  virtual const entry_list* held() const { return nullptr; }
};

// The entries of a list, in its order.
class list_source final : public entry_source {
 public:
  explicit list_source(entry_list entries) : entries_(std::move(entries)) {}
  std::optional<lot_entry> next() override {
    if (at_ == entries_.size())
      return std::nullopt;
    return entries_[at_++];
  }
  bool may_reach(size_t n) const override { return entries_.size() >= n; }
  const entry_list& entries() const { return entries_; }
  const entry_list* held() const override { return &entries_; }

 private:
  entry_list entries_;
  size_t at_ = 0;
};

}  // namespace otptool
