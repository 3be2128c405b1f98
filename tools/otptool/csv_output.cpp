// CSV (RFC 4180): a header row, then one row per entry, unreadable ones
// included, with fixed columns (listed in the README). A field holding a
// comma, a quote or a line break is quoted, its quotes doubled. Rows end in
// CRLF. Streams as JSON Lines does.
#include <cstdio>

#include "tools/otptool/lot_output.h"
#include "tools/otptool/names.h"

namespace otptool {

namespace {

// entry() pushes its fields in this order, matched by position alone: it fills the first 39 of the
// 40 names, and warnings() fills the last. A column added or moved here needs the same change
// there, in the branch for absent data as well.
const char* const kColumns[] = {"file",
                                "bytes",
                                "status",
                                "error_mask",
                                "errors",
                                "error",
                                "reasons",
                                "module_id",
                                "date",
                                "awb_r_over_g",
                                "awb_b_over_g",
                                "awb_gr_over_gb",
                                "awb_golden_r_over_g",
                                "awb_golden_b_over_g",
                                "awb_golden_gr_over_gb",
                                "awb_r_over_g_deviation_pct",
                                "awb_b_over_g_deviation_pct",
                                "awb_gr_over_gb_deviation_pct",
                                "af_macro",
                                "af_infinity",
                                "af_start",
                                "af_distance",
                                "af_record_macro",
                                "af_record_infinity",
                                "af_record_start",
                                "lsc_r_falloff_pct",
                                "lsc_gr_falloff_pct",
                                "lsc_gb_falloff_pct",
                                "lsc_b_falloff_pct",
                                "lsc_r_corner_spread_pct",
                                "lsc_gr_corner_spread_pct",
                                "lsc_gb_corner_spread_pct",
                                "lsc_b_corner_spread_pct",
                                "lsc_colour_shading_r_pct",
                                "lsc_colour_shading_b_pct",
                                "lsc_colour_shading_pct",
                                "pdaf_centre_ratio",
                                "pdaf_min_ratio",
                                "pdaf_max_ratio",
                                "warnings"};

// Text without a comma, quote or line break comes back as it is, so an empty value stays an empty
// field rather than a pair of quotes. The text a,"b" becomes "a,""b""".
std::string field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos)
    return text;
  std::string out = "\"";
  for (char c : text)
    out += c == '"' ? "\"\"" : std::string(1, c);
  return out + "\"";
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i)
    out += (i ? "; " : "") + parts[i];
  return out;
}

// Builds a row in three parts: entry() returns the head, ending in a comma, and the tail, which is
// the line end; warnings() gives the field that belongs between them. It keeps no state, so no row
// depends on an earlier one.
class csv_lot : public lot_output {
 public:
  std::string begin() const override {
    std::string row;
    for (const char* c : kColumns)
      row += std::string(row.empty() ? "" : ",") + c;
    return row + "\r\n";
  }

  entry_piece entry(const image_report& r, size_t) const override {
    std::vector<std::string> f;
    f.push_back(utf8_text(r.file));
    // A judged image has its mask written even when it is 0, while one not judged leaves the field
    // empty, so the two stay distinct. The byte count works the same way for a readable entry of
    // length 0.
    const bool judged = r.judged();
    const bool read = r.status != "unreadable";
    f.push_back(read ? std::to_string(r.bytes) : "");
    f.push_back(r.status);
    f.push_back(judged ? std::to_string(r.mask) : "");
    f.push_back(judged ? joined(r.errors) : "");
    f.push_back(utf8_text(r.error));
    std::vector<std::string> reasons;
    // Sections without a reason are skipped, so each reason carries its section's name; position
    // alone would not tell which one it is about.
    for (size_t i = 0; i < kSectionCount; ++i) {
      if (!r.reasons[i].empty())
        reasons.push_back(std::string(kSectionNames[i]) + ": " + r.reasons[i]);
    }
    f.push_back(read ? joined(reasons) : "");
    if (r.module) {
      char date[32];
      // The stored year counts from 2000: year 24, month 3, day 7 gives 2024-03-07.
      std::snprintf(date, sizeof date, "%04u-%02u-%02u", 2000 + r.module->year, r.module->month,
                    r.module->day);
      f.push_back(std::to_string(r.module->id));
      f.push_back(date);
    } else {
      // Absent data still takes up its columns: two blanks here, and 3, 7, 11 and 3 in the
      // branches below, so that later values stay under their headings.
      f.insert(f.end(), 2, "");
    }
    for (size_t i = 0; i < awb_values::count; ++i)
      f.push_back(r.awb ? number_text(r.awb->ratios[i]) : "");
    const image_metrics& m = r.metrics;
    if (m.awb) {
      for (double v : {m.awb->r_over_g_deviation_pct, m.awb->b_over_g_deviation_pct,
                       m.awb->gr_over_gb_deviation_pct})
        f.push_back(number_text(v));
    } else {
      f.insert(f.end(), 3, "");
    }
    if (m.af) {
      for (int v : {m.af->macro, m.af->infinity, m.af->start, m.af->distance, m.af->record_macro,
                    m.af->record_infinity, m.af->record_start})
        f.push_back(std::to_string(v));
    } else {
      f.insert(f.end(), 7, "");
    }
    if (m.lsc) {
      // Columns go by measure, then by plane: the falloff of every plane comes before the first
      // corner spread, hence two passes. Four planes twice plus three shading values make the 11
      // blanks of the other branch.
      for (const plane_metrics& p : m.lsc->planes)
        f.push_back(number_text(p.falloff_pct));
      for (const plane_metrics& p : m.lsc->planes)
        f.push_back(number_text(p.corner_spread_pct));
      for (double v :
           {m.lsc->colour_shading_r_pct, m.lsc->colour_shading_b_pct, m.lsc->colour_shading_pct})
        f.push_back(number_text(v));
    } else {
      f.insert(f.end(), 11, "");
    }
    // A ratio can be missing on its own even when the pdaf metrics exist.
    auto opt = [](const std::optional<double>& v) { return v ? number_text(*v) : ""; };
    if (m.pdaf) {
      f.push_back(opt(m.pdaf->centre_ratio));
      f.push_back(opt(m.pdaf->min_ratio));
      f.push_back(opt(m.pdaf->max_ratio));
    } else {
      f.insert(f.end(), 3, "");
    }
    std::string head;
    // The last field gets a comma too: it separates the head from the warnings, which keep their
    // column even when empty.
    for (const std::string& v : f)
      head += field(v) + ",";
    return {head, "\r\n"};
  }

  std::string warnings(const std::vector<std::string>& w) const override {
    return field(joined(w));
  }

  std::string end(const lot_totals&) const override { return ""; }
};

}  // namespace

std::unique_ptr<lot_output> csv_output(const lot_context&) {
  return std::make_unique<csv_lot>();
}

}  // namespace otptool
