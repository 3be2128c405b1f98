#include "tools/otptool/text_output.h"

#include <algorithm>
#include <cstdio>

#include "tools/otptool/lot_output.h"
#include "tools/otptool/names.h"

namespace otptool {

namespace {

template <typename T>
std::pair<T, T> extremes(const T* v, size_t n) {
  const auto [lo, hi] = std::minmax_element(v, v + n);
  return {*lo, *hi};
}

std::string fmt(const char* format, auto... args) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, args...);
  return buf;
}

std::string date(const module_info& m) {
  return fmt("%04u-%02u-%02u", 2000 + m.year, m.month, m.day);
}

// logcat's brief format.
std::string logcat(const std::vector<std::string>& log, int pid) {
  std::string out;
  for (std::string l : log) {
    if (!l.empty() && l.back() == '\n')
      l.pop_back();
    out += fmt("E/%-8s(%5d): ", "mm-camera", pid) + l + "\n";
  }
  return out;
}

class text_lot : public lot_output {
 public:
  explicit text_lot(const lot_context& c) : c_(c) {}

  std::string begin() const override {
    return c_.sample ? "No image given: checking the built-in sample.\n" : "";
  }

  std::string entry(const image_report& r, size_t) const override {
    if (r.status == "unreadable")  // alone, the error on stderr says it all
      return c_.single ? "" : quoted_name(r.file) + ": unreadable: " + r.error + "\n";
    std::string out = c_.single ? summary_text(r) : summary_line(r) + "\n";
    if (c_.log)
      out += logcat(r.run.log, c_.pid);
    return out;
  }

  std::string end(const lot_totals& t) const override {
    if (c_.single)
      return "";
    return fmt("total: %zu entries, %zu images, %zu ok, %zu fail, %zu rejected, %zu unreadable\n",
               t.entries, t.images(), t.ok, t.fail, t.rejected, t.unreadable);
  }

 private:
  lot_context c_;
};

}  // namespace

void lot_totals::count(const std::string& status) {
  ++entries;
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

std::string summary_line(const image_report& r) {
  std::string line = quoted_name(r.file) + ": " + r.status;
  if (r.status == "fail")
    line += fmt(" 0x%02x", r.mask);
  line += fmt(", %zu bytes", r.bytes);
  for (size_t i = 0; i < kSectionCount; ++i) {
    if (r.sections[i] != section_state::valid) {
      line += std::string(", ") + kSectionNames[i] + " " + to_string(r.sections[i]);
    }
  }
  for (const std::string& w : r.warnings)
    line += "; warning: " + w;
  return line;
}

std::string summary_text(const image_report& r) {
  std::string out = quoted_name(r.file) + fmt(", %zu bytes: ", r.bytes) + r.status;
  if (r.status == "rejected") {
    out += " (no verdict published)\n";
  } else {
    out += fmt(" (mask 0x%02x", r.mask);
    for (const auto& e : r.errors)
      out += " " + e;
    out += ")\n";
  }
  const eeprom_ctrl& rec = *r.run.record;
  for (size_t i = 0; i < kSectionCount; ++i) {
    if (r.sections[i] != section_state::valid) {
      out += fmt("  %-12s %s\n", kSectionNames[i], to_string(r.sections[i]));
      continue;
    }
    out += fmt("  %-12s %-10s", kSectionNames[i], to_string(r.sections[i]));
    switch (i) {
      case kModuleInfo:
        out += fmt("id 0x%x, date ", r.module->id) + date(*r.module);
        break;
      case kAwb: {
        const auto& v = r.awb->ratios;
        out += fmt("r/g %.6f b/g %.6f gr/gb %.6f; golden %.6f %.6f %.6f; %s", v[0], v[1], v[2],
                   v[3], v[4], v[5], (r.mask & 0x04) ? "OUT OF TOLERANCE" : "within tolerance");
        break;
      }
      case kLsc: {
        const lsc_mesh_table& t = rec.lsc_tables[0];
        const float* planes[] = {t.r_gain, t.gr_gain, t.gb_gain, t.b_gain};
        const char* names[] = {"R", "Gr", "Gb", "B"};
        for (size_t p = 0; p < 4; ++p) {
          const auto [lo, hi] = extremes(planes[p], LSC_MESH_POINTS);
          out += fmt("%s%s %g..%g centre %g", p ? "; " : "", names[p], lo, hi,
                     planes[p][LSC_MESH_POINTS / 2]);
        }
        break;
      }
      case kAf:
        out += fmt("otp macro %d infinity %d start %d -> record macro %d infinity %d start %d%s",
                   r.af->macro, r.af->infinity, r.af->start, rec.macro_dac, rec.infinity_dac,
                   rec.start_dac, (r.mask & 0x10) ? "; OUT OF RANGE" : "");
        break;
      case kPdaf: {
        const pdaf_gain_block& p = rec.pdaf;
        const auto [llo, lhi] = extremes(p.Left_GainMap, 221);
        const auto [rlo, rhi] = extremes(p.Right_GainMap, 221);
        const auto [clo, chi] = extremes(p.pdccc_values, 48);
        out += fmt("version %u map %ux%u left %u..%u right %u..%u; pdccc q%u %ux%u %d..%d",
                   p.VersionNum, p.MapWidth, p.MapHeight, llo, lhi, rlo, rhi, p.q_format,
                   p.pdccc_width, p.pdccc_height, clo, chi);
        break;
      }
    }
    out += "\n";
  }
  const item_words& it = r.run.items;
  out += fmt("  %-12s is_wbc %u is_afc %u is_lsc %u\n", "items", it.is_wbc, it.is_afc, it.is_lsc);
  out += fmt("  %-12s", "properties");
  if (r.run.properties.empty())
    out += " none written";
  for (const auto& [key, value] : r.run.properties)
    out += " " + key + "=" + value;
  out += "\n";
  for (const std::string& w : r.warnings)
    out += fmt("  %-12s ", "warning") + w + "\n";
  return out;
}

}  // namespace otptool
