/*
 * Hands each judged record to the recording, the printers and the page, and writes a whole lot
 * page from its parts. A command calls begin once, take for each record, then end, and close_run
 * last. Texts that render made earlier come back to take, where they are matched to the printers
 * by position, so the printers must stay the same between the two.
 */
#include "run/lot_sinks.h"

#include <algorithm>

#include "io/say.h"
#include "report/svg_plot.h"

namespace otptool {

void lot_sinks::begin() {
  for (const printed& p : printers)
    p.sink->write(p.printer->begin());
}

std::vector<entry_text> lot_sinks::render(const entry_record& r, size_t index) const {
  std::vector<entry_text> texts;
  for (const printed& p : printers)
    texts.push_back(p.printer->entry(r, index));
  // Put after the printers' texts, so that take knows a drawing by there being one text more than
  // printers.
  if (plot && r.converted)
    texts.push_back({calibration_svg(r), ""});
  return texts;
}

bool lot_sinks::take(size_t index, const entry_record& r, const std::vector<entry_text>* rendered,
                     bool at_once) {
  if (recording != nullptr) {
    recording->add(index, r);
    if (at_once)
      recording->flush();
  }
  for (size_t k = 0; k < printers.size(); ++k) {
    const lot_printer& p = *printers[k].printer;
    // An entry the parent made (a lost worker's) is rendered here.
    const entry_text made = rendered != nullptr ? entry_text{} : p.entry(r, index);
    const entry_text& t = rendered != nullptr ? (*rendered)[k] : made;
    checked_output& sink = *printers[k].sink;
    sink.write(t.body);
    // Asked for here and not in render, since only here do the records pass in the lot's order.
    sink.write(p.lot_part(r));
    sink.write(t.tail);
    if (at_once)
      sink.flush();
  }
  if (page)
    page->add(r, index);
  if (rendered != nullptr && rendered->size() > printers.size())
    svg = rendered->back().body;
  // A page keeps the lot going even when every printer's output has failed. The empty case is
  // tested apart because all_of is true of an empty list.
  return page || printers.empty() ||
         !std::all_of(printers.begin(), printers.end(),
                      [](const printed& p) { return p.sink->failed(); });
}

void lot_sinks::end(const lot_summary& t) {
  for (const printed& p : printers)
    p.sink->write(p.printer->end(t));
}

int close_run(std::initializer_list<checked_output*> outputs, lot_recording* recording,
              bool stopped, int status) {
  // One failure does not end the loop, so that each output is finished and each failure said.
  for (checked_output* sink : outputs) {
    if (sink == nullptr)
      continue;
    if (const result<void> written = sink->finish(); !written) {
      say(written.error());
      status = 2;
    }
  }
  // Comes after the outputs, so that the run is recorded with the 2 a failed output set.
  if (recording != nullptr && !stopped)
    status = recording->finish(status);
  return status;
}

void write_lot_page(const std::function<void(std::string_view)>& out, const lot_page& page,
                    const lot_summary& t, const heatmap_source& heatmaps) {
  out(page.head(t));
  page.rows(out);
  const std::vector<size_t> chosen = page.heatmap_entries();
  // k is a place in chosen, not an entry's index: with chosen {4, 9}, k = 1 draws entry 9.
  heatmaps(chosen,
           [&](size_t k, const std::string& svg) { out(lot_page::heatmap(chosen[k], svg)); });
  out(page.end());
}

result<void> write_lot_page(page_file file, const lot_page& page, const lot_summary& t,
                            const heatmap_source& heatmaps) {
  write_lot_page([&](std::string_view text) { file.write(text); }, page, t, heatmaps);
  return file.commit();
}

heatmap_source heatmaps_as(std::string note) {
  return [note = std::move(note)](const std::vector<size_t>& chosen,
                                  const std::function<void(size_t, const std::string&)>& put) {
    for (size_t k = 0; k < chosen.size(); ++k)
      put(k, note);
  };
}

}  // namespace otptool
