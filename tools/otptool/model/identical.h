// Modules of a lot that were given the same calibration: byte-identical
// white-balance codes, or byte-identical lens-shading planes, across
// different files (a station writing one module's data into many). Holds a
// digest and an index per image, never the image.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/entry_record.h"

namespace otptool {

struct identical_group {
  std::string calibration;      // "awb" or "lsc"
  std::vector<size_t> entries;  // indexes into the lot, in order
};

class identical_tracker {
 public:
  // Records an entry's digests, entries in the lot's order; returns the
  // warnings it earns: one per calibration it shares with an earlier entry,
  // naming the first ("identical white-balance codes: as in lot/001.bin").
  // A file given twice is one file, not a group.
  std::vector<std::string> add(size_t index, const calibration_digests& d,
                               const std::function<std::string(size_t)>& name_of);

  // Every group of two or more, in the order of its first entry.
  std::vector<identical_group> groups() const;

 private:
  std::unordered_map<uint64_t, std::vector<size_t>> awb_, lsc_;
};

}  // namespace otptool
