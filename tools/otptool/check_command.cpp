/*
 * Judges a lot of images with one plug-in and passes the results to the chosen outputs: text,
 * JSON, CSV, an HTML page or a plot. Bad options, limits, inputs, plug-in and output paths are
 * refused before the batch starts, while failures after that end up in the exit status. The judge
 * step renders an entry into an encoded message, and the deliver step decodes it, adds warnings
 * that need the rest of the lot and writes it. Both depend on the list of outputs staying in the
 * same order. Closing text, page and plot follow once the batch is done.
 */
#include "tools/otptool/check_command.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>

#include "tools/otpimage/sample.h"
#include "tools/otptool/batch.h"
#include "tools/otptool/checked_output.h"
#include "tools/otptool/entry_message.h"
#include "tools/otptool/html_report.h"
#include "tools/otptool/identical.h"
#include "tools/otptool/image_report.h"
#include "tools/otptool/inputs.h"
#include "tools/otptool/limits.h"
#include "tools/otptool/lot_output.h"
#include "tools/otptool/names.h"
#include "tools/otptool/plugin_session.h"
#include "tools/otptool/svg_plot.h"

namespace otptool {

namespace {

constexpr char kSampleName[] = "(built-in sample)";
// 1 MiB, the size bound handed to read_input for a limits file.
constexpr size_t kMaxLimitsBytes = 1 << 20;

// An output of the lot and where it goes.
struct destination {
  std::unique_ptr<lot_output> format;
  // Refers to its sink or report by reference, so that object must outlive the destination.
  std::function<void(std::string_view)> write;
};

// Gives for example 2026-03-05T07:08:09Z, 20 characters, which fits the buffer with its
// terminator.
std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  gmtime_r(&now, &t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &t);
  return buf;
}

// A file that cannot be read and one that cannot be parsed both leave as check_error with the path
// in front, so callers have one type to catch.
limits load_limits(const std::string& path) {
  std::vector<uint8_t> text;
  const std::string problem = read_input(path, kMaxLimitsBytes, "a limits file", text);
  if (!problem.empty())
    throw check_error{quoted_name(path) + ": " + problem};
  try {
    return read_limits(std::string(text.begin(), text.end()));
  } catch (const limits_error& e) {
    throw check_error{quoted_name(path) + ": " + e.what()};
  }
}

}  // namespace

void say(const std::string& line) {
  std::fprintf(stderr, "otptool: %s\n", line.c_str());
}

int run_check(const check_options& o) {
  // Each comparison adds 0 or 1. --json and --jsonl share one term because they fill the same
  // place, so --csv - with --json gives 2 and is refused.
  if ((o.plot == "-") + (o.csv == "-") + (o.json || o.jsonl) + (o.report == "-") > 1)
    throw check_error{"--plot -, --csv - and --json/--jsonl all want standard output; give a FILE"};
  const limits bounds = o.limits.empty() ? limits{} : load_limits(o.limits);

  const bool sample = o.inputs.empty();
  std::vector<lot_entry> entries;
  if (sample) {
    entries.push_back({kSampleName, ""});
  } else {
    entries =
        gather_entries(o.inputs, o.recursive, [](const std::string& path, const std::string& note) {
          // Notes go to stderr, which keeps standard output fit for parsing.
          say(quoted_name(path) + ": " + note);
        });
  }
  // The plot is kept in a single string below, so a lot of two would overwrite it; an empty lot is
  // refused here too.
  if (!o.plot.empty() && entries.size() != 1)
    throw check_error{"--plot draws one image; " + std::to_string(entries.size()) + " given"};
  plugin_session session(o.plugin);
  if (!session.error().empty()) {
    throw check_error{"cannot load plug-in " + quoted_name(session.path()) + ": " +
                      session.error()};
  }

  const lot_context context{o.tool_version,      session.path(), session.source(),          o.log,
                            entries.size() == 1, sample,         static_cast<int>(getpid())};
  checked_output out = checked_output::standard_output();
  std::optional<checked_output> csv_file;
  std::optional<html_report> report;
  // Stays empty with --plot - and neither report nor CSV; the loops over it then do nothing and
  // the SVG is the sole output.
  std::vector<destination> outputs;
  auto to = [](checked_output& sink) {
    return [&sink](std::string_view text) { sink.write(text); };
  };
  std::optional<checked_output> page_file;  // opened first: a bad path fails before the lot
  if (!o.report.empty()) {
    if (o.report != "-") {
      page_file.emplace(checked_output::file(o.report));
      if (page_file->failed())
        throw check_error{"cannot write " + page_file->finish()};
    }
    // The page is built from the lot's JSON Lines, without the maps.
    report.emplace(report_context{o.tool_version, session.path(), o.limits, bounds, utc_now()});
    lot_context lean = context;
    lean.log = false;
    lean.lean = true;
    // The text goes to the report in memory; the page itself is written after the batch.
    outputs.push_back({jsonl_output(lean), [&](std::string_view text) { report->write(text); }});
  } else if (o.plot != "-" && o.csv != "-") {
    // With --plot - or --csv -, standard output carries that alone.
    outputs.push_back({o.json    ? json_output(context)
                       : o.jsonl ? jsonl_output(context)
                                 : text_output(context),
                       to(out)});
  }
  if (!o.csv.empty()) {
    if (o.csv != "-") {
      csv_file.emplace(checked_output::file(o.csv));
      if (csv_file->failed())
        throw check_error{"cannot write " + csv_file->finish()};
      outputs.push_back({csv_output(context), to(*csv_file)});
    } else {
      outputs.push_back({csv_output(context), to(out)});
    }
  }
  // Opening text has to come before the batch, whose deliver step writes entries to the same
  // sinks.
  for (const destination& d : outputs)
    d.write(d.format->begin());

  lot_totals totals;
  identical_tracker identical;
  bool fatal = false;
  std::string svg;
  batch_steps steps;
  // Writes nothing itself: whatever deliver needs travels in the encoded message, apart from the
  // plot, which is left in svg.
  steps.judge = [&](size_t i) {
    const lot_entry& e = entries[i];
    entry_message m;
    std::vector<uint8_t> bytes;
    // A problem already found while gathering is kept, and the file is then not read.
    std::string problem = e.problem;
    if (sample) {
      const auto& s = otpimage::sample_image();
      bytes.assign(s.begin(), s.end());
    } else if (problem.empty()) {
      problem = read_input(e.path, kMaxImageBytes, "an OTP image", bytes);
    }
    image_report r;
    if (!problem.empty()) {
      r = unreadable_report(e.name(), problem);
      m.err = quoted_name(e.name()) + ": " + problem;
    } else {
      // No result means the plug-in could not be loaded, which is no verdict on this image. The
      // message goes back without pieces, since deliver stops at the fatal mark.
      std::optional<session_result> run = session.run(bytes);
      if (!run) {
        m.err = "cannot load plug-in " + quoted_name(session.path()) + ": " + session.error();
        m.fatal = true;
        return m.encode();
      }
      r = make_report(e.name(), bytes, std::move(*run));
      const std::vector<std::string> beyond = limit_warnings(bounds, r.metrics);
      r.warnings.insert(r.warnings.end(), beyond.begin(), beyond.end());
      if (!o.plot.empty())
        svg = calibration_svg(r);
    }
    m.status = r.status;
    m.warnings = r.warnings;
    m.digests = r.digests;
    // Piece k belongs to outputs[k]; deliver pairs them by position.
    for (const destination& d : outputs)
      m.pieces.push_back(d.format->entry(r, i));
    return m.encode();
  };
  // Builds a message for an entry whose judging gave none, so that it still appears in the outputs
  // and the totals.
  steps.lost = [&](size_t i, const std::string& why) {
    const std::string problem = "not judged: " + why;
    const image_report r = unreadable_report(entries[i].name(), problem);
    entry_message m;
    m.status = r.status;
    for (const destination& d : outputs)
      m.pieces.push_back(d.format->entry(r, i));
    m.err = quoted_name(entries[i].name()) + ": " + problem;
    return m.encode();
  };
  steps.deliver = [&](size_t i, const std::string& bytes) {
    entry_message m = entry_message::decode(bytes);
    if (m.fatal) {
      say(m.err);
      fatal = true;
      return false;
    }
    // Identical calibrations show up only across entries, so they are looked for here, where the
    // digests come together, and not in judge.
    const std::vector<std::string> shared = identical.add(
        i, m.digests, [&](size_t first) { return quoted_name(entries[first].name()); });
    m.warnings.insert(m.warnings.end(), shared.begin(), shared.end());
    // The warnings are rendered between head and tail at this late point because the shared ones
    // were not known when judge made the pieces.
    for (size_t k = 0; k < outputs.size() && k < m.pieces.size(); ++k) {
      const destination& d = outputs[k];
      d.write(m.pieces[k].head);
      d.write(d.format->warnings(m.warnings));
      d.write(m.pieces[k].tail);
    }
    if (!m.err.empty())
      say(m.err);
    // Counts the merged list, so a warning about identical modules also matters to
    // --fail-on-warning.
    totals.count(m.status, !m.warnings.empty());
    return true;
  };
  // A forked process inherits a copy of unflushed buffers and could write the same text a second
  // time.
  steps.before_fork = [&] {
    out.flush();
    if (csv_file)
      csv_file->flush();
  };
  run_batch(entries.size(), o.jobs, steps);

  // Status 2 outranks 1: nine ok and one failing give 1, nine ok and one unreadable give 2. Ten ok
  // with one warned give 0, or 1 under --fail-on-warning.
  int status = 0;
  if (fatal || totals.unreadable > 0)
    status = 2;
  else if (totals.ok != totals.entries || (o.fail_on_warning && totals.warned > 0))
    status = 1;
  // After a fatal plug-in error the closing text, page and plot are left out, but the sinks are
  // still finished below.
  if (!fatal) {
    // Must run before end(), which takes the groups from totals.
    for (const identical_group& g : identical.groups()) {
      named_group named{g.calibration, {}};
      for (size_t i : g.entries)
        named.files.push_back(entries[i].name());
      totals.identical.push_back(std::move(named));
    }
    for (const destination& d : outputs)
      d.write(d.format->end(totals));
    if (report) {
      // Heatmaps of the first failing or warned modules: judged again, one
      // by one, after the lot.
      auto heatmap = [&](size_t i, const std::string& id) {
        // An image that cannot be read again yields an empty string in place of a heatmap, and the
        // page goes on.
        std::vector<uint8_t> bytes;
        if (sample) {
          bytes.assign(otpimage::sample_image().begin(), otpimage::sample_image().end());
        } else if (!read_input(entries[i].path, kMaxImageBytes, "an OTP image", bytes).empty()) {
          return std::string();
        }
        std::optional<session_result> run = session.run(bytes);
        return run ? calibration_svg(make_report(entries[i].name(), bytes, std::move(*run)), id,
                                     plot_cells::picture)
                   : std::string();
      };
      checked_output& page = page_file ? *page_file : out;
      page.write(report->page_head());
      report->page_rest([&](std::string_view text) { page.write(text); }, heatmap);
      // A page on standard output has its errors collected by the last loop, where that sink is
      // finished.
      const std::string error = page_file ? page_file->finish() : "";
      if (!error.empty()) {
        say("cannot write " + error);
        status = 2;
      } else if (o.report != "-") {
        out.write("report: " + quoted_name(o.report) + " (" + std::to_string(totals.entries) +
                  " entries, " + std::to_string(totals.ok) + " ok, " + std::to_string(totals.fail) +
                  " fail, " + std::to_string(totals.rejected) + " rejected, " +
                  std::to_string(totals.unreadable) + " unreadable)\n");
      }
    }
    // svg is empty if no plot was asked for or the image was unreadable; no plot file is then
    // created.
    if (!svg.empty() && o.plot == "-") {
      out.write(svg);
    } else if (!svg.empty()) {
      checked_output plot = checked_output::file(o.plot);
      plot.write(svg);
      const std::string error = plot.finish();
      if (!error.empty()) {
        say("cannot write " + error);
        // The notice would spoil JSON or CSV on standard output, so it is dropped there.
        status = 2;
      } else if (!o.json && !o.jsonl && o.csv != "-") {
        out.write("plot: " + quoted_name(o.plot) + "\n");
      }
    }
  }
  // Write errors surface in finish(), so this has to precede the return: a lot that passed still
  // exits with 2 if its output was not fully written.
  for (checked_output* sink : {csv_file ? &*csv_file : nullptr, &out}) {
    const std::string error = sink != nullptr ? sink->finish() : "";
    if (!error.empty()) {
      say("cannot write " + error);
      status = 2;
    }
  }
  return status;
}

}  // namespace otptool
