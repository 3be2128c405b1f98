/*
 * Turns a session's options, the greeting and each run into length-framed messages, and such
 * messages back into values or a failure. An encoder and its decoder must agree field by field,
 * since nothing in the bytes names a field: a change of order or width on one side has to be made
 * on the other. The encoders put the total length first, while the decoders begin at the first
 * field, so they take the bytes after that length. A read past the end gives zeros and marks the
 * reader bad, and no decoded value is returned before whole() has held.
 */
#include "host/session_wire.h"

#include "host/pipe_io.h"
#include "host/record_view.h"
#include "host/wire.h"

namespace otptool {

std::string encode_options(const session_options& o) {
  wire::out w;
  w.u8(o.log_text);
  w.u8(o.markers_from_text);
  w.u8(o.descriptor);
  w.u8(o.reuse);
  w.u32(static_cast<uint32_t>(o.markers.size()));
  for (const std::string& m : o.markers)
    w.text(m);
  w.u32(static_cast<uint32_t>(o.proof_images.size()));
  for (const std::vector<uint8_t>& image : o.proof_images)
    w.text(std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
  return std::move(w).framed();
}

result<session_options> decode_options(std::string_view bytes) {
  wire::in r(bytes);
  session_options o;
  o.log_text = r.u8() != 0;
  o.markers_from_text = r.u8() != 0;
  o.descriptor = r.u8() != 0;
  o.reuse = r.u8() != 0;
  // The count comes from the message, so the loop also stops at the first bad read: a count of
  // 1000 with no bytes behind it adds one empty string and ends, and whole() then refuses the
  // message.
  for (uint32_t n = r.u32(); n > 0 && !r.bad(); --n)
    o.markers.push_back(r.text());
  for (uint32_t n = r.u32(); n > 0 && !r.bad(); --n) {
    const std::string image = r.text();
    o.proof_images.emplace_back(image.begin(), image.end());
  }
  if (!r.whole())
    return failure{"the session's options were cut short"};
  return o;
}

std::string encode_hello(const result<std::string>& loading) {
  wire::out w;
  w.u8(loading ? 1 : 0);
  w.text(loading ? *loading : loading.error());
  return std::move(w).framed();
}

result<std::string> decode_hello(std::string_view bytes) {
  wire::in r(bytes);
  const bool ok = r.u8() != 0;
  std::string text = r.text();
  if (!r.whole())
    return failure{"its first message was cut short"};
  if (!ok)
    return failure{text};
  return text;
}

bool write_run(int fd, const result<session_result>& run) {
  wire::out w;
  w.u8(run ? 1 : 0);
  if (!run) {
    w.text(run.error());
    return write_all(fd, std::move(w).framed());
  }
  const session_result& s = *run;
  w.u64(s.markers_seen);
  w.u64(s.image_address);
  w.u32(static_cast<uint32_t>(s.log.size()));
  for (const std::string& l : s.log)
    w.text(l);
  w.u32(static_cast<uint32_t>(s.log_origins.size()));
  for (const log_origin& o : s.log_origins) {
    w.u32(static_cast<uint32_t>(o.priority));
    w.text(o.tag);
  }
  w.u32(static_cast<uint32_t>(s.properties.size()));
  for (const auto& [key, value] : s.properties) {
    w.text(key);
    w.text(value);
  }
  w.u32(static_cast<uint32_t>(s.property_writes.size()));
  for (const auto& [key, value] : s.property_writes) {
    w.text(key);
    w.text(value);
  }
  for (uint32_t v : {s.items.is_wbc, s.items.is_afc, s.items.is_lsc, s.items.others})
    w.u32(v);
  w.text(s.output);
  w.u8(s.descriptor ? 1 : 0);
  // The slots go without a count, as the reader fills just those a new descriptor_view already
  // has; the words vary in number and are counted.
  if (s.descriptor) {
    for (const std::string& slot : s.descriptor->slots)
      w.text(slot);
    w.u32(static_cast<uint32_t>(s.descriptor->words.size()));
    for (uint32_t word : s.descriptor->words)
      w.u32(word);
  }
  w.u8(s.image_after ? 1 : 0);
  if (s.image_after) {
    w.u32(static_cast<uint32_t>(s.image_after->size()));
    w.raw(s.image_after->data(), s.image_after->size());
  }
  // The record's bytes follow, in the target's layout: on the target,
  // the record itself (its image pointer is zeroed after the run).
  w.u32(static_cast<uint32_t>(kRecordViewBytes));
#if EEPROM_CTRL_ILP32
  const std::string_view view(reinterpret_cast<const char*>(s.record.get()), kRecordViewBytes);
#else
  const std::vector<uint8_t> copy = record_view(*s.record);
  const std::string_view view(reinterpret_cast<const char*>(copy.data()), copy.size());
#endif
  // The record is not copied into `w` but still belongs to the message, so framed() adds its size
  // to the length: 500 bytes of fields and a record of 76000 give a prefix of 76500.
  return write_all(fd, std::move(w).framed(view.size()), view);
}

result<session_result> decode_run(std::string_view bytes) {
  wire::in r(bytes);
  if (r.u8() == 0) {
    std::string why = r.text();
    if (!r.whole())
      return failure{"its answer was cut short"};
    if (why.empty())
      return failure{"it said the image failed without saying why"};
    return failure{why};
  }
  session_result s;
  s.markers_seen = r.u64();
  s.image_address = r.u64();
  for (uint32_t n = r.u32(); n > 0 && !r.bad(); --n)
    s.log.push_back(r.text());
  for (uint32_t n = r.u32(); n > 0 && !r.bad(); --n) {
    log_origin o;
    // A negative priority survives the unsigned trip: -1 travels as 0xFFFFFFFF and is -1 again
    // here.
    o.priority = static_cast<int>(r.u32());
    o.tag = r.text();
    s.log_origins.push_back(std::move(o));
  }
  for (uint32_t n = r.u32(); n > 0 && !r.bad(); --n) {
    // The key is read in a statement of its own: in a single assignment the right side is
    // evaluated first, which would take the key's bytes for the value.
    std::string key = r.text();
    s.properties[key] = r.text();
  }
  for (uint32_t n = r.u32(); n > 0 && !r.bad(); --n) {
    std::string key = r.text();
    s.property_writes.emplace_back(key, r.text());
  }
  s.items.is_wbc = r.u32();
  s.items.is_afc = r.u32();
  s.items.is_lsc = r.u32();
  s.items.others = r.u32();
  s.output = r.text();
  if (r.u8() != 0) {
    session_result::descriptor_view d;
    for (std::string& slot : d.slots)
      slot = r.text();
    const uint32_t words = r.u32();
    // 65536 words are still read; with 65537 the loop takes none and the check below refuses the
    // message.
    for (uint32_t n = words; n > 0 && n <= (1u << 16) && !r.bad(); --n)
      d.words.push_back(r.u32());
    if (words > (1u << 16))
      return failure{"its answer was cut short or malformed"};
    s.descriptor = std::move(d);
  }
  if (r.u8() != 0) {
    // Its size checked against what the message holds before any is
    // taken: a size the bytes do not back is refused, not allocated.
    const uint32_t bytes_after = r.u32();
    if (bytes_after > (size_t{1} << 24) || bytes_after > r.left())
      return failure{"its answer was cut short or malformed"};
    std::vector<uint8_t> after(bytes_after);
    if (!r.raw(after.data(), after.size()))
      return failure{"its answer was cut short or malformed"};
    s.image_after = std::move(after);
  }
  s.target_record.resize(r.u32() == kRecordViewBytes ? kRecordViewBytes : 0);
  // Any other record length left target_record empty above. That is tested first, because a raw()
  // of no bytes would succeed.
  if (s.target_record.empty() || !r.raw(s.target_record.data(), s.target_record.size()) ||
      !r.whole())
    return failure{"its answer was cut short or malformed"};
  s.record = std::make_unique<eeprom_ctrl>();
  record_from_view(s.target_record, *s.record);
  return s;
}

}  // namespace otptool
