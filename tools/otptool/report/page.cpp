#include "report/page.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "io/names.h"
#include "io/number_text.h"
#include "io/printf_string.h"
#include "model/diagnosis.h"
#include "model/lot_comparison.h"
#include "otp/afdata.h"
#include "otp/otp_map.h"
#include "otp/wbdata.h"
#include "plugin/otp_error.h"
#include "report/page_sections.h"
#include "report/plots.h"
#include "report/report_assets.h"
#include "report/template_fill.h"

namespace otptool {

namespace {

// A metric's value as the text output and the warnings write it (1, not
// 1.0), null where the module has none.
nlohmann::json metric_value(const std::optional<double>& v) {
  return v ? nlohmann::json(number_text(*v)) : nlohmann::json(nullptr);
}

// A path as one word of a POSIX shell: in single quotes, a quote written
// '\''; a name that is not UTF-8 as bash's $'...' with its bytes escaped.
std::string shell_word(const std::string& path) {
  std::string out;
  if (!is_utf8(path)) {
    out = "$'";
    for (unsigned char c : path)
      out += c < 0x20 || c >= 0x7f || c == '\'' || c == '\\' ? printf_string("\\x%02x", c)
                                                             : std::string(1, static_cast<char>(c));
    return out + "'";
  }
  out = "'";
  for (char c : path)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A module's details, opened in a row below its own: every section's state
// and reason, the values the image holds, every metric and every warning.
// Kept as data (the script lays them out when the row is opened): the
// sections' states by index, then the values and metrics in the order
// detail_keys() names them, each as the text output writes it (null where
// the section holds none), then the warnings and the file as a shell word.
nlohmann::json details_of(const entry_record& r) {
  nlohmann::json states = nlohmann::json::array(), reasons = nlohmann::json::array();
  if (r.status == verdict::unreadable) {
    reasons.push_back(utf8_text(r.error));
  } else {
    for (size_t s = 0; s < kSectionCount; ++s) {
      states.push_back(static_cast<int>(r.sections[s]));
      reasons.push_back(r.reasons[s].text);
    }
  }
  nlohmann::json values = nlohmann::json::array();
  auto value = [&](bool present, const std::string& text) {
    values.push_back(present ? nlohmann::json(text) : nlohmann::json(nullptr));
  };
  value(r.status != verdict::unreadable, std::to_string(r.bytes));
  value(r.module.has_value(), r.module ? printf_string("0x%x", r.module->id) : "");
  value(r.module.has_value(), r.module ? date_text(*r.module) : "");
  for (size_t k = 0; k < awb_values::count; ++k) {
    value(
        r.awb.has_value(),
        r.awb ? number_text(r.awb->ratios[k]) + printf_string(" (code %u)", r.awb->codes[k]) : "");
  }
  value(r.af.has_value(), r.af ? printf_string("macro %d, infinity %d, start %d", r.af->macro,
                                               r.af->infinity, r.af->start)
                               : "");
  for (const metric& m : kMetrics) {
    for (size_t p = 0; p < planes_of(m); ++p) {
      value(r.metrics.measured[m.section],
            metric_text(m, r.metrics.get(m.id, p), r.metrics.gap(m.id, p)));
    }
  }
  nlohmann::json warnings = nlohmann::json::array();
  for (const std::string& w : r.warning_lines(false))
    warnings.push_back(utf8_text(w));
  return nlohmann::json::array({states, reasons, values, warnings, shell_word(r.file)});
}

// The names of what details_of() holds, once for the page.
std::string detail_keys(const std::string& good, bool single) {
  nlohmann::json sections = nlohmann::json::array(), states = nlohmann::json::array(),
                 values = {"bytes", "module_id", "date"};
  for (size_t s = 0; s < kSectionCount; ++s)
    sections.push_back(section_name(s));
  for (size_t k = 0; k < kSectionStates; ++k)
    states.push_back(to_string(static_cast<section_state>(k)));
  for (size_t k = 0; k < awb_values::count; ++k)
    values.push_back(std::string("awb.") + kAwbNames[k]);
  values.push_back("af.otp");
  for (const metric& m : kMetrics) {
    for (size_t p = 0; p < planes_of(m); ++p)
      values.push_back(metric_label(m, p));
  }
  return nlohmann::json{
      {"sections", sections},
      {"states", states},
      {"values", values},
      {"good", good.empty() ? nlohmann::json(nullptr) : nlohmann::json(shell_word(good))},
      {"single", single}}
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// JSON as the text of a <script> element: no "<" may end it early.
std::string script_text(const std::string& json) {
  std::string text;
  for (char c : json)
    text += c == '<' ? std::string("\\u003c") : std::string(1, c);
  return text;
}

// The order the table opens in and the heatmaps are spent in.
size_t severity(const entry_record& r) {
  switch (r.status) {
    case verdict::fail:
      return 0;
    case verdict::rejected:
      return 1;
    case verdict::unreadable:
      return 2;
    case verdict::ok:
      return 3;  // warned
  }
  return 3;
}

}  // namespace

lot_page::lot_page(page_context c) : c_(std::move(c)) {
  for (std::FILE*& f : rows_)
    f = std::tmpfile();
}

lot_page::~lot_page() {
  for (std::FILE* f : rows_) {
    if (f != nullptr)
      std::fclose(f);
  }
}

void lot_page::add(const entry_record& r, size_t index) {
  const bool warned = r.warned();
  // The first module that passed without a word, for the others' diff.
  if (r.status == verdict::ok && !warned && first_ok_.empty())
    first_ok_ = r.file;
  if (r.status == verdict::ok && !warned && !c_.single) {
    ++ok_left_out_;
    return;
  }
  // The row as data, the script lays it out when it is shown: [verdict,
  // warned, the reasons' keys ("a|b"), the date, the file as the text names
  // it, the errors' names, why, the table's metrics, the warnings, the
  // entry's index, the details].
  nlohmann::json errors = nlohmann::json::array();
  if (r.judged()) {
    for (const std::string& n : error_names(r.mask))
      errors.push_back(n);
  }
  const module_why why = why_of(r);
  std::string keys;
  for (const std::string& key : why.keys)
    keys += (keys.empty() ? "" : "|") + key;
  std::string warning_text;
  for (const std::string& w : r.warning_lines(false))
    warning_text += (warning_text.empty() ? "" : "; ") + w;
  nlohmann::json metrics = nlohmann::json::array();
  for (const metric& each : kMetrics) {
    if (each.column != nullptr)
      metrics.push_back(metric_value(r.metrics.get(each.id)));
  }
  const nlohmann::json row = nlohmann::json::array(
      {to_string(r.status), warned ? 1 : 0, keys, r.module ? date_text(*r.module) : std::string(),
       utf8_text(quoted_name(r.file)), errors, why.text, metrics, warning_text, index,
       details_of(r)});
  // Every module's details open below its row, with its heatmaps where
  // there is something to draw; which of those the page holds is settled
  // once the lot is judged, most severe first.
  const size_t rank = severity(r);
  if (r.valid(kLsc) || r.valid(kPdaf)) {
    ++drawable_;
    if (candidates_[rank].size() < kReportHeatmaps)
      candidates_[rank].push_back(index);
  }
  // One row a line, each after a comma (the first one's dropped when the
  // rows are written out).
  const std::string line =
      "," + script_text(row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) + "\n";
  if (rows_[rank] != nullptr)
    std::fwrite(line.data(), 1, line.size(), rows_[rank]);
  ++rows_written_;
}

std::string lot_page::head(const lot_summary& t) const {
  std::string limits_text = c_.limits_file.empty()
                                ? std::string("none (no metric is warned about)")
                                : "<code>" + xml_text(c_.limits_file) + "</code>";
  for (const auto& [key, b] : c_.bounds)
    limits_text += " · " + xml_text(key) + " " + xml_text(limit_wording(c_.bounds, key));
  std::string inputs;
  for (size_t i = 0; i < c_.inputs.size(); ++i)
    inputs +=
        std::string(i ? ", " : "") + "<code>" + xml_text(quoted_name(c_.inputs[i])) + "</code>";
  if (c_.inputs.empty())
    inputs = "the built-in sample";
  // What the page is of: as the caller says, else the inputs named.
  std::string of = c_.of;
  if (of.empty() && c_.inputs.empty())
    of = "the built-in sample";
  if (of.empty()) {
    of = c_.inputs.front();
    if (c_.inputs.size() == 2)
      of += " and " + c_.inputs[1];
    else if (c_.inputs.size() > 2)
      of += printf_string(" and %zu more", c_.inputs.size() - 1);
  }
  std::string h = filled(
      asset_text(kPageHead),
      {{"title", xml_text(utf8_text(of)) + printf_string(": %zu entries, %.1f %% ok", t.entries,
                                                         t.yield_pct().value_or(0))},
       {"of", xml_text(utf8_text(of))},
       {"style", asset_text(kReportStyle)},
       {"made_at", xml_text(c_.made_at)},
       {"tool", xml_text(c_.tool_version)},
       {"plugin", xml_text(c_.plugin)},
       {"machine", xml_text(c_.plugin_machine)},
       {"limits", limits_text},
       {"inputs", c_.of.empty() ? inputs : xml_text(c_.of)},
       {"exit_note",
        c_.fail_on_warning
            ? ". With --fail-on-warning: a warned module counts as a failure in the exit status."
            : "."}});
  if (live_) {
    // "station W · live · rewritten 14:03:27 UTC · 1,204 dumps"
    const std::string clock = live_->rewritten_at.size() >= 19
                                  ? live_->rewritten_at.substr(11, 8) + " UTC"
                                  : live_->rewritten_at;
    h += "<p id=\"live\" class=\"live " + std::string(live_->ended ? "ended" : "running") +
         "\" role=\"status\" data-state=\"" + (live_->ended ? "ended" : "live") +
         "\" data-rewritten=\"" + xml_text(live_->rewritten_at) + "\" data-period=\"" +
         std::to_string(live_->period_seconds) + "\">" + xml_text(live_->of) + " · " +
         (live_->ended ? "ended at " + xml_text(clock) : "live · rewritten " + xml_text(clock)) +
         " · " + grouped(t.entries) + (t.entries == 1 ? " dump" : " dumps") +
         "<span class=\"stale-note\"></span></p>\n";
  }
  const lot_distributions& d = *t.distributions;
  std::string sections = verdict_section(t, c_.yield_target);
  if (baseline_)
    sections += baseline_section(compare_lots(t, *baseline_), baseline_name_, baseline_tested_,
                                 baseline_->entries);
  sections += lot_section(t) + failures_section(d) + dates_section(d) +
              white_balance_section(d, c_.bounds) + distributions_section(d, c_.bounds) +
              capability_section(t, c_.bounds) + identical_section(t) + table_section();
  // An index of the sections the page has, in their order.
  static const std::pair<const char*, const char*> kIndex[] = {
      {"verdict-strip", "Verdict"},
      {"baseline", "Against the baseline"},
      {"lot", "The lot"},
      {"failures", "Failures"},
      {"dates", "By production date"},
      {"awb", "White balance"},
      {"distributions", "Distributions"},
      {"capability", "Process capability"},
      {"identical", "Identical calibration"},
      {"table", "Modules to look at"}};
  std::string index;
  for (const auto& [id, name] : kIndex) {
    if (sections.find("<section id=\"" + std::string(id) + "\"") == std::string::npos)
      continue;
    index +=
        std::string(index.empty() ? "" : "</li><li>") + "<a href=\"#" + id + "\">" + name + "</a>";
  }
  if (!c_.back_to.empty())
    h += "<p class=\"back screen-only\"><a href=\"" + xml_text(c_.back_to) +
         "\">Back to the trend that links to this page</a></p>\n";
  h += "<nav class=\"index screen-only\" aria-label=\"The page's sections\"><ul><li>" + index +
       "</li></ul></nav>\n" + sections;
  return h;
}

// The modules that need a look.
std::string lot_page::table_section() const {
  const size_t held = heatmap_entries().size();
  const std::string heatmap_note =
      drawable_ > held ? printf_string(
                             "<p class=\"note\" id=\"heatmap-note\">Heatmaps are included for the "
                             "first %zu of these modules; %zu more have none here (<code>otptool "
                             "check FILE --plot FILE.svg</code> draws any).</p>",
                             held, drawable_ - held)
                       : "";
  std::string columns;
  for (const metric& m : kMetrics) {
    if (m.column != nullptr)
      columns += std::string("<th>") + m.column + "</th>";
  }
  const std::string rows = std::to_string(rows_written_);
  return filled(asset_text(kTableSection), {{"rows", rows},
                                            {"left_out", std::to_string(ok_left_out_)},
                                            {"heatmap_note", heatmap_note},
                                            {"metric_columns", columns}});
}

std::vector<size_t> lot_page::heatmap_entries() const {
  std::vector<size_t> chosen;
  for (const std::vector<size_t>& rank : candidates_) {
    for (size_t i : rank) {
      if (chosen.size() < kReportHeatmaps)
        chosen.push_back(i);
    }
  }
  return chosen;
}

void lot_page::rows(const std::function<void(std::string_view)>& out) const {
  // The rows, failing first, then rejected, unreadable and warned: a JSON
  // array, one row a line.
  out("[");
  bool first = true;
  for (std::FILE* f : rows_) {
    if (f == nullptr)
      continue;
    std::rewind(f);
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
      std::string_view chunk(buf, n);
      if (first)
        chunk.remove_prefix(1);  // the first row's comma
      first = false;
      out(chunk);
    }
    std::fseek(f, 0, SEEK_END);  // rows added later go after these (a page written again)
  }
  out("]</script></section>\n");
}

// The heatmaps wait as text until their row is opened: the page stays light
// however many it holds.
std::string lot_page::heatmap(size_t i, const std::string& svg) {
  return "<script type=\"text/plain\" id=\"hm-" + std::to_string(i) + "\">" +
         (svg.empty() ? "<p>The image could not be read again.</p>" : svg) + "</script>\n";
}

// The table's rows wait as data and are laid out 200 at a time by the
// script: sorting and filtering work on all of them, and a lot of any size
// stays quick to open and to sort.
std::string lot_page::end() const {
  return filled(asset_text(kPageEnd),
                {{"detail_keys", script_text(detail_keys(first_ok_, c_.single))},
                 {"script", asset_text(kReportScript)}});
}

}  // namespace otptool
