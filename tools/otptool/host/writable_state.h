// The writable memory of a loaded shared object, as it was right after
// loading, put back before each use: for a library that keeps all of its
// state there, a load reset this way behaves as a fresh load. Whether one
// does is for the caller to prove (plugin_session does, at open); what is
// checked here is the shape: one writable segment (the part made read-only
// after relocation left out, as nothing can write it), no thread-local
// storage.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/elf_file.h"
#include "io/result.h"

namespace otptool {

class writable_state {
 public:
  // The state of the object `handle` (from dlopen) now, or why it cannot be
  // kept this way ("it has 2 writable segments").
  static result<writable_state> capture(void* handle, const elf_file& facts);

  void restore() const;
  // Whether the memory holds what was captured.
  bool unchanged() const;
  size_t size() const { return saved_.size(); }
  // Its segments no one can write: [first, end) in memory.
  const std::vector<std::pair<uintptr_t, uintptr_t>>& read_only() const { return read_only_; }

 private:
  writable_state(uint8_t* start, std::vector<uint8_t> saved)
      : start_(start), saved_(std::move(saved)) {}

  uint8_t* start_ = nullptr;
  std::vector<uint8_t> saved_;
  std::vector<std::pair<uintptr_t, uintptr_t>> read_only_;
};

}  // namespace otptool
