// The formatting driver: argument checks, verdict, and state across calls.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/plugin_host.h"
#include "tools/otpimage/sample.h"

namespace lumdo_test {
namespace {

using otpimage::image_writer;
using otpimage::section_id;
using otpimage::section_state;

// Runs images through the formatting entry and checks what the host sees: log lines, the two
// status properties and, through the items entry, the availability words. Two kinds of state stay
// in the plug-in between calls. A failure mask gathers bits (1 module info, 2 white balance, 4
// golden tolerance, 8 autofocus, 16 autofocus range, 32 PDAF, 64 lens shading), and a mask other
// than 0 is published as "fail" with its decimal value. The availability words follow the latest
// run instead. Tests that need an empty mask for a further image reload the plug-in first.
constexpr char kDriver[] = "lumdo_s5k3m3_ondrel_eeprom_format_calibration_data";

// The text brings its own newline. The # stands where the log has a line number, so a captured
// line equals this only after masking.
std::string driver_line(const std::string& text) {
  return "<SENSOR><ERROR> " + std::string(kDriver) + ": #: " + text;
}

using DriverTest = PluginTest;

// The null check comes after the name and Enter lines but before the buffer size is logged. It is
// no section failure, so neither status property is written.
TEST_F(DriverTest, NullRecordLogsThreeLinesAndPublishesNothing) {
  clear_log();
  plugin->format(nullptr);
  EXPECT_EQ(
      masked(captured_texts()),
      (std::vector<std::string>{driver_line(std::string(kDriver) + "\n"), driver_line("Enter\n"),
                                driver_line("failed NULL pointer detected ctrl\n")}));
  EXPECT_EQ(property(kStatusKey), kUnset);
  EXPECT_EQ(property(kStatusValueKey), kUnset);
}

TEST_F(DriverTest, CallsStoppedAtTheirChecksRunNoHandlerAndChangeNothing) {
  // State an earlier run left: mask 0x48, is_wbc 1, is_afc 0, is_lsc 0.
  run(image_writer(otpimage::sample_values())
          .state(section_id::lsc, section_state::corrupt)
          .state(section_id::af, section_state::empty)
          .build());
  // Drops what that run published, so that property_writes() below lists just the writes of the
  // refused calls, of which there must be none.
  forget_properties();
  const auto& image = otpimage::sample_image();
  // A null buffer or a zero size is enough on its own: the full size comes without a buffer, and
  // the real image comes with size 0.
  struct {
    const uint8_t* buffer;
    uint32_t size;
  } cases[] = {{nullptr, 2903}, {nullptr, 0}, {image.data(), 0}};
  for (const auto& c : cases) {
    record host(0x5C);
    host->otp_buffer = const_cast<uint8_t*>(c.buffer);
    host->otp_num_bytes = c.size;
    const std::vector<uint8_t> before(host.bytes().begin(), host.bytes().end());
    clear_log();
    plugin->format(host.get());
    char pointer[32];
    // The text that %p gives depends on the C library, so the expected pointer is printed with the
    // same conversion.
    std::snprintf(pointer, sizeof pointer, "%p", static_cast<const void*>(c.buffer));
    EXPECT_EQ(masked(captured_texts()),
              (std::vector<std::string>{
                  driver_line(std::string(kDriver) + "\n"), driver_line("Enter\n"),
                  driver_line("Total bytes in OTP buffer: " + std::to_string(c.size) + "\n"),
                  driver_line("failed: Buff pointer " + std::string(pointer) + " buffer size " +
                              std::to_string(c.size) + "\n")}));
    EXPECT_TRUE(std::equal(before.begin(), before.end(), host.bytes().begin()));
  }
  plugin->format(nullptr);
  EXPECT_TRUE(property_writes().empty());
  const item_words reported = items();
  EXPECT_EQ(reported.is_wbc, 1u);
  EXPECT_EQ(reported.is_afc, 0u);
  EXPECT_EQ(reported.is_lsc, 0u);
  // The mask too: a flawless image now reports exactly the earlier bits.
  run(otpimage::sample_image());
  EXPECT_EQ(property(kStatusValueKey), "72");
}

TEST_F(DriverTest, FlawlessImagePublishesOkAndLeavesTheValueAlone) {
  const auto lines = run(otpimage::sample_image());
  // Compares the whole list of writes, not just the final state. On "ok" the value key is not
  // written, so it would keep whatever an earlier failure put there.
  EXPECT_EQ(property_writes(), (std::vector<property_write>{{kStatusKey, "ok"}}));
  EXPECT_FALSE(has_line_starting(lines, driver_line("failed. OTP ERROR")));
  const item_words reported = items();
  EXPECT_EQ(reported.is_wbc, 1u);
  EXPECT_EQ(reported.is_afc, 1u);
  EXPECT_EQ(reported.is_lsc, 1u);
}

TEST_F(DriverTest, ErasedOrBlankFlagsFailWith107) {
  // Neither byte is 1, so each section counts as empty: 1 + 2 + 8 + 32 + 64 = 107 = 0x6b. Bits 4
  // and 16 stay out, since they come from limit tests on converted data. The reload keeps the
  // second flag from passing on bits left by the first.
  for (uint8_t flag : {uint8_t{0x00}, uint8_t{0xFF}}) {
    reload();
    forget_properties();
    image_writer w(otpimage::sample_values());
    for (section_id id : otpimage::all_sections)
      w.flag(id, flag);
    const auto lines = run(w.build());
    // Status first, then its value.
    EXPECT_EQ(property_writes(),
              (std::vector<property_write>{{kStatusKey, "fail"}, {kStatusValueKey, "107"}}));
    EXPECT_EQ(mask_line_number(lines.back()), driver_line("failed. OTP ERROR. 0x6b\n"));
  }
}

TEST_F(DriverTest, OneFailingSectionDoesNotStopTheOthers) {
  struct {
    section_id section;
    section_state state;
    const char* value;
  } cases[] = {
      {section_id::module_info, section_state::empty, "1"},
      {section_id::awb, section_state::corrupt, "2"},
      {section_id::af, section_state::empty, "8"},
      {section_id::pdaf, section_state::corrupt, "32"},
      {section_id::lsc, section_state::empty, "64"},
  };
  for (const auto& c : cases) {
    // Without a fresh load the bits would add up, and the second case would report 1 + 2 = 3
    // instead of 2.
    reload();
    const auto lines =
        run(image_writer(otpimage::sample_values()).state(c.section, c.state).build());
    EXPECT_EQ(property(kStatusKey), "fail");
    EXPECT_EQ(property(kStatusValueKey), c.value);
    // Every handler ran: the last one's flag line is there.
    EXPECT_TRUE(has_line_starting(
        lines, "<SENSOR><ERROR> lumdo_s5k3m3_ondrel_eeprom_format_pdafgain: #: xnnn => flag="));
    EXPECT_TRUE(has_line_starting(
        lines, "<SENSOR><ERROR> lumdo_s5k3m3_ondrel_eeprom_format_afdata: #: Enter"));
  }
}

TEST_F(DriverTest, GoldenToleranceAloneFailsWith4) {
  otpimage::otp_values v = otpimage::sample_values();
  // Code 512 decodes to 511.5 / 1023 = 0.5 and golden 445 to 444.5 / 1023. They are 67 codes
  // apart, 15.07 % of the golden value and just out of tolerance. The section itself is valid, so
  // is_wbc stays 1 beside the "fail".
  v.awb.r_over_g = 512;
  v.awb.golden_r_over_g = 445;
  run(image_writer(v).build());
  EXPECT_EQ(property(kStatusKey), "fail");
  EXPECT_EQ(property(kStatusValueKey), "4");
  EXPECT_EQ(items().is_wbc, 1u);
}

// Each handler ORs its bit: a later run that fails in one section alone
// keeps every bit of the earlier one.
TEST_F(DriverTest, EveryHandlerKeepsTheBitsOfEarlierRuns) {
  const otpimage::otp_values sample = otpimage::sample_values();
  otpimage::otp_values off_limits = sample;  // 0x04 and 0x10, both sections valid
  off_limits.awb.r_over_g = 512;
  off_limits.awb.golden_r_over_g = 445;
  // Macro equal to infinity is a distance of 0, which sets the range bit. Together with the golden
  // bit this image yields 4 + 16 = 20.
  off_limits.af.macro = 300;
  off_limits.af.infinity = 300;
  struct row {
    const char* name;
    otpimage::image_bytes first, second;
    const char* value;
  };
  std::vector<row> rows;
  // For white balance the first run leaves 1 + 8 + 32 + 64 = 105 and the second adds 2. A handler
  // that assigned the mask instead of ORing into it would wipe the 105, because in the second run
  // it is the one handler with a bit to set.
  for (section_id id : otpimage::all_sections) {
    rows.push_back(
        {"only this section valid, then only it empty",
         image_writer(sample).all(section_state::empty).state(id, section_state::valid).build(),
         image_writer(sample).state(id, section_state::empty).build(), "107"});
  }
  // Here 20 + 1 = 21. In the next row the limit bits come second and have to keep the section
  // bits: 107 + 20 = 127.
  rows.push_back({"limits, then module info empty", image_writer(off_limits).build(),
                  image_writer(sample).state(section_id::module_info, section_state::empty).build(),
                  "21"});
  rows.push_back({"all empty, then limits", image_writer(sample).all(section_state::empty).build(),
                  image_writer(off_limits).build(), "127"});
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i << ": " << rows[i].name);
    reload();
    run(rows[i].first);
    run(rows[i].second);
    EXPECT_EQ(property(kStatusValueKey), rows[i].value);
  }
}

// Each availability byte lands in its own item word and its own place of
// the line; the three other words are 0 whatever the host left in them.
TEST_F(DriverTest, ItemsReportEachAvailabilityInItsOwnWord) {
  struct {
    std::vector<section_id> empty;
    uint32_t wbc, afc, lsc;
  } cases[] = {
      {{}, 1, 1, 1},
      {{section_id::af, section_id::lsc}, 1, 0, 0},
      {{section_id::awb, section_id::lsc}, 0, 1, 0},
      {{section_id::awb, section_id::af}, 0, 0, 1},
  };
  // No reload between the cases: failure bits pile up, but these checks look at the words alone,
  // and a word has to come back from 0 to 1 once its section is valid again.
  for (const auto& c : cases) {
    image_writer w(otpimage::sample_values());
    for (section_id id : c.empty)
      w.state(id, section_state::empty);
    run(w.build());
    const item_words words = items();  // into a record filled with 0xEE
    EXPECT_EQ(words.is_wbc, c.wbc);
    EXPECT_EQ(words.is_afc, c.afc);
    EXPECT_EQ(words.is_lsc, c.lsc);
    EXPECT_EQ(words.item_224, 0u);
    EXPECT_EQ(words.item_240, 0u);
    EXPECT_EQ(words.item_244, 0u);
    char line[128];
    std::snprintf(line, sizeof line,
                  "is_wbc:%u,is_afc:%u,is_lsc:%u,is_dpc:0,is_insensor:0,  is_ois:0\n", c.wbc, c.afc,
                  c.lsc);
    EXPECT_EQ(mask_line_number(captured_texts().back()),
              "<SENSOR><ERROR> lumdo_s5k3m3_ondrel_eeprom_get_calibration_items: #: " +
                  std::string(line));
  }
}

TEST_F(DriverTest, MaskAccumulatesWhileAvailabilityFollowsTheLatestRun) {
  const otpimage::otp_values v = otpimage::sample_values();
  run(image_writer(v).state(section_id::af, section_state::empty).build());
  EXPECT_EQ(property(kStatusValueKey), "8");
  item_words reported = items();
  EXPECT_EQ(reported.is_afc, 0u);
  EXPECT_EQ(reported.is_wbc, 1u);

  // A wb-valid, lsc-corrupt, af-empty run, as the host would then read it.
  run(image_writer(v)
          .state(section_id::lsc, section_state::corrupt)
          .state(section_id::af, section_state::empty)
          .build());
  reported = items();
  EXPECT_EQ(reported.is_wbc, 1u);
  EXPECT_EQ(reported.is_lsc, 0u);
  EXPECT_EQ(reported.is_afc, 0u);
  EXPECT_EQ(reported.item_224 + reported.item_240 + reported.item_244, 0u);
  EXPECT_EQ(mask_line_number(captured_texts().back()),
            "<SENSOR><ERROR> lumdo_s5k3m3_ondrel_eeprom_get_calibration_items: #: "
            "is_wbc:1,is_afc:0,is_lsc:0,is_dpc:0,is_insensor:0,  is_ois:0\n");
  // The autofocus bit was already set, so failing again changes nothing, and lens shading adds its
  // own: 8 + 64 = 72 = 0x48.
  EXPECT_EQ(property(kStatusValueKey), "72");

  // A flawless image now: every availability byte back to 1, the verdict
  // still "fail" with the earlier bits.
  const auto lines = run(otpimage::sample_image());
  EXPECT_EQ(property(kStatusKey), "fail");
  EXPECT_EQ(property(kStatusValueKey), "72");
  EXPECT_EQ(mask_line_number(lines.back()), driver_line("failed. OTP ERROR. 0x48\n"));
  reported = items();
  EXPECT_EQ(reported.is_wbc + reported.is_afc + reported.is_lsc, 3u);
}

TEST_F(DriverTest, ASecondHandleSharesTheLoadedState) {
  run(image_writer(otpimage::sample_values()).all(section_state::empty).build());
  EXPECT_EQ(property(kStatusKey), "fail");
  // Opened while the fixture's handle is still open. The image formatted through it is flawless,
  // so the "fail" can come only from bits that the first handle's run left.
  loaded_plugin second;  // a second handle on the same load
  record r;
  format_and_capture(second, r, otpimage::sample_image());
  EXPECT_EQ(property(kStatusKey), "fail");
}

// A plain TEST on purpose: a fixture would hold a handle of its own for the whole test, and the
// library would stay loaded with its mask. The fixture's preparation is therefore done by hand
// here.
TEST(DriverReloadTest, UnloadingEndsTheState) {
  forget_properties();
  start_log_capture();
  {
    // The inner scope closes this handle before the next load. If it were still open, the second
    // run would report "fail" as well.
    loaded_plugin plugin;
    record r;
    format_and_capture(plugin, r,
                       image_writer(otpimage::sample_values()).all(section_state::empty).build());
    EXPECT_EQ(property(kStatusKey), "fail");
  }
  loaded_plugin plugin;
  record r;
  format_and_capture(plugin, r, otpimage::sample_image());
  EXPECT_EQ(property(kStatusKey), "ok");
}

}  // namespace
}  // namespace lumdo_test
