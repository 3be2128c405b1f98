// A lot's run: each entry pulled from its source, read and judged in a
// worker process, its record completed with what only the lot can tell
// (identical calibration), and handed on in the lot's order; bad entries in
// their place. Nothing of the lot is held but a digest and an index per
// image.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/deadline.h"
#include "host/plugin_session.h"
#include "host/sandbox.h"
#include "io/result.h"
#include "lot/entry_source.h"
#include "model/entry_record.h"
#include "model/entry_text.h"
#include "model/limits.h"
#include "model/lot_summary.h"
#include "model/lot_tally.h"

namespace otptool {

inline constexpr char kSampleName[] = "(built-in sample)";

// A worker that has not answered an entry within this time is ended by the
// lot: the plug-in's own deadline (kJudgeSeconds, in the process that runs
// it) has been defeated, or the ARM host's start took it (under qemu-arm).
inline constexpr unsigned kWorkerSeconds = 2 * kJudgeSeconds;

struct lot_job {
  entry_source* source = nullptr;  // with `sample`, one entry standing for it
  bool sample = false;             // the built-in sample, no file given
  const plugin_session* session = nullptr;
  limits bounds;
  unsigned jobs = 1;
  uint64_t memory_bytes = kJudgeMemoryBytes;  // each worker's at most (0: no limit)
  bool image_digest = false;   // each record's image_sha256 (the database keys modules by it)
  bool distributions = false;  // the summary adds up what a page draws
  // Each record's metrics computed: false only where no output shows them
  // and no limit bounds them (a lot's text lines alone).
  bool metrics = true;
  // Where the lot is counted, should its summary be wanted while it runs
  // (made with the job's bounds and distributions); else the run's own.
  lot_tally* tally = nullptr;
  // Where given, kept current while the lot runs: how many entries were
  // handed to workers and are not yet delivered, the one being delivered
  // not counted (a watch commits at once only the dump that came alone).
  size_t* in_flight = nullptr;
  std::function<void()> before_fork;  // writes what the parent buffered
  // Called now and then while the lot waits (for entries that arrive, or
  // for its workers): what a long lot keeps current.
  std::function<void()> idle;
  // The entry's text in each output, made where the entry is judged (so
  // that workers, not the parent, write it, and the run's log and converted
  // tables never leave the worker).
  std::function<std::vector<entry_text>(const entry_record& r, size_t index)> render;
  // The command whose progress a terminal is shown ("" none: a watch, or
  // each entry's line on the same terminal), and how many entries it has.
  std::string progress;
  std::optional<size_t> progress_total;
};

// From this many images on, a lot is judged by one load of the plug-in reset
// before each image (where the plug-in allows it): below, the proof this
// takes at open costs more than the loads it saves (measured: about equal
// at 12 images, each way about 14 ms a lot; at 63, 28 ms fresh, 14 ms one
// load).
inline constexpr size_t kReuseFrom = 12;

// How a lot opens its session: the log's text only when an output shows
// it, the section markers always; one load reset before each image where
// the lot may reach kReuseFrom images (`long_lot`); `fresh` asks for a
// fresh load per image and every line formatted, the plain path.
session_options lot_session_options(bool long_lot, bool log_text, bool fresh);

// Takes each entry's record in the lot's order, its warnings complete, and
// its text in each output as `render` made it, or nullptr where the sink
// must make it (an entry the parent made: a lost worker's); false stops the
// lot (no output can be written any more).
using record_sink = std::function<bool(size_t index, const entry_record& r,
                                       const std::vector<entry_text>* rendered)>;

struct lot_outcome {
  lot_summary totals;  // with the groups of identical calibration
  std::string fatal;   // non-empty: the lot stopped there, and this says why
};

// Runs the lot. Each bad entry's line goes to stderr as it is handed on.
lot_outcome run_lot(const lot_job& job, const record_sink& take);

// Entries judged once more after the lot (the page's heatmaps), in worker
// processes as the lot was: `draw` makes each record's text there, `take`
// gets it in order ("" for an entry that could not be judged again).
void judge_again(const lot_job& job, const std::vector<lot_entry>& entries,
                 const std::function<std::string(size_t k, const entry_record& r)>& draw,
                 const std::function<void(size_t k, const std::string& text)>& take);

}  // namespace otptool
