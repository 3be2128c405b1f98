/*
 * Writes a lot as one JSON document, streamed image by image, and offers the same entries, totals
 * and reasons as separate strings. An entry is made in two pieces: entry_json_body leaves its
 * object open, and entry_json_warnings adds the last member, which may depend on the rest of the
 * lot. Whoever joins them must keep that order and add the closing brace, as entry_json and
 * json_document both do. Conversion results are written by helpers that append to the caller's
 * json_writer, each completing the value of a key already written.
 */
#include "output/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/names.h"
#include "io/number_text.h"
#include "output/json_writer.h"
#include "output/printer.h"
#include "plugin/otp_error.h"

namespace otptool {

namespace {

// The lens shading and PDAF gain tables are both written with this one length.
constexpr size_t kPoints = otp_map::mesh_points;

// An array of a table's numbers, made in one buffer (a table holds
// hundreds; element by element through the writer cost more than the rest
// of the entry): integers, and floats as single_chars() writes them.
template <typename T>
void array_of(json_writer& w, const T* v, size_t n) {
  // Each number is allowed 32 characters and a comma, plus two for the brackets: three numbers
  // reserve 2 + 3 * 33 = 101. The text is cut to the length used before it is handed over.
  std::string text(2 + n * 33, '\0');
  char* at = text.data();
  *at++ = '[';
  for (size_t i = 0; i < n; ++i) {
    if (i > 0)
      *at++ = ',';
    // The choice is made at compile time for the element type, so integers never pass through a
    // float conversion.
    if constexpr (std::is_same_v<T, float>)
      at = json_writer::single_chars(at, v[i]);
    else
      at = std::to_chars(at, at + 32, v[i]).ptr;
  }
  *at++ = ']';
  text.resize(static_cast<size_t>(at - text.data()));
  // The text goes in unescaped as a finished value, so the key must have been written already;
  // callers pass w.key(...) as the writer.
  w.raw(text);
}

void write_calibration(json_writer& w, const entry_record& r) {
  // r.converted is read without a test, so it must be set. entry_json_body returns before this
  // call for unreadable entries.
  const converted_record& rec = *r.converted;
  w.begin_object();
  if (r.module) {
    const module_info& m = *r.module;
    w.key("module_info").begin_object();
    // The module holds the year as an offset from 2000: 26 is written as 2026.
    w.key("module_id").value(m.id).key("year").value(2000 + m.year);
    w.key("month").value(m.month).key("day").value(m.day).key("date").value(date_text(m));
    w.end_object();
  }
  if (r.awb) {
    w.key("awb").begin_object();
    // Ratios and codes are both indexed in the order of kAwbNames, so a change to that order has
    // to be made in all three.
    for (size_t i = 0; i < awb_values::count; ++i)
      w.key(kAwbNames[i]).single(r.awb->ratios[i]);
    w.key("codes").begin_object();
    for (size_t i = 0; i < awb_values::count; ++i)
      w.key(kAwbNames[i]).value(r.awb->codes[i]);
    w.end_object();
    // These three come from the converted record, while the ratios and codes above come from
    // r.awb, so a reader can compare the two.
    w.key("record_r_over_g").single(rec.r_over_g);
    w.key("record_b_over_g").single(rec.b_over_g);
    w.key("record_gr_over_gb").single(rec.gr_over_gb);
    // Derived from the error mask, not from the ratios: it is true when the limit bit is clear.
    w.key("within_tolerance").value((r.mask & OTP_ERR_AWB_LIMIT) == 0);
    w.end_object();
  }
  if (r.af) {
    w.key("af").begin_object();
    w.key("macro_dac").value(rec.macro_dac).key("infinity_dac").value(rec.infinity_dac);
    w.key("start_dac").value(rec.start_dac);
    // The outer values are the converted record's; this inner object gives those of r.af under
    // similar names.
    w.key("otp").begin_object();
    w.key("macro").value(r.af->macro).key("infinity").value(r.af->infinity);
    w.key("start").value(r.af->start).end_object();
    w.key("range_ok").value((r.mask & OTP_ERR_AF_RANGE) == 0);
    w.end_object();
  }
  // A section that is not valid is left out altogether, so a reader must test for the key instead
  // of expecting null or zeros.
  if (r.valid(kLsc)) {
    const lsc_mesh_table& t = rec.lsc;
    w.key("lsc").begin_object().key("mesh_size").value(t.mesh_size);
    array_of(w.key("r_gain"), t.r_gain, kPoints);
    array_of(w.key("gr_gain"), t.gr_gain, kPoints);
    array_of(w.key("gb_gain"), t.gb_gain, kPoints);
    array_of(w.key("b_gain"), t.b_gain, kPoints);
    w.end_object();
  }
  if (r.valid(kPdaf)) {
    const pdaf_gain_block& p = rec.pdaf;
    w.key("pdaf").begin_object();
    w.key("VersionNum").value(p.VersionNum).key("OffsetX").value(p.OffsetX);
    w.key("OffsetY").value(p.OffsetY).key("RatioX").value(p.RatioX);
    w.key("RatioY").value(p.RatioY).key("MapWidth").value(p.MapWidth);
    w.key("MapHeight").value(p.MapHeight);
    array_of(w.key("Left_GainMap"), p.Left_GainMap, kPoints);
    array_of(w.key("Right_GainMap"), p.Right_GainMap, kPoints);
    w.key("q_format").value(p.q_format).key("pdccc_width").value(p.pdccc_width);
    w.key("pdccc_height").value(p.pdccc_height);
    array_of(w.key("pdccc_values"), p.pdccc_values, otp_map::pdaf_pdccc_values);
    w.end_object();
  }
  w.end_object();
}

// A missing value still writes null, because its key is already out and needs something after it.
// Metrics are held as doubles, so an integer one is cast first: 512.0 becomes the integer 512.
void write_metric(json_writer& w, const metric& m, const std::optional<double>& v) {
  if (!v)
    w.null();
  else if (m.integer)
    w.value(static_cast<int64_t>(*v));
  else
    w.number(*v);
}

void write_metrics(json_writer& w, const metric_values& values) {
  w.begin_object();
  for (size_t s = 0; s < kSectionCount; ++s) {
    // An unmeasured section has no key at all, unlike a single missing metric in a measured one,
    // which is null.
    if (!values.measured[s])
      continue;
    w.key(section_name(s)).begin_object();
    // Looks ahead for a metric kept per plane, so that a section with none does not get an empty
    // object for each plane.
    bool planes = false;
    for (const metric& m : kMetrics)
      planes = planes || (m.section == s && m.per_plane);
    for (size_t p = 0; planes && p < kPlaneNames.size(); ++p) {
      w.key(kPlaneNames[p]).begin_object();
      for (const metric& m : kMetrics) {
        if (m.section == s && m.per_plane)
          write_metric(w.key(m.name), m, values.get(m.id, p));
      }
      w.end_object();
    }
    // Metrics of the section as a whole stand beside the plane objects, so their names share one
    // set of keys with the plane names.
    for (const metric& m : kMetrics) {
      if (m.section == s && !m.per_plane)
        write_metric(w.key(m.name), m, values.get(m.id));
    }
    w.end_object();
  }
  w.end_object();
}

void write_reason(json_writer& w, const section_reason& r) {
  w.begin_object().key("kind").value(to_string(r.what));
  // The kind decides which members follow, so a reader must look at it first. A new kind needs a
  // case here, or only its name is written.
  switch (r.what) {
    case section_reason::kind::none:
      break;
    case section_reason::kind::cut_short:
      w.key("image_bytes").value(r.image_bytes).key("needs_first").value(r.needs_first);
      w.key("needs_last").value(r.needs_last);
      break;
    case section_reason::kind::empty:
      w.key("flag_offset").value(r.flag_offset).key("flag").value(r.flag);
      break;
    case section_reason::kind::checksum:
      w.key("first").value(r.sum_first).key("last").value(r.sum_last);
      w.key("computed").value(r.computed).key("stored").value(r.stored);
      break;
  }
  w.end_object();
}

void write_strings(json_writer& w, const std::vector<std::string>& lines) {
  w.begin_array();
  for (const std::string& l : lines)
    w.value(l);
  w.end_array();
}

void write_errors(json_writer& w, uint32_t mask) {
  w.begin_array();
  for (const std::string& n : error_names(mask))
    w.value(n);
  w.end_array();
}

}  // namespace

std::string entry_json_body(const entry_record& r, bool with_log) {
  std::string out;
  // Reserves room by whether there are calibration tables to write, to save regrowing the string.
  // It is an estimate, not a limit.
  out.reserve(r.converted ? 16384 : 1024);
  json_writer w(out);
  w.begin_object().key("file").value(utf8_text(r.file));
  // Added only when the name is not valid UTF-8, since JSON text cannot carry such bytes as they
  // are.
  if (!is_utf8(r.file))
    w.key("file_bytes").value(quoted_name(r.file));
  if (r.status == verdict::unreadable) {
    // The same keys appear as for a readable entry, with null where nothing could be found out.
    // This early return also leaves the object open, so the warnings can follow either way.
    w.key("bytes").null().key("status").value(to_string(r.status));
    w.key("error").value(utf8_text(r.error)).key("error_mask").null().key("errors").null();
    return out;
  }
  w.key("bytes").value(r.bytes).key("status").value(to_string(r.status));
  // Null means the entry was not judged, which differs from a mask of 0 for one judged without
  // errors.
  if (r.judged()) {
    w.key("error_mask").value(r.mask);
    write_errors(w.key("errors"), r.mask);
  } else {
    w.key("error_mask").null().key("errors").null();
  }
  w.key("sections").begin_object();
  for (size_t i = 0; i < kSectionCount; ++i)
    w.key(section_name(i)).value(to_string(r.sections[i]));
  w.end_object();
  w.key("items").begin_object().key("is_wbc").value(r.items.is_wbc);
  w.key("is_afc").value(r.items.is_afc).key("is_lsc").value(r.items.is_lsc).end_object();
  w.key("properties").begin_object();
  for (const auto& [key, value] : r.properties)
    w.key(key).value(value);
  w.end_object();
  w.key("reasons").begin_object();
  // Lists only sections that have a text. The reason_data object goes by the kind instead, so a
  // section can be in one and not the other.
  for (size_t i = 0; i < kSectionCount; ++i) {
    if (!r.reasons[i].text.empty())
      w.key(section_name(i)).value(r.reasons[i].text);
  }
  w.end_object();
  w.key("reason_data").begin_object();
  for (size_t i = 0; i < kSectionCount; ++i) {
    if (r.reasons[i].what != section_reason::kind::none)
      write_reason(w.key(section_name(i)), r.reasons[i]);
  }
  w.end_object();
  // The log and output are written only on request; without it their keys are absent, not null.
  if (with_log) {
    write_strings(w.key("log"), r.log);
    w.key("output").value(r.output);
  }
  write_calibration(w.key("calibration"), r);
  write_metrics(w.key("metrics"), r.metrics);
  return out;
}

std::string entry_json_warnings(const entry_record& r) {
  // Begins with the comma that continues the open entry. The writer therefore starts in the middle
  // of an object and writes only the array.
  std::string out = ",\"warnings\":";
  json_writer w(out);
  write_strings(w, r.warning_lines(false));
  return out;
}

std::string entry_json(const entry_record& r, bool with_log) {
  return entry_json_body(r, with_log) + entry_json_warnings(r) + "}";
}

namespace {

class json_document : public lot_printer {
 public:
  explicit json_document(const lot_context& c) : c_(c) {}
  std::string begin() const override {
    std::string text;
    json_writer w(text);
    // This object is never closed through the writer; end supplies the last brace once the images
    // and totals are out.
    w.begin_object().key("tool").value(c_.tool_version).key("plugin").value(c_.plugin);
    w.key("plugin_machine").value(c_.plugin_machine);
    w.key("log_source").value(c_.source == log_source::logger_hook ? "logger hook" : "stderr");
    // The object stays open: the images follow.
    return text + ",\n\"images\": [";
  }
  entry_text entry(const entry_record& r, size_t index) const override {
    // The separator goes before every entry but the first, so no knowledge of which is last is
    // needed. The brace is handed over apart from the body, leaving room for lot_part between
    // them.
    return {(index > 0 ? ",\n" : "\n") + entry_json_body(r, c_.log), "}"};
  }
  std::string lot_part(const entry_record& r) const override { return entry_json_warnings(r); }
  std::string end(const lot_summary& t) const override {
    return "\n],\n\"total\": " + totals_json(t) + "}\n";
  }

 private:
  // A copy, so the printer does not depend on the caller's context object staying alive.
  lot_context c_;
};

}  // namespace

std::string totals_json(const lot_summary& t) {
  std::string out;
  json_writer w(out);
  // Finishes a key written just before it, so each call must directly follow its w.key. An absent
  // figure becomes null, which keeps it distinct from a real 0.
  auto maybe = [&w](const std::optional<double>& v) -> json_writer& {
    return v ? w.number(*v) : w.null();
  };
  w.begin_object().key("entries").value(t.entries).key("images").value(t.images());
  w.key("ok").value(t.ok).key("fail").value(t.fail).key("rejected").value(t.rejected);
  w.key("unreadable").value(t.unreadable).key("warned").value(t.warned);
  w.key("yield_pct");
  maybe(t.yield_pct());
  w.key("identical_calibration").begin_array();
  for (const named_group& g : t.identical) {
    w.begin_object().key("calibration").value(g.calibration).key("files").begin_array();
    for (const std::string& f : g.files)
      w.value(utf8_text(f));
    w.end_array().end_object();
  }
  w.end_array().key("capability").begin_array();
  for (const capability_row& c : t.capability) {
    w.begin_object().key("metric").value(c.metric).key("plane");
    // An empty plane name marks a metric that is not kept per plane, and is written as null
    // instead of an empty string.
    if (c.plane.empty())
      w.null();
    else
      w.value(c.plane);
    w.key("lower");
    maybe(c.lower);
    w.key("upper").number(c.upper).key("modules").value(c.modules);
    w.key("not_computed").value(c.not_computed);
    w.key("mean");
    maybe(c.mean);
    w.key("sd");
    maybe(c.sd);
    w.key("cp");
    maybe(c.cp);
    w.key("cpk");
    maybe(c.cpk);
    w.key("cp_low");
    maybe(c.cp_low);
    w.key("cp_high");
    maybe(c.cp_high);
    w.key("cpk_low");
    maybe(c.cpk_low);
    w.key("cpk_high");
    maybe(c.cpk_high);
    w.key("below");
    // Without a lower limit nothing can be below it, so null is written; a 0 would read as a limit
    // that every module met.
    if (c.lower)
      w.value(c.below);
    else
      w.null();
    w.key("above").value(c.above).end_object();
  }
  w.end_array().end_object();
  return out;
}

std::string reason_data_json(const section_reason& r) {
  std::string out;
  json_writer w(out);
  // No reason gives a bare null here, where write_reason would give an object holding only its
  // kind.
  if (r.what == section_reason::kind::none)
    w.null();
  else
    write_reason(w, r);
  return out;
}

std::unique_ptr<lot_printer> json_printer(const lot_context& c) {
  return std::make_unique<json_document>(c);
}

}  // namespace otptool
