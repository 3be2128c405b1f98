// The text output: one image in full, or one line per entry and a total.
// Names are quoted wherever they could forge or break a line.
#include <algorithm>
#include <cstdio>
#include <optional>

#include "io/names.h"
#include "io/number_text.h"
#include "io/printf_string.h"
#include "output/printer.h"
#include "plugin/otp_error.h"

namespace otptool {

namespace {

// Renders a lot as plain text behind the lot_printer interface. Each entry comes as a body and a
// tail, and whole_entry puts the text of lot_part between them, so where a line break sits decides
// where warnings land. An entry told alone gets the many-line summary_text as its body and the log
// as its tail. In a lot the body is summary_line without its line break, which opens the tail
// instead. The printer's one field is its copy of the context; totals come ready-made to end().
constexpr size_t kPoints = otp_map::mesh_points;

// Needs n of at least 1: both iterators are dereferenced, and for an empty range they would point
// at its end.
template <typename T>
std::pair<T, T> extremes(const T* v, size_t n) {
  const auto [lo, hi] = std::minmax_element(v, v + n);
  return {*lo, *hi};
}

// logcat's brief format, each line with its own priority and tag.
std::string logcat(const entry_record& r, int pid) {
  // The prefix is kept across lines and rebuilt when the origin changes. Tag "cam" with pid 42 and
  // letter D gives "D/cam     (   42): ", the tag padded to 8 and the pid to 5.
  std::string out, prefix;
  // Empty until the first line, so that line builds the prefix even if its origin equals a default
  // log_origin.
  std::optional<log_origin> last;
  for (size_t i = 0; i < r.log.size(); ++i) {
    // The origins may be fewer than the log lines; a line without one gets the default origin.
    const log_origin o = i < r.log_origins.size() ? r.log_origins[i] : log_origin{};
    if (!last || !(o == *last))  // most lines share one
      prefix = printf_string("%c/%-8s(%5d): ", priority_letter(o.priority), o.tag.c_str(), pid);
    last = o;
    const std::string& l = r.log[i];
    // One trailing line break is dropped because one is added below: "abc" and "abc\n" print
    // alike, while "abc\n\n" keeps a blank line after it.
    const size_t n = !l.empty() && l.back() == '\n' ? l.size() - 1 : l.size();
    out.append(prefix).append(l, 0, n).push_back('\n');
  }
  // The build's own output, after its log: each line marked as such.
  for (size_t start = 0; start < r.output.size();) {
    size_t end = r.output.find('\n', start);
    // A last piece without a line break still prints. For "a\nb" the pieces start at 0 and 2, then
    // start becomes 4 and the loop ends; a closing line break adds no empty piece.
    if (end == std::string::npos)
      end = r.output.size();
    out.append("build output: ").append(quoted_name(r.output.substr(start, end - start))) += '\n';
    start = end + 1;
  }
  return out;
}

// As wide as what summary_text prints before the values, 2 + 12 + 1 + 10 = 25 columns; change the
// two together.
constexpr char kMetricIndent[] = "                         ";  // under the section's values

// The metrics of a valid section, on a line of their own, as the table's
// phrases: "fall-off R 80 %, Gr 81 %, ...; corner spread ..."; "" if none.
std::string metrics_line(const entry_record& r, size_t section) {
  if (!r.metrics.measured[section])
    return "";
  std::string out;
  for (const metric& m : kMetrics) {
    // A null phrase leaves the metric out of the text. An empty one does not: that metric
    // continues the phrase before it.
    if (m.section != section || m.phrase == nullptr)
      continue;
    for (size_t p = 0; p < planes_of(m); ++p) {
      // Just the first plane of a metric with a non-empty phrase opens a new phrase, set off by ";
      // " unless it is the line's first. Later planes follow a comma, and the first plane of an
      // empty-phrase metric follows its joiner.
      const bool opens = p == 0 && *m.phrase != '\0';
      if (opens)
        out += std::string(out.empty() ? "" : "; ") + m.phrase + " ";
      else
        out += p > 0 ? ", " : m.joiner;
      const char* label = m.per_plane ? kPlaneLabels[p] : m.label;
      if (*label != '\0')
        out += std::string(label) + " ";
      out += metric_text(m, r.metrics.get(m.id, p), r.metrics.gap(m.id, p));
    }
  }
  return out.empty() ? "" : kMetricIndent + out + "\n";
}

// Told alone, each warning is a line of its own in the section columns. In a lot each is appended
// to the entry's line with no break, since the tail brings it.
std::string warnings_text(const std::vector<std::string>& w, bool single) {
  std::string out;
  for (const std::string& line : w)
    out += single ? printf_string("  %-12s ", "warning") + line + "\n" : "; warning: " + line;
  return out;
}

// "capability af.distance [150, 900]: 3 modules, mean 400, sd 100, Cp 1.25
// (95 % 0.4 to 2.0), Cpk 0.8333 (95 % ...); 0 below, 0 above"
std::string capability_line(const capability_row& c) {
  auto figure = [](const std::optional<double>& v) { return v ? number_text(*v) : "n/a"; };
  std::string line = "capability " + c.label();
  // Without a lower limit the row is one-sided: the limit reads "at most", and Cp and the count
  // below are left out further down.
  line += c.lower ? " [" + number_text(*c.lower) + ", " + number_text(c.upper) + "]"
                  : " (at most " + number_text(c.upper) + ")";
  line += printf_string(": %zu %s", c.modules, c.modules == 1 ? "module" : "modules");
  if (c.not_computed > 0)
    line += printf_string(" (%zu not computable)", c.not_computed);
  line += ", mean " + figure(c.mean) + ", sd " + figure(c.sd);
  if (c.lower)
    line += ", Cp " + figure(c.cp) + interval_text(c.cp_low, c.cp_high);
  line += ", Cpk " + figure(c.cpk) + interval_text(c.cpk_low, c.cpk_high) + "; ";
  if (c.lower)
    line += printf_string("%zu below, ", c.below);
  return line + printf_string("%zu above\n", c.above);
}

// One line, for lots.
std::string summary_line(const entry_record& r) {
  // Returned without a line break, so that lot_part can still extend the line. Valid sections go
  // unmentioned; the others are named with their state and, where there is one, the reason.
  std::string line = quoted_name(r.file) + ": " + to_string(r.status);
  if (r.status == verdict::fail)
    line += printf_string(" 0x%02x", r.mask);
  line += ", " + bytes_text(r.bytes);
  for (size_t i = 0; i < kSectionCount; ++i) {
    if (r.sections[i] != section_state::valid) {
      line += std::string(", ") + section_name(i) + " " + to_string(r.sections[i]);
      if (!r.reasons[i].text.empty())
        line += " (" + r.reasons[i].text + ")";
    }
  }
  for (const judgement_finding& f : judgement_findings(r.mask))
    line += std::string(", ") + f.text;
  return line;
}

// The values of a valid section.
std::string values_text(const entry_record& r, size_t section) {
  // Read before the switch, so the converted record must be present whichever section is asked
  // for. summary_text calls this for valid sections alone.
  const converted_record& rec = *r.converted;
  switch (section) {
    case kModuleInfo:
      return printf_string("id 0x%x, date ", r.module->id) + date_text(*r.module);
    case kAwb: {
      // The ratios as the JSON and CSV write them.
      const auto& v = r.awb->ratios;
      // The verdict on tolerance is taken from the mask, not worked out again from the ratios
      // shown.
      return "r/g " + number_text(v[0]) + " b/g " + number_text(v[1]) + " gr/gb " +
             number_text(v[2]) + "; golden " + number_text(v[3]) + " " + number_text(v[4]) + " " +
             number_text(v[5]) +
             ((r.mask & OTP_ERR_AWB_LIMIT) ? "; OUT OF TOLERANCE" : "; within tolerance");
    }
    case kLsc: {
      const lsc_mesh_table& t = rec.lsc;
      // Must stay in the order of kPlaneLabels, which the same index p reads.
      const float* planes[] = {t.r_gain, t.gr_gain, t.gb_gain, t.b_gain};
      std::string out;
      for (size_t p = 0; p < 4; ++p) {
        const auto [lo, hi] = extremes(planes[p], kPoints);
        out += printf_string("%s%s %g..%g centre %g", p ? "; " : "", kPlaneLabels[p], lo, hi,
                             planes[p][otp_map::mesh_centre]);
      }
      return out;
    }
    case kAf:
      // The numbers left of the arrow come from the entry's af data, those on the right from the
      // converted record, so a difference made by the conversion shows.
      return printf_string(
          "otp macro %d infinity %d start %d -> record macro %d infinity %d start %d%s",
          r.af->macro, r.af->infinity, r.af->start, rec.macro_dac, rec.infinity_dac, rec.start_dac,
          (r.mask & OTP_ERR_AF_RANGE) ? "; OUT OF RANGE" : "");
    case kPdaf: {
      const pdaf_gain_block& p = rec.pdaf;
      const auto [llo, lhi] = extremes(p.Left_GainMap, kPoints);
      const auto [rlo, rhi] = extremes(p.Right_GainMap, kPoints);
      // The pdccc values have a count of their own, not the mesh's kPoints.
      const auto [clo, chi] = extremes(p.pdccc_values, otp_map::pdaf_pdccc_values);
      return printf_string("version %u map %ux%u left %u..%u right %u..%u; pdccc q%u %ux%u %d..%d",
                           p.VersionNum, p.MapWidth, p.MapHeight, llo, lhi, rlo, rhi, p.q_format,
                           p.pdccc_width, p.pdccc_height, clo, chi);
    }
  }
  return "";
}

// One image in full, for a person.
std::string summary_text(const entry_record& r) {
  std::string out = quoted_name(r.file) + ", " + bytes_text(r.bytes) + ": " + to_string(r.status);
  if (r.status == verdict::rejected) {
    out += " (no verdict published)\n";
  } else {
    out += printf_string(" (mask 0x%02x", r.mask);
    for (const auto& e : error_names(r.mask))
      out += " " + e;
    out += ")\n";
  }
  for (size_t i = 0; i < kSectionCount; ++i) {
    // A section that is not valid ends here with its reason: values_text and metrics_line are for
    // valid ones.
    if (r.sections[i] != section_state::valid) {
      out += printf_string("  %-12s %s", section_name(i), to_string(r.sections[i]));
      out += r.reasons[i].text.empty() ? "\n" : ": " + r.reasons[i].text + "\n";
      continue;
    }
    out += printf_string("  %-12s %-10s", section_name(i), to_string(r.sections[i]));
    out += values_text(r, i) + '\n';
    out += metrics_line(r, i);
  }
  const item_words& it = r.items;
  out += printf_string("  %-12s is_wbc %u is_afc %u is_lsc %u\n", "items", it.is_wbc, it.is_afc,
                       it.is_lsc);
  out += printf_string("  %-12s", "properties");
  if (r.properties.empty())
    out += " none written";
  for (const auto& [key, value] : r.properties)
    out += " " + key + "=" + value;
  out += "\n";
  return out;
}

// The text format's printer; c_.single chooses between the two layouts, and entry, lot_part and
// end must agree on it.
class text_lot : public lot_printer {
 public:
  explicit text_lot(const lot_context& c) : c_(c) {}

  std::string begin() const override {
    return c_.sample ? "No image given: checking the built-in sample.\n" : "";
  }

  bool shows_metrics() const override { return c_.single; }

  entry_text entry(const entry_record& r, size_t) const override {
    if (r.status == verdict::unreadable) {  // alone, the error on stderr says it all
      // Body and tail both empty; lot_part returns "" for the same case, so the entry leaves
      // nothing in this output.
      if (c_.single)
        return {};
      return {quoted_name(r.file) + ": unreadable: " + r.error, "\n"};
    }
    const std::string log = c_.log ? logcat(r, c_.pid) : "";
    // summary_text ends with a line break, so the warnings start on a fresh line and the log comes
    // after them.
    if (c_.single)
      return {summary_text(r), log};
    // The line break leads the tail, so warnings join the summary line and the log starts below
    // it.
    return {summary_line(r), "\n" + log};
  }

  // The warnings end the entry's first line (an entry told alone: follow
  // its sections). Names and warnings are quoted, so they hold no line
  // break.
  std::string lot_part(const entry_record& r) const override {
    if (c_.single && r.status == verdict::unreadable)
      return "";
    return warnings_text(r.warning_lines(true), c_.single && r.status != verdict::unreadable);
  }

  std::string end(const lot_summary& t) const override {
    if (c_.single)
      return "";
    std::string out = printf_string(
        "total: %zu entries, %zu images, %zu ok, %zu fail, %zu rejected, %zu unreadable, %zu "
        "warned\n",
        t.entries, t.images(), t.ok, t.fail, t.rejected, t.unreadable, t.warned);
    // The yield may have no value, and then its line is left out.
    if (t.yield_pct())
      out += printf_string("yield: %.1f %% (%zu ok of %zu entries)\n", *t.yield_pct(), t.ok,
                           t.entries);
    for (const named_group& g : t.identical) {
      out += printf_string("identical %s in %zu images:", "lens-shading planes", g.files.size());
      for (size_t i = 0; i < g.files.size(); ++i)
        out += (i ? ", " : " ") + quoted_name(g.files[i]);
      out += "\n";
    }
    for (const capability_row& c : t.capability)
      out += capability_line(c);
    return out;
  }

 private:
  // A copy, so the caller's context need not outlive the printer.
  lot_context c_;
};

}  // namespace

std::unique_ptr<lot_printer> text_printer(const lot_context& c) {
  return std::make_unique<text_lot>(c);
}

}  // namespace otptool
