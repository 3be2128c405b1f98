// What a formatting run may write into the host's record, byte by byte: the
// converted fields of valid sections and nothing else; a failed section
// leaves the record as it was.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "tests/support/plugin_host.h"
#include "tests/support/record_footprint.h"
#include "tools/otpimage/sample.h"

namespace lumdo_test {
namespace {

using otpimage::image_writer;
using otpimage::section_state;

// A record whose every byte differs from its neighbours.
record patterned() {
  record r;
  auto bytes = r.bytes();
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = record_pattern(i);
  return r;
}

using FootprintTest = PluginTest;

TEST_F(FootprintTest, ValidRunWritesOnlyTheConvertedFields) {
  rec = patterned();
  rec.attach(otpimage::sample_image());
  const std::vector<uint8_t> before(rec.bytes().begin(), rec.bytes().end());
  plugin->format(rec.get());
  ASSERT_EQ(property(kStatusKey), "ok");

  const record_bytes_mask writable = writable_by_format();
  for (size_t i = 0; i < before.size(); ++i) {
    if (!writable[i])
      EXPECT_EQ(rec.bytes()[i], before[i]) << "record byte " << i;
  }

  // The sample's codes: r/g 561, b/g 636, gr/gb 1025; each ratio is
  // (code - 0.5) / 1023 rounded once to single precision.
  const otpimage::otp_values& v = otpimage::sample_values();
  ASSERT_EQ(v.awb.r_over_g, 561);
  ASSERT_EQ(v.awb.b_over_g, 636);
  ASSERT_EQ(v.awb.gr_over_gb, 1025);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(rec->r_over_g[i], static_cast<float>(560.5 / 1023.0));
    EXPECT_EQ(rec->b_over_g[i], static_cast<float>(635.5 / 1023.0));
  }
  EXPECT_EQ(rec->gr_over_gb, 1.0f / static_cast<float>(1024.5 / 1023.0));
  for (const lsc_mesh_table& slot : rec->lsc_tables) {
    EXPECT_EQ(slot.mesh_size, 221);
    for (size_t k = 0; k < 221; ++k) {
      EXPECT_EQ(slot.r_gain[k], v.lsc.planes[0][k]);
      EXPECT_EQ(slot.gr_gain[k], v.lsc.planes[1][k]);
      EXPECT_EQ(slot.gb_gain[k], v.lsc.planes[2][k]);
      EXPECT_EQ(slot.b_gain[k], v.lsc.planes[3][k]);
    }
  }
  const pdaf_gain_block& pdaf = rec->pdaf;
  EXPECT_EQ(pdaf.VersionNum, v.pdaf.version);
  EXPECT_EQ(pdaf.MapWidth, v.pdaf.map_width);
  EXPECT_EQ(pdaf.MapHeight, v.pdaf.map_height);
  for (size_t k = 0; k < 475; ++k) {
    EXPECT_EQ(pdaf.Left_GainMap[k], k < 221 ? v.pdaf.left[k] : 0) << k;
    EXPECT_EQ(pdaf.Right_GainMap[k], k < 221 ? v.pdaf.right[k] : 0) << k;
  }
  for (size_t k = 0; k < 48; ++k)
    EXPECT_EQ(pdaf.pdccc_values[k], v.pdaf.pdccc[k]);
  EXPECT_EQ(pdaf.q_format, v.pdaf.q_format);
  EXPECT_EQ(pdaf.pdccc_width, v.pdaf.pdccc_width);
  EXPECT_EQ(pdaf.pdccc_height, v.pdaf.pdccc_height);
}

TEST_F(FootprintTest, FailedSectionsLeaveTheRecordAsItWas) {
  // Over the host's own contents, and over an earlier valid run's data; the
  // availability bytes follow the failed run in both.
  rec = patterned();
  for (bool after_valid_run : {false, true}) {
    for (section_state state : {section_state::empty, section_state::corrupt}) {
      SCOPED_TRACE(testing::Message()
                   << (after_valid_run ? "after a valid run, " : "over host contents, ")
                   << (state == section_state::empty ? "empty" : "corrupt"));
      if (after_valid_run) {
        run(otpimage::sample_image());
        const item_words valid = items();
        ASSERT_EQ(valid.is_wbc + valid.is_afc + valid.is_lsc, 3u);
      }
      const otpimage::image_bytes failing =
          image_writer(otpimage::sample_values()).all(state).build();
      rec.attach(failing);
      const std::vector<uint8_t> before(rec.bytes().begin(), rec.bytes().end());
      plugin->format(rec.get());
      EXPECT_TRUE(std::equal(before.begin(), before.end(), rec.bytes().begin()));
      const item_words words = items();
      EXPECT_EQ(words.is_wbc, 0u);
      EXPECT_EQ(words.is_afc, 0u);
      EXPECT_EQ(words.is_lsc, 0u);
    }
  }
  EXPECT_EQ(property(kStatusValueKey), "107");
}

TEST_F(FootprintTest, LensShadingWritesAllFourSlotsAlikeAndFullScale) {
  otpimage::otp_values v = otpimage::sample_values();
  v.lsc.planes[0][0] = 0xFFFF;
  v.lsc.planes[3][220] = 0x8000;
  run(v);
  for (const lsc_mesh_table& slot : rec->lsc_tables) {
    EXPECT_EQ(slot.r_gain[0], 65535.0f);
    EXPECT_EQ(slot.b_gain[220], 32768.0f);
  }
}

}  // namespace
}  // namespace lumdo_test
