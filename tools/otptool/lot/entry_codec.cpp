/*
 * Flattens an entry's record, or the task handed to a worker, into one byte string and rebuilds it
 * on the other side. The bytes carry no field names or tags, so encode and decode must name the
 * same fields, in the same order and with the same types. The reader never fails midway: it notes
 * a shortage and goes on with zeros, and the decoders check once at the end before they return
 * anything.
 */
#include "lot/entry_codec.h"

#include <cstring>
#include <type_traits>

namespace otptool {

namespace {

// Writer and reader of the same process image (a worker is a fork of the
// parent): values in native order, strings and lists by their length.
class writer {
 public:
  template <typename T>
  void raw(const T& v) {
    // Copying bytes is valid only for trivially copyable types; a string or vector would send its
    // pointers instead of its content.
    static_assert(std::is_trivially_copyable_v<T>);
    out_.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  void text(const std::string& s) {
    raw(static_cast<uint64_t>(s.size()));
    out_ += s;
  }
  void texts(const std::vector<std::string>& v) {
    raw(static_cast<uint64_t>(v.size()));
    for (const std::string& s : v)
      text(s);
  }
  // One byte says whether a value follows, and an empty optional sends nothing more.
  template <typename T>
  void optional(const std::optional<T>& v) {
    raw(static_cast<uint8_t>(v.has_value()));
    if (v)
      raw(*v);
  }
  // Same bytes as for std::optional, so the reader needs just one counterpart.
  template <typename T>
  void optional(const boxed_optional<T>& v) {
    raw(static_cast<uint8_t>(v.has_value()));
    if (v)
      raw(*v);
  }
  // Moves the buffer out, so the writer is finished after this.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// Reads what writer wrote; past the end it reads zeros and remembers that
// the message was cut short.
class reader {
 public:
  explicit reader(const std::string& s) : s_(s) {}
  template <typename T>
  T raw() {
    static_assert(std::is_trivially_copyable_v<T>);
    T v{};
    // at_ never passes the size, so this unsigned subtraction cannot wrap. With 5 bytes left, an
    // eight-byte read gives 0 and marks the message as cut.
    if (sizeof v <= s_.size() - at_) {
      std::memcpy(&v, s_.data() + at_, sizeof v);
      at_ += sizeof v;
    } else {
      short_ = true;
      // Jumping to the end makes later reads come up short too, instead of picking up the leftover
      // bytes as other fields.
      at_ = s_.size();
    }
    return v;
  }
  std::string text() {
    const uint64_t n = raw<uint64_t>();
    // Compares the length with what is left; adding it to at_ could overflow when the length is
    // damaged.
    if (n > s_.size() - at_) {
      short_ = true;
      at_ = s_.size();
      return {};
    }
    std::string out = s_.substr(at_, n);
    at_ += n;
    return out;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> v;
    // Stops at the first shortage, so a damaged count cannot keep the loop adding empty strings.
    for (uint64_t n = raw<uint64_t>(); n > 0 && !short_; --n)
      v.push_back(text());
    return v;
  }
  template <typename T>
  std::optional<T> optional() {
    if (raw<uint8_t>() == 0)
      return std::nullopt;
    return raw<T>();
  }
  bool cut() const { return short_; }
  bool whole() const { return !short_ && at_ == s_.size(); }

 private:
  // Held by reference, so the message must outlive the reader.
  const std::string& s_;
  size_t at_ = 0;
  bool short_ = false;
};

}  // namespace

std::string entry_message::encode() const {
  writer w;
  w.text(fatal);
  const entry_record& r = record;
  w.text(r.file);
  w.raw(static_cast<uint64_t>(r.bytes));
  w.text(r.image_sha256);
  w.raw(r.status);
  w.text(r.error);
  w.raw(r.mask);
  w.raw(r.sections);
  // No count is sent for the reasons, nor for the metric values below: both sides walk the
  // record's own containers, which must have the same size in each.
  for (const section_reason& reason : r.reasons) {
    w.raw(reason.what);
    w.text(reason.text);
    for (uint32_t v : {reason.image_bytes, reason.needs_first, reason.needs_last,
                       reason.flag_offset, reason.sum_first, reason.sum_last})
      w.raw(v);
    w.raw(reason.flag);
    w.raw(reason.computed);
    w.raw(reason.stored);
  }
  w.optional(r.module);
  w.optional(r.awb);
  w.optional(r.af);
  w.raw(r.metrics.measured);
  for (const std::optional<double>& v : r.metrics.values)
    w.optional(v);
  w.raw(r.metrics.gaps);
  w.optional(r.digests.lsc);
  w.texts(r.warnings);
  w.texts(r.log);
  // Lists of structures send a count and then their fields one by one, because their strings
  // cannot be copied as raw bytes.
  w.raw(static_cast<uint64_t>(r.log_origins.size()));
  for (const log_origin& o : r.log_origins) {
    w.raw(o.priority);
    w.text(o.tag);
  }
  w.text(r.output);
  w.raw(static_cast<uint64_t>(r.properties.size()));
  for (const auto& [key, value] : r.properties) {
    w.text(key);
    w.text(value);
  }
  w.raw(r.items);
  w.optional(r.converted);
  w.optional(r.maps);
  w.raw(static_cast<uint64_t>(rendered.size()));
  for (const entry_text& t : rendered) {
    w.text(t.body);
    w.text(t.tail);
  }
  return w.take();
}

result<entry_message> entry_message::decode(const std::string& bytes) {
  reader in(bytes);
  entry_message m;
  m.fatal = in.text();
  entry_record& r = m.record;
  r.file = in.text();
  r.bytes = in.raw<uint64_t>();
  r.image_sha256 = in.text();
  r.status = in.raw<verdict>();
  r.error = in.text();
  r.mask = in.raw<uint32_t>();
  // decltype ties the width read to the field's own type, which is also what encode wrote.
  r.sections = in.raw<decltype(r.sections)>();
  for (section_reason& reason : r.reasons) {
    reason.what = in.raw<section_reason::kind>();
    reason.text = in.text();
    for (uint32_t* v : {&reason.image_bytes, &reason.needs_first, &reason.needs_last,
                        &reason.flag_offset, &reason.sum_first, &reason.sum_last})
      *v = in.raw<uint32_t>();
    reason.flag = in.raw<uint8_t>();
    reason.computed = in.raw<uint16_t>();
    reason.stored = in.raw<uint16_t>();
  }
  r.module = in.optional<module_info>();
  r.awb = in.optional<awb_values>();
  r.af = in.optional<af_codes>();
  r.metrics.measured = in.raw<decltype(r.metrics.measured)>();
  for (std::optional<double>& v : r.metrics.values)
    v = in.optional<double>();
  r.metrics.gaps = in.raw<decltype(r.metrics.gaps)>();
  r.digests.lsc = in.optional<uint64_t>();
  r.warnings = in.texts();
  r.log = in.texts();
  for (uint64_t n = in.raw<uint64_t>(); n > 0 && !in.cut(); --n) {
    log_origin o;
    o.priority = in.raw<int>();
    o.tag = in.text();
    r.log_origins.push_back(std::move(o));
  }
  r.output = in.text();
  for (uint64_t n = in.raw<uint64_t>(); n > 0 && !in.cut(); --n) {
    std::string key = in.text();
    // The key is read in its own statement first, because the value follows it in the bytes.
    r.properties[std::move(key)] = in.text();
  }
  r.items = in.raw<item_words>();
  r.converted = in.optional<converted_record>();
  r.maps = in.optional<calibration_maps>();
  for (uint64_t n = in.raw<uint64_t>(); n > 0 && !in.cut(); --n) {
    entry_text t;
    t.body = in.text();
    t.tail = in.text();
    m.rendered.push_back(std::move(t));
  }
  // The status was copied in as raw bytes, so it may hold a number that is no verdict; it is
  // checked before the record is handed on.
  const bool valid_status = static_cast<size_t>(r.status) < kVerdicts;
  if (!in.whole() || !valid_status)
    return failure{"its message was cut short or malformed"};
  return m;
}

// The path goes before the problem, and decode_entry reads them back in that order.
std::string encode_entry(const lot_entry& e) {
  writer w;
  w.text(e.path);
  w.text(e.problem);
  return w.take();
}

result<lot_entry> decode_entry(const std::string& bytes) {
  reader in(bytes);
  lot_entry e;
  e.path = in.text();
  e.problem = in.text();
  if (!in.whole())
    return failure{"its task was cut short or malformed"};
  return e;
}

}  // namespace otptool
