// CSV (RFC 4180): a header row, then one row per entry, unreadable ones
// included, with fixed columns (listed in the README). A field holding a
// comma, a quote or a line break is quoted, its quotes doubled. Rows end in
// CRLF. Streams as JSON Lines does. The metrics' columns follow the table
// of metrics.
#include <cstdio>

#include "io/names.h"
#include "io/number_text.h"
#include "output/printer.h"

namespace otptool {

namespace {

// The columns before the metrics', and after them the warnings.
const char* const kLeadingColumns[] = {"file",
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
                                       "awb_golden_gr_over_gb"};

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

class csv_lot : public lot_printer {
 public:
  std::string begin() const override {
    std::string row;
    auto column = [&](const std::string& name) { row += (row.empty() ? "" : ",") + name; };
    for (const char* c : kLeadingColumns)
      column(c);
    for (const metric& m : kMetrics) {
      for (size_t p = 0; m.csv && p < planes_of(m); ++p)
        column(csv_column(m, p));
    }
    column("warnings");
    return row + "\r\n";
  }

  std::string entry(const entry_record& r, size_t) const override {
    std::vector<std::string> f;
    f.push_back(utf8_text(r.file));
    const bool judged = r.judged();
    const bool read = r.status != verdict::unreadable;
    f.push_back(read ? std::to_string(r.bytes) : "");
    f.push_back(to_string(r.status));
    f.push_back(judged ? std::to_string(r.mask) : "");
    f.push_back(judged ? joined(error_names(r.mask)) : "");
    f.push_back(utf8_text(r.error));
    std::vector<std::string> reasons;
    for (size_t i = 0; i < kSectionCount; ++i) {
      if (!r.reasons[i].empty())
        reasons.push_back(std::string(section_name(i)) + ": " + r.reasons[i]);
    }
    f.push_back(read ? joined(reasons) : "");
    if (r.module) {
      char date[32];
      std::snprintf(date, sizeof date, "%04u-%02u-%02u", 2000 + r.module->year, r.module->month,
                    r.module->day);
      f.push_back(std::to_string(r.module->id));
      f.push_back(date);
    } else {
      f.insert(f.end(), 2, "");
    }
    for (size_t i = 0; i < awb_values::count; ++i)
      f.push_back(r.awb ? number_text(r.awb->ratios[i]) : "");
    for (const metric& m : kMetrics) {
      for (size_t p = 0; m.csv && p < planes_of(m); ++p) {
        const std::optional<double> v = r.metrics.get(m.id, p);
        f.push_back(v ? number_text(*v) : "");
      }
    }
    f.push_back(joined(r.warnings));
    std::string row;
    for (size_t i = 0; i < f.size(); ++i) {
      if (i > 0)
        row += ',';
      row += field(f[i]);
    }
    return row + "\r\n";
  }

  std::string end(const lot_totals&) const override { return ""; }
};

}  // namespace

std::unique_ptr<lot_printer> csv_printer(const lot_context&) {
  return std::make_unique<csv_lot>();
}

}  // namespace otptool
