// Judges a lot's tasks in worker processes (one, or several with -j) and
// delivers each task's message in the lot's order as soon as it is ready; a
// worker that dies costs the task it was on.
//
// Workers pull: the parent hands a worker its next task as it finishes one
// (each holds up to kQueuedPerWorker, and is given more when half are done,
// so it does not wait for the parent between two), and never more than a window of tasks is
// out ahead of the next to deliver: memory stays bounded whatever the lot's size, no worker idles
// while another has a queue, and the tasks may be made while the lot is already being judged (a
// walk still walking, a folder watched).
#pragma once

#include "host/sandbox.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace otptool {

// A process costs about as much as a few dozen images: a worker takes at
// least this many.
inline constexpr size_t kImagesPerWorker = 32;

// Tasks a worker holds at most, the one it judges among them, and is given
// more when half are done: many while the lot has many more to come, so
// that a worker seldom waits for the parent, few towards its end, so that
// no worker is left with a queue while the others have finished.
inline constexpr size_t kQueuedPerWorker = 128, kQueuedAtTheEnd = 8;

// Each task and each message is opaque bytes here: the caller encodes and
// decodes them.
struct pool_steps {
  // In the parent: the next task, none at the end of the lot (may wait).
  // With `arrivals`, none may also mean none yet: the pool then waits on
  // that descriptor beside the workers and asks again when it is readable,
  // until `ended` says the lot is over.
  std::function<std::optional<std::string>()> next;
  std::function<int()> arrivals;  // -1 or none: next() never says "none yet"
  std::function<bool()> ended;
  // In the parent, at least every kIdleMilliseconds while the pool waits
  // for arrivals or messages (a watched lot's page, its database's batch).
  std::function<void()> idle;
  // In the parent: whether the lot may hold at least n tasks (how many
  // workers are worth starting).
  std::function<bool(size_t n)> may_reach;
  // In a worker: the task's message.
  std::function<std::string(size_t index, const std::string& task)> judge;
  // In a worker, before each judge: the task it judges after that one,
  // where it has received it already (none otherwise), so that its judging
  // may begin early.
  std::function<void(const std::string* next)> next_task;
  // In a worker, before it waits for its next task.
  std::function<void()> waiting;
  // In the parent: the message for a task whose worker ended without
  // sending one.
  std::function<std::string(size_t index, const std::string& task, const std::string& why)> lost;
  // In the parent: takes each task's message in the lot's order; false
  // stops the lot.
  std::function<bool(size_t index, const std::string& task, const std::string& message)> deliver;
  std::function<void()> before_fork;  // flush what the parent buffered
  // A worker that has not answered its task within this many seconds is
  // ended by the parent and the task reported lost with `out_of_time`
  // (0: no limit); from outside, so that nothing the task runs can defeat
  // it.
  unsigned seconds = 0;
  std::string out_of_time;
  // What each worker is confined to before it judges (host/sandbox.h).
  sandbox_limits sandbox;
};

inline constexpr int kIdleMilliseconds = 250;

void run_pool(unsigned jobs, const pool_steps& steps);

// Workers run_pool starts for a lot that may reach `count` tasks and `jobs`
// asked for.
unsigned workers_for(const std::function<bool(size_t n)>& may_reach, unsigned jobs);

// The tasks 0 .. count - 1 of a lot known in advance, each judged from its
// index alone.
struct batch_steps {
  std::function<std::string(size_t index)> judge;
  std::function<std::string(size_t index, const std::string& why)> lost;
  std::function<bool(size_t index, const std::string& message)> deliver;
  std::function<void()> before_fork;
  std::function<void()> waiting;  // in a worker, before it waits for its next task
  unsigned seconds = 0;
  std::string out_of_time;
  sandbox_limits sandbox;
};

void run_batch(size_t count, unsigned jobs, const batch_steps& steps);

}  // namespace otptool
