/*
 * Turns the options into a run_plan, refusing contradictory ones and any output that would
 * overwrite an input or another output. plan_run first splits off the page of recorded runs, then
 * gathers every output, and only then compares them with each other and with the files read, so a
 * new output must be added before those checks. The rest loads the limits and turns a lot's totals
 * into an exit status and a line of counts.
 */
#include "run/run_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/plugin_session.h"
#include "io/input_file.h"
#include "io/names.h"
#include "parse/limits_file.h"
#include "run/tool_error.h"

namespace otptool {

namespace {

// 1 << 20 is 1,048,576 bytes, the bound given to read_input for a limits file.
constexpr size_t kMaxLimitsBytes = 1 << 20;

bool same_output(const output_file& a, const output_file& b) {
  // Standard output is not compared here; plan_run counts the options that ask for it.
  if (a.path == "-" || b.path == "-")
    return false;
  struct stat sa, sb;
  // Device and inode tell one file under two names, hard links included. A file not made yet has
  // neither, so the resolved paths are compared instead.
  if (stat(a.path.c_str(), &sa) == 0 && stat(b.path.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return resolved_path(a.path) == resolved_path(b.path);
}

// No two outputs onto one file.
void refuse_shared_outputs(const std::vector<output_file>& outputs) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    for (size_t k = i + 1; k < outputs.size(); ++k) {
      const output_file &a = outputs[i], &b = outputs[k];
      if (same_output(a, b))
        throw tool_error{quoted_name(b.path) + " is the output of " + a.option + " and of " +
                         b.option + "; give each its own file"};
    }
  }
}

// A page of recorded runs: the database is read, never written.
void plan_from_database(const lot_options& o, run_plan& plan) {
  if (!o.baseline.empty())
    throw tool_error{"--baseline DIR is judged beside a lot: give the lot's PATH"};
  if (o.resume)
    throw tool_error{"--resume takes over a run by judging the rest of its lot: give its PATH"};
  if (o.run && (o.station || o.lot || o.since || o.until))
    throw tool_error{
        "--run names one run; --station, --lot, --since and --until choose runs: give one or "
        "the other"};
  plan.db = value_or_raise(parse_db_url(o.db));
  if (o.report != "-")
    plan.outputs.push_back({"-o", o.report});
  // The database is an input here, so its files are checked against the page's path and not added
  // to the outputs.
  for (const output_file& f : database_outputs(*plan.db))
    refuse_output_over(f.path, plan.outputs);
}

}  // namespace

void refuse_output_over(const std::string& input, const std::vector<output_file>& outputs) {
  // An empty name stands for an option not given, so there is nothing to compare.
  if (input.empty())
    return;
  for (const output_file& o : outputs) {
    // The resolved paths also catch a file that does not exist yet; "-" is no path, so it is left
    // to same_file alone.
    if (same_file(input, o.path) ||
        (input != "-" && o.path != "-" && resolved_path(input) == resolved_path(o.path)))
      throw tool_error{overwrite_refusal(input == "-" ? kStandardInputName : input, o).message};
  }
}

std::vector<output_file> database_outputs(const db_url& url) {
  std::vector<output_file> outputs;
  for (std::string& file : database_files(url))
    outputs.push_back({"--db", std::move(file)});
  return outputs;
}

run_plan plan_run(lot_options& o) {
  run_plan plan;
  if (o.db.empty() && (o.station || o.lot))
    throw tool_error{"--station and --lot name the run recorded with --db; give --db URL"};
  if (o.db.empty() && o.resume)
    throw tool_error{"--resume takes over a run recorded with --db; give --db URL"};
  // Settled before the checks below, since --run, --since and --until are accepted only on this
  // way. It returns early, with o.plugin left as given.
  plan.from_database = o.command == lot_command::report && !o.db.empty() && o.inputs.empty();
  if (plan.from_database) {
    plan_from_database(o, plan);
    return plan;
  }
  if (o.run || o.since || o.until)
    throw tool_error{"--run, --since and --until choose recorded runs: give --db URL and no PATH"};
  if (!o.trend_page.empty())
    throw tool_error{
        "--trend-page links a recorded run's page to its trend: give --db URL and no "
        "PATH"};
  if (o.command == lot_command::watch) {
    if (o.inputs.size() != 1)
      throw tool_error{"watch takes one DIR, " + std::to_string(o.inputs.size()) + " given"};
    if (o.report == "-")
      throw tool_error{"--report -: the watch rewrites its page in place; give a FILE"};
  }
  // Each test adds 0 or 1: --csv - with --jsonl makes 2 and is refused, while --json and --jsonl
  // together count once.
  if ((o.plot == "-") + (o.csv == "-") + (o.json || o.jsonl) + (o.report == "-") > 1)
    throw tool_error{"--plot -, --csv - and --json/--jsonl all want standard output; give a FILE"};
  // plugin_given tells an option left out, which takes the default, from one given empty, which is
  // refused.
  if (!o.plugin_given)
    o.plugin = default_plugin_path();
  else if (o.plugin.empty())
    throw tool_error{"--plugin \"\": an empty path names no plug-in"};

  for (const auto& [option, path] : {std::pair{"--csv", o.csv}, std::pair{"--plot", o.plot},
                                     std::pair{page_option(o), o.report}}) {
    if (!path.empty())
      plan.outputs.push_back({option, path});
  }
  if (!o.db.empty()) {
    plan.db = value_or_raise(parse_db_url(o.db));
    for (output_file& f : database_outputs(*plan.db))
      plan.outputs.push_back(std::move(f));
  } else if (!o.journal.empty()) {
    throw tool_error{"--journal keeps the judgements meant for --db; give --db URL"};
  }
  // journal_path may read the first input here, as a watch was held to exactly one above. The
  // journal joins the outputs so that it is checked against the files read and, through
  // plan.outputs, skipped by the watched folder.
  if (o.command == lot_command::watch && plan.db)
    plan.outputs.push_back({"--journal", journal_path(o)});
  refuse_shared_outputs(plan.outputs);
  refuse_output_over(o.limits, plan.outputs);
  refuse_output_over(o.plugin, plan.outputs);
  // "-" among the inputs makes standard input a file read, so its source must not be an output
  // either.
  if (std::find(o.inputs.begin(), o.inputs.end(), "-") != o.inputs.end()) {
    refuse_output_over("-", plan.outputs);
    if (o.limits == "-")
      throw tool_error{
          "- (standard input) is given as an image and as --limits; it can be read once"};
  }
  if (!o.baseline.empty()) {
    struct stat st;
    if (stat(o.baseline.c_str(), &st) != 0)
      throw tool_error{"--baseline " + quoted_name(o.baseline) + ": " + std::strerror(errno)};
    // Only a directory or a regular file passes; stat follows links, so a link is judged by what
    // it names.
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
      throw tool_error{"--baseline " + quoted_name(o.baseline) + ": " + kind_of(st.st_mode) +
                       ", not a lot's directory nor a lot file"};
    refuse_output_over(o.baseline, plan.outputs);
  }
  return plan;
}

std::string journal_path(const lot_options& o) {
  if (!o.journal.empty())
    return o.journal;
  std::string dir = o.inputs.front();
  // Trailing slashes go first, or "/srv/dumps/" would put the journal inside the watched folder
  // instead of at /srv/dumps.otptool-journal. The size test leaves "/" whole.
  while (dir.size() > 1 && dir.back() == '/')
    dir.pop_back();
  return dir + ".otptool-journal";
}

station_limits load_station_limits(const std::string& path, std::optional<std::string>& text) {
  if (path.empty())
    return {};
  const std::vector<uint8_t> bytes =
      value_or_raise(read_input(path, kMaxLimitsBytes, "a limits file"), quoted_name(path) + ": ");
  // Filled before parsing, so the caller has the text exactly as read; without a path it is left
  // untouched.
  text.emplace(bytes.begin(), bytes.end());
  return value_or_raise(read_station_limits(*text), quoted_name(path) + ": ");
}

limits load_limits(const std::string& path, std::optional<std::string>& text,
                   const std::optional<std::string>& station) {
  return load_station_limits(path, text).of(station);
}

int exit_status(const lot_options& o, const lot_outcome& outcome) {
  const lot_summary& t = outcome.totals;
  // Tested first, so that 2 outranks 1: 81 entries with 21 ok give 1, but 2 if one of them was
  // unreadable.
  if (!outcome.fatal.empty() || t.unreadable > 0)
    return 2;
  if (t.ok != t.entries || (o.fail_on_warning && t.warned > 0))
    return 1;
  return 0;
}

std::string counts_text(const lot_summary& t) {
  return std::to_string(t.entries) + " entries, " + std::to_string(t.ok) + " ok, " +
         std::to_string(t.fail) + " fail, " + std::to_string(t.rejected) + " rejected, " +
         std::to_string(t.unreadable) + " unreadable, " + std::to_string(t.warned) + " warned";
}

}  // namespace otptool
