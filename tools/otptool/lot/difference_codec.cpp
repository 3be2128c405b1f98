/*
 * Packs either a list of differences or a reason for not judging into one framed message, and
 * unpacks it again. The first byte tells the two apart, 1 for differences and 0 for a reason, so
 * the encoders and the decoder must agree on it and on the field order.
 */
#include "lot/difference_codec.h"

#include <algorithm>
#include <string_view>

#include "host/wire.h"

namespace otptool {

std::string encode_differences(const std::vector<run_difference>& d) {
  wire::out w;
  w.u8(1);
  w.u32(static_cast<uint32_t>(d.size()));
  for (const run_difference& x : d) {
    for (const std::string* t : {&x.kind, &x.where, &x.old_value, &x.new_value})
      w.text(*t);
    w.u64(x.at);
  }
  return std::move(w).framed();
}

std::string encode_not_judged(const std::string& why) {
  wire::out w;
  w.u8(0);
  w.text(why);
  return std::move(w).framed();
}

result<std::vector<run_difference>> decode_differences(const std::string& framed) {
  // Skips the four bytes of framing; the minimum keeps substr from throwing on a shorter message.
  wire::in r(std::string_view(framed).substr(std::min<size_t>(framed.size(), 4)));
  if (r.u8() == 0) {
    // Why the image was not judged; a message cut short says so instead.
    const std::string why = r.text();
    if (!r.whole() || why.empty())
      return failure{"not judged: its message was cut short"};
    return failure{why};
  }
  const uint32_t n = r.u32();
  // Capping the count stops a damaged one from sizing a huge vector.
  std::vector<run_difference> d(n <= 64 ? n : 0);  // at most one of each kind
  for (run_difference& x : d) {
    for (std::string* t : {&x.kind, &x.where, &x.old_value, &x.new_value})
      *t = r.text();
    x.at = static_cast<size_t>(r.u64());
  }
  if (!r.whole())
    return failure{"not judged: its message was cut short"};
  return d;
}

}  // namespace otptool
