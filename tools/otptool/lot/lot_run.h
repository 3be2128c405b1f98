// A lot's run: each entry read and judged (in this process or in worker
// processes), its record completed with what only the lot can tell
// (identical calibration), and handed on in the lot's order; bad entries in
// their place. Nothing of the lot is held but a digest and an index per
// image.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/plugin_session.h"
#include "io/result.h"
#include "lot/inputs.h"
#include "model/entry_record.h"
#include "model/limits.h"
#include "model/lot_totals.h"

namespace otptool {

inline constexpr char kSampleName[] = "(built-in sample)";

struct lot_job {
  std::vector<lot_entry> entries;  // with `sample`, one entry standing for it
  bool sample = false;             // the built-in sample, no file given
  const plugin_session* session = nullptr;
  limits bounds;
  // The parent writes the log's lines itself; where `render` writes every
  // output's text in the worker (and a mended entry keeps it), they stay
  // there.
  bool keep_log = false;
  // An output shows the converted record's tables and is written by the
  // parent (one image told in full, its plot); else they stay in the
  // worker, where the metrics are computed from them and the JSON entries
  // written.
  bool keep_converted = true;
  unsigned jobs = 1;
  std::function<void()> before_fork;  // writes what the parent buffered
  // The entry's text in each output, made where the entry is judged (so
  // that workers, not the parent, write it); none: the sink writes it.
  std::function<std::vector<std::string>(const entry_record& r, size_t index)> render;
};

// From this many images on, a lot is judged by one load of the plug-in reset
// before each image (where the plug-in allows it): below, the proof this
// takes at open costs more than the loads it saves.
inline constexpr size_t kReuseFrom = 64;

// How a lot of `entries` opens its session: the log's text only when an
// output shows it, the section markers always; `fresh` asks for a fresh
// load per image and every line formatted, the plain path.
session_options lot_session_options(size_t entries, bool log_text, bool fresh);

// Takes each entry's record in the lot's order, its warnings complete, and
// its text in each output as `render` made it, or nullptr where the sink
// must write it (an entry the parent made). `completed`: the lot added to
// the record's warnings after it was rendered (identical calibration), so
// each text is to be mended (lot_printer::completed).
using record_sink = std::function<void(size_t index, const entry_record& r,
                                       const std::vector<std::string>* rendered, bool completed)>;

struct lot_outcome {
  lot_totals totals;  // with the groups of identical calibration
  std::string fatal;  // non-empty: the lot stopped there, and this says why
};

// Runs the lot. Each bad entry's line goes to stderr as it is handed on.
lot_outcome run_lot(const lot_job& job, const record_sink& take);

// Entry `index` judged once more, after the lot (the page's heatmaps).
result<entry_record> judge_again(const lot_job& job, size_t index);

}  // namespace otptool
