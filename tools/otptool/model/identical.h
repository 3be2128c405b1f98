// Modules of a lot that were given the same calibration: byte-identical
// lens-shading planes across different files (a station writing one
// module's data into many). 884 bytes of measured shading do not match by
// chance; the six white-balance codes do, in lots of thousands, so they
// alone make no group. Holds a digest and an index per image, never the
// image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "io/flat_index.h"
#include "model/entry_record.h"

namespace otptool {

struct identical_group {
  std::string calibration;      // "lsc"
  std::vector<size_t> entries;  // indexes into the lot, in order
};

class identical_tracker {
 public:
  // Records an entry's digests, entries in the lot's order; returns the
  // earlier entry whose calibration it shares, if any (the first of its
  // group).
  std::optional<size_t> add(size_t index, const calibration_digests& d);

  // Every group of two or more, in the order of its first entry.
  std::vector<identical_group> groups() const;

 private:
  struct digest_hash {
    uint64_t operator()(uint64_t d) const { return spread_bits(d); }
  };
  // Each digest's first entry (entries past flat_index's reach make no
  // group); the entries after it, for the digests met again (most are met
  // once: no list is made for them).
  flat_index<uint64_t, digest_hash> first_;
  std::unordered_map<uint64_t, std::vector<size_t>> again_;
};

}  // namespace otptool
