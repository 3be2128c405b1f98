/*
 * Turns image reports into plain text for a person. In single mode an image gets a full listing:
 * the verdict, each section with its values and metrics, then item words and properties. In a lot
 * it gets one line, and a total closes the output. text_lot picks between the two by c_.single and
 * returns each entry in two pieces, so that warnings can go between the summary and the log.
 */
#include "tools/otptool/text_output.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "tools/otptool/lot_output.h"
#include "tools/otptool/names.h"
#include "tools/otptool/printf_string.h"

namespace otptool {

namespace {

template <typename T>
std::pair<T, T> extremes(const T* v, size_t n) {
  // minmax_element returns the end of an empty range, which must not be dereferenced, so n has to
  // be at least 1.
  const auto [lo, hi] = std::minmax_element(v, v + n);
  return {*lo, *hi};
}

// The year is held as an offset from 2000: 19, 3, 5 prints 2019-03-05.
std::string date(const module_info& m) {
  return printf_string("%04u-%02u-%02u", 2000 + m.year, m.month, m.day);
}

// logcat's brief format.
std::string logcat(const std::vector<std::string>& log, int pid) {
  std::string out;
  // Copied, because one trailing newline is cut before the loop adds its own; entries with and
  // without one print alike.
  for (std::string l : log) {
    if (!l.empty() && l.back() == '\n')
      l.pop_back();
    out += printf_string("E/%-8s(%5d): ", "mm-camera", pid) + l + "\n";
  }
  return out;
}

std::string pct(double v) {
  return number_text(v) + " %";
}

// summary_text prints two spaces, a 12-wide name, a space and a 10-wide state, 25 characters in
// all, before a section's values; a change to that format needs a matching change here.
constexpr char kMetricIndent[] = "                         ";  // under the section's values

// The metrics of a valid section, on a line of their own; "" if none.
std::string metrics_line(const image_report& r, size_t section) {
  const image_metrics& m = r.metrics;
  std::string out;
  // A section with no case here, or with no metrics computed, leaves out empty and adds no line.
  switch (section) {
    case kAwb:
      if (m.awb) {
        out = "deviation from golden: r/g " + pct(m.awb->r_over_g_deviation_pct) + ", b/g " +
              pct(m.awb->b_over_g_deviation_pct) + ", gr/gb " +
              pct(m.awb->gr_over_gb_deviation_pct);
      }
      break;
    case kLsc:
      if (m.lsc) {
        const char* names[] = {"R", "Gr", "Gb", "B"};
        out = "fall-off";
        for (size_t p = 0; p < 4; ++p)
          out += std::string(p ? ", " : " ") + names[p] + " " + pct(m.lsc->planes[p].falloff_pct);
        out += "; corner spread";
        for (size_t p = 0; p < 4; ++p)
          out += std::string(p ? ", " : " ") + names[p] + " " +
                 pct(m.lsc->planes[p].corner_spread_pct);
        out += "; colour shading r/g " + pct(m.lsc->colour_shading_r_pct) + ", b/g " +
               pct(m.lsc->colour_shading_b_pct);
      }
      break;
    case kAf:
      if (m.af)
        out = "distance " + std::to_string(m.af->distance);
      break;
    case kPdaf:
      if (m.pdaf) {
        auto opt = [](const std::optional<double>& v) { return v ? number_text(*v) : "none"; };
        out = "left/right ratio: centre " + opt(m.pdaf->centre_ratio) + ", " +
              opt(m.pdaf->min_ratio) + ".." + opt(m.pdaf->max_ratio);
      }
      break;
  }
  return out.empty() ? "" : kMetricIndent + out + "\n";
}

class text_lot : public lot_output {
 public:
  explicit text_lot(const lot_context& c) : c_(c) {}

  std::string begin() const override {
    return c_.sample ? "No image given: checking the built-in sample.\n" : "";
  }

  // In a lot the first piece has no newline, since warnings() continues that same line; the second
  // piece ends it and carries the log. For a single image summary_text already ends its lines, so
  // the second piece is just the log.
  entry_piece entry(const image_report& r, size_t) const override {
    if (r.status == "unreadable") {  // alone, the error on stderr says it all
      if (c_.single)
        return {};
      return {quoted_name(r.file) + ": unreadable: " + r.error, "\n"};
    }
    const std::string log = c_.log ? logcat(r.run.log, c_.pid) : "";
    if (c_.single)
      return {summary_text(r), log};
    return {summary_line(r), "\n" + log};
  }

  std::string warnings(const std::vector<std::string>& w) const override {
    std::string out;
    for (const std::string& line : w)
      out += c_.single ? printf_string("  %-12s ", "warning") + line + "\n" : "; warning: " + line;
    return out;
  }

  // A single image gets no total. Any calibration other than "awb" is worded as lens-shading
  // planes, so a new kind of group needs its own wording here.
  std::string end(const lot_totals& t) const override {
    if (c_.single)
      return "";
    std::string out = printf_string(
        "total: %zu entries, %zu images, %zu ok, %zu fail, %zu rejected, %zu unreadable\n",
        t.entries, t.images(), t.ok, t.fail, t.rejected, t.unreadable);
    for (const named_group& g : t.identical) {
      out += printf_string("identical %s in %zu images:",
                           g.calibration == "awb" ? "white-balance codes" : "lens-shading planes",
                           g.files.size());
      for (size_t i = 0; i < g.files.size(); ++i)
        out += (i ? ", " : " ") + quoted_name(g.files[i]);
      out += "\n";
    }
    return out;
  }

 private:
  lot_context c_;
};

}  // namespace

// to_chars writes the shortest digits that read back to the same double, whatever the locale, and
// no terminator, hence the string built from two pointers. The longest double takes 24 characters,
// so 32 are enough.
std::string number_text(double v) {
  char buf[32];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

std::string number_text(float v) {
  char buf[32];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// Each call raises exactly one of the four status counts, and a status not named here goes to
// fail. warned is independent: an ok image with warnings raises both.
void lot_totals::count(const std::string& status, bool has_warnings) {
  ++entries;
  warned += has_warnings ? 1 : 0;
  if (status == "ok")
    ++ok;
  else if (status == "rejected")
    ++rejected;
  else if (status == "unreadable")
    ++unreadable;
  else
    ++fail;
}

std::unique_ptr<lot_output> text_output(const lot_context& c) {
  return std::make_unique<text_lot>(c);
}

// Names just the sections that are not valid, with the reason if there is one. It ends without a
// newline because text_lot may still add warnings to the line.
std::string summary_line(const image_report& r) {
  std::string line = quoted_name(r.file) + ": " + r.status;
  if (r.status == "fail")
    line += printf_string(" 0x%02x", r.mask);
  line += printf_string(", %zu bytes", r.bytes);
  for (size_t i = 0; i < kSectionCount; ++i) {
    if (r.sections[i] != section_state::valid) {
      line += std::string(", ") + kSectionNames[i] + " " + to_string(r.sections[i]);
      if (!r.reasons[i].empty())
        line += " (" + r.reasons[i] + ")";
    }
  }
  return line;
}

std::string summary_text(const image_report& r) {
  std::string out = quoted_name(r.file) + printf_string(", %zu bytes: ", r.bytes) + r.status;
  if (r.status == "rejected") {
    out += " (no verdict published)\n";
  } else {
    out += printf_string(" (mask 0x%02x", r.mask);
    for (const auto& e : r.errors)
      out += " " + e;
    out += ")\n";
  }
  // Read whatever the status, so the report must hold a record; text_lot returns before this for
  // unreadable images.
  const eeprom_ctrl& rec = *r.run.record;
  for (size_t i = 0; i < kSectionCount; ++i) {
    // The continue below guards the switch: r.module, r.awb and r.af are dereferenced only for a
    // section marked valid, and must be set whenever it is.
    if (r.sections[i] != section_state::valid) {
      out += printf_string("  %-12s %s", kSectionNames[i], to_string(r.sections[i]));
      out += r.reasons[i].empty() ? "\n" : ": " + r.reasons[i] + "\n";
      continue;
    }
    out += printf_string("  %-12s %-10s", kSectionNames[i], to_string(r.sections[i]));
    switch (i) {
      case kModuleInfo:
        out += printf_string("id 0x%x, date ", r.module->id) + date(*r.module);
        break;
      case kAwb: {
        // The ratios as the JSON and CSV write them.
        const auto& v = r.awb->ratios;
        // The first three ratios are the image's, the last three the golden ones in the same
        // order. The tolerance wording follows bit 0x04 of the mask; nothing is compared again
        // here.
        out += "r/g " + number_text(v[0]) + " b/g " + number_text(v[1]) + " gr/gb " +
               number_text(v[2]) + "; golden " + number_text(v[3]) + " " + number_text(v[4]) + " " +
               number_text(v[5]) + ((r.mask & 0x04) ? "; OUT OF TOLERANCE" : "; within tolerance");
        break;
      }
      case kLsc: {
        const lsc_mesh_table& t = rec.lsc_tables[0];
        const float* planes[] = {t.r_gain, t.gr_gain, t.gb_gain, t.b_gain};
        const char* names[] = {"R", "Gr", "Gb", "B"};
        for (size_t p = 0; p < 4; ++p) {
          const auto [lo, hi] = extremes(planes[p], LSC_MESH_POINTS);
          out += printf_string("%s%s %g..%g centre %g", p ? "; " : "", names[p], lo, hi,
                               planes[p][kMeshCentre]);
        }
        break;
      }
      case kAf:
        out += printf_string(
            "otp macro %d infinity %d start %d -> record macro %d infinity %d start %d%s",
            r.af->macro, r.af->infinity, r.af->start, rec.macro_dac, rec.infinity_dac,
            rec.start_dac, (r.mask & 0x10) ? "; OUT OF RANGE" : "");
        break;
      case kPdaf: {
        // Each gain map has 13 x 17 = 221 cells. The extremes run over the full arrays, whatever
        // width and height the block itself states.
        const pdaf_gain_block& p = rec.pdaf;
        const auto [llo, lhi] = extremes(p.Left_GainMap, 221);
        const auto [rlo, rhi] = extremes(p.Right_GainMap, 221);
        const auto [clo, chi] = extremes(p.pdccc_values, 48);
        out +=
            printf_string("version %u map %ux%u left %u..%u right %u..%u; pdccc q%u %ux%u %d..%d",
                          p.VersionNum, p.MapWidth, p.MapHeight, llo, lhi, rlo, rhi, p.q_format,
                          p.pdccc_width, p.pdccc_height, clo, chi);
        break;
      }
    }
    out += '\n';
    // Comes after the newline because it is either a whole line with its own indent or nothing.
    out += metrics_line(r, i);
  }
  const item_words& it = r.run.items;
  out += printf_string("  %-12s is_wbc %u is_afc %u is_lsc %u\n", "items", it.is_wbc, it.is_afc,
                       it.is_lsc);
  out += printf_string("  %-12s", "properties");
  if (r.run.properties.empty())
    out += " none written";
  for (const auto& [key, value] : r.run.properties)
    out += " " + key + "=" + value;
  out += "\n";
  return out;
}

}  // namespace otptool
