/*
 * Drives the plug-in's entries over one image and aborts at the first broken rule. exercise()
 * resets the shared calibration_state and a single reused record, then runs the entries in a fixed
 * order, checking after each. Stray writes show up by comparing the record with a pristine copy of
 * its byte pattern.
 */
#include "fuzz/exercise.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "eeprom_lib_descriptor.h"
#include "platform/log.h"
#include "plugin/calibration_state.h"
#include "tests/support/record_footprint.h"

namespace {

// Every line is still formatted by the stand-in; it is just not kept.
void discard(const __android_log_message*) {}

struct byte_range {
  size_t first, size;
};

// The runs of bytes a call must leave alone, for a quick memcmp each.
std::vector<byte_range> protected_ranges(const lumdo_test::record_bytes_mask& writable) {
  std::vector<byte_range> ranges;
  for (size_t i = 0; i < writable.size();) {
    // Input fields are skipped as well as writable ones: exercise() sets the buffer pointer and
    // length itself, so they no longer match the pattern.
    if (writable[i] || lumdo_test::is_input_field(i)) {
      ++i;
      continue;
    }
    // Extends to the longest run: in 12 bytes with only 4 to 7 writable, the runs are {0, 4} and
    // {8, 4}.
    size_t j = i;
    while (j < writable.size() && !writable[j] && !lumdo_test::is_input_field(j))
      ++j;
    ranges.push_back({i, j - i});
    i = j;
  }
  return ranges;
}

struct fuzz_record {
  fuzz_record() {
    __android_log_set_logger(discard);
    ctrl = static_cast<eeprom_ctrl*>(std::malloc(sizeof(eeprom_ctrl)));
    pristine = static_cast<uint8_t*>(std::malloc(sizeof(eeprom_ctrl)));
    for (size_t i = 0; i < sizeof(eeprom_ctrl); ++i)
      pristine[i] = lumdo_test::record_pattern(i);
  }
  eeprom_ctrl* ctrl;
  uint8_t* pristine;
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(ctrl); }
};

// Checks that concern no particular record byte pass offset 0.
[[noreturn]] void violated(const char* what, size_t offset) {
  std::fprintf(stderr, "invariant violated: %s (record byte %zu)\n", what, offset);
  std::abort();
}

void check_state() {
  if (calibration_state.otp_error_mask & ~OTP_ERR_ALL)
    violated("mask bit outside 0x7F", 0);
  if (calibration_state.is_wbc > 1 || calibration_state.is_afc > 1 ||
      calibration_state.is_lsc > 1) {
    violated("availability byte not 0 or 1", 0);
  }
}

// Bytes no entry may write keep the pattern; `writable` are those this
// call may change.
void check_record(fuzz_record& r, const std::vector<byte_range>& untouched) {
  for (const byte_range& b : untouched) {
    if (std::memcmp(r.bytes() + b.first, r.pristine + b.first, b.size) != 0) {
      // The offset reported is where the run starts, not the byte that differs.
      violated("write outside the allowed fields", b.first);
    }
  }
}

}  // namespace

void exercise(const uint8_t* image, size_t size) {
  static fuzz_record r;
  static const std::vector<byte_range> writable_format =
      protected_ranges(lumdo_test::writable_by_format());
  // The items call follows formatting on the same record with no reset between, so bytes that
  // either may write are exempt.
  static const std::vector<byte_range> writable_all = [] {
    lumdo_test::record_bytes_mask m = lumdo_test::writable_by_format();
    const lumdo_test::record_bytes_mask items = lumdo_test::writable_by_items();
    for (size_t i = 0; i < m.size(); ++i)
      m[i] = m[i] || items[i];
    return protected_ranges(m);
  }();

  calibration_state = {};
  std::memcpy(r.bytes(), r.pristine, sizeof(eeprom_ctrl));
  // Set after the pattern is copied in, which would otherwise overwrite both fields.
  r.ctrl->otp_buffer = const_cast<uint8_t*>(image);
  r.ctrl->otp_num_bytes = static_cast<uint32_t>(size);

  uint32_t mask_before = 0;
  for (int call = 0; call < 3; ++call) {
    lumdo_s5k3m3_ondrel_eeprom_format_calibration_data(r.ctrl);
    check_state();
    check_record(r, writable_format);
    // Bits may be added between calls but not lost: 0x05 followed by 0x04 aborts, 0x05 followed by
    // 0x07 passes.
    if ((calibration_state.otp_error_mask & mask_before) != mask_before) {
      violated("a mask bit was cleared", 0);
    }
    mask_before = calibration_state.otp_error_mask;
  }
  lumdo_s5k3m3_ondrel_eeprom_format_lensshading(r.ctrl);
  check_state();
  check_record(r, writable_format);

  lumdo_s5k3m3_ondrel_eeprom_get_calibration_items(r.ctrl);
  check_record(r, writable_all);
  if (r.ctrl->is_wbc != calibration_state.is_wbc || r.ctrl->is_afc != calibration_state.is_afc ||
      r.ctrl->is_lsc != calibration_state.is_lsc || r.ctrl->item_224 != 0 ||
      r.ctrl->item_240 != 0 || r.ctrl->item_244 != 0) {
    // The offset is that of item_224 whichever word differs.
    violated("item words differ from the state", offsetof(eeprom_ctrl, item_224));
  }
}
