// Where each record of a lot goes, in the lot's order, for every command
// that judges one: the recording first (a line seen is a judgement kept),
// then each printer to its output, then the page; and the one page writer
// that makes the lot's page, a watch's page as it keeps it current and a
// recorded run's page alike.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/checked_output.h"
#include "model/entry_record.h"
#include "model/entry_text.h"
#include "model/lot_summary.h"
#include "output/printer.h"
#include "report/page.h"
#include "run/lot_recording.h"
#include "run/page_file.h"

namespace otptool {

class lot_sinks {
 public:
  struct printed {
    std::unique_ptr<lot_printer> printer;
    checked_output* sink;
  };
  std::vector<printed> printers;
  std::optional<lot_page> page;
  lot_recording* recording = nullptr;
  bool plot = false;  // --plot: the one image's drawing is made after the printers' texts
  std::string svg;    // that drawing

  // What each printer writes first.
  void begin();
  // The entry's text in every printer (and its drawing), made where it is
  // judged.
  std::vector<entry_text> render(const entry_record& r, size_t index) const;
  // One record to every sink; `at_once`: committed and written out now (a
  // watch between dumps). False when no output can be written any more
  // (standard output's reader gone, say), so that the rest is not judged.
  bool take(size_t index, const entry_record& r, const std::vector<entry_text>* rendered,
            bool at_once);
  // What each printer writes last.
  void end(const lot_summary& t);
};

// A run's close, the same for every command: each output finished (a
// failure said, status 2), then, unless the lot stopped (its plug-in no
// longer loads: the run stays unfinished), the run marked finished in the
// database; the status to exit with.
int close_run(std::initializer_list<checked_output*> outputs, lot_recording* recording,
              bool stopped, int status);

// The heatmaps of the entries a page chose (lot_page::heatmap_entries), each
// given to `put` by its place among them with its drawing ("" none).
using heatmap_source =
    std::function<void(const std::vector<size_t>& chosen,
                       const std::function<void(size_t k, const std::string& svg)>& put)>;

// The page whole into `file`, from the lot's summary: its head, its rows,
// the heatmaps `heatmaps` gives, its end; then put in place.
result<void> write_lot_page(page_file file, const lot_page& page, const lot_summary& t,
                            const heatmap_source& heatmaps);
// The same page, in pieces to `out` (serve's answer).
void write_lot_page(const std::function<void(std::string_view)>& out, const lot_page& page,
                    const lot_summary& t, const heatmap_source& heatmaps);

// Heatmaps of no drawing: `note` in place of each (a watch's, a recorded run's page).
heatmap_source heatmaps_as(std::string note);

}  // namespace otptool
