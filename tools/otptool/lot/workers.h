// Judges the entries of a lot in order, in one worker process or spread
// over several (-j), and delivers each entry's message in the lot's order
// as soon as it is ready; a worker that dies costs the entry it was on.
// Worker w judges entries w, w + jobs, ...; the parent reads their messages
// round-robin, so a worker that runs ahead waits on its pipe: memory stays
// bounded whatever the lot's size.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace otptool {

// A process costs about as much as a few dozen images: a worker takes at
// least this many.
inline constexpr size_t kImagesPerWorker = 32;

// Each entry's message is opaque bytes here: the caller encodes and
// decodes it.
struct batch_steps {
  std::function<std::string(size_t index)> judge;
  // The message for an entry whose worker ended without sending one.
  std::function<std::string(size_t index, const std::string& why)> lost;
  // Takes each message in the lot's order; false stops the lot.
  std::function<bool(size_t index, const std::string& message)> deliver;
  std::function<void()> before_fork;  // flush what the parent buffered
};

void run_batch(size_t count, unsigned jobs, const batch_steps& steps);

// Workers `run_batch` starts for `count` entries and `jobs` asked for.
unsigned workers_for(size_t count, unsigned jobs);

}  // namespace otptool
