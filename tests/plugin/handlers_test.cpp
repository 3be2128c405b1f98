// The section checksum and the five section handlers, through the loaded
// plug-in: what each logs, converts and reports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/plugin_host.h"
#include "tools/otpimage/sample.h"

namespace lumdo_test {
namespace {

using otpimage::image_bytes;
using otpimage::image_writer;
using otpimage::otp_values;
using otpimage::section_id;
using otpimage::section_state;

// Checks the section checksum and the five handlers one at a time, by cutting a handler's lines
// out of the log of a whole run and reading back the record, the item words and the properties. A
// typical test alters a few sample values, lets image_writer lay out and checksum the image, runs
// it and compares the result with figures worked out by hand. Lens shading is also called
// directly, through its own exported entry. The failure mask outlives a run, so where one case
// sets a bit that the next must not show, the plug-in is reloaded in between.
constexpr char kChecksum[] = "lumdo_s5k3m3_checksum";
constexpr char kModuleInfo[] = "lumdo_s5k3m3_ondrel_eeprom_get_module_info";
constexpr char kWb[] = "lumdo_s5k3m3_ondrel_eeprom_format_wbdata";
constexpr char kLsc[] = "lumdo_s5k3m3_ondrel_eeprom_format_lensshading";
constexpr char kAf[] = "lumdo_s5k3m3_ondrel_eeprom_format_afdata";
constexpr char kPdaf[] = "lumdo_s5k3m3_ondrel_eeprom_format_pdafgain";

// Adds the newline itself, so texts are passed without one. The # stands for the masked line
// number.
std::string sensor(const char* fn, const std::string& text) {
  return "<SENSOR><ERROR> " + std::string(fn) + ": #: " + text + "\n";
}
// Dump lines carry no severity prefix and have no space after the #, unlike those built by
// sensor().
std::string dump(const char* fn, const std::string& text) {
  return std::string(fn) + ":#," + text + "\n";
}

// The lines a handler wrote in one run, the checksum's among them: from its
// Enter line up to the next line of another function.
std::vector<std::string> block_of(const std::vector<std::string>& lines, const char* fn) {
  std::vector<std::string> out;
  bool inside = false;
  // The colon keeps a function from matching another one whose name merely starts with the same
  // text. All handlers log their checksum under one shared name, so such lines cannot open a
  // block; they count only once the handler's own line has opened it.
  const std::string own_sensor = "<SENSOR><ERROR> " + std::string(fn) + ":";
  const std::string own_dump = std::string(fn) + ":";
  const std::string checksum = "<SENSOR><ERROR> " + std::string(kChecksum) + ":";
  for (const std::string& raw : lines) {
    const std::string l = mask_line_number(raw);
    const bool own = l.rfind(own_sensor, 0) == 0 || l.rfind(own_dump, 0) == 0;
    if (!inside && own)
      inside = true;
    if (!inside)
      continue;
    // Stops at the first foreign line. For a valid lens-shading section that is already its matrix
    // dump, which logs as print_matrix, so such a block ends early.
    if (!own && l.rfind(checksum, 0) != 0)
      break;
    out.push_back(l);
  }
  return out;
}

// Compares whole lines, so the expected one needs its # and its newline, as sensor() and dump()
// give them.
bool has_line(const std::vector<std::string>& lines, const std::string& masked_line) {
  for (const auto& l : lines) {
    if (mask_line_number(l) == masked_line)
      return true;
  }
  return false;
}

using HandlerTest = PluginTest;

// The checksum's sum line for a section of `image`.
std::string sum_line(std::span<const uint8_t> image, const otp_map::section& s) {
  // Both ends of the range belong to the section. The log shows this raw sum, before the modulo,
  // and as "buf" the first byte of the stored checksum, which is its high byte.
  uint32_t sum = 0;
  for (uint32_t i = s.first; i <= s.last; ++i)
    sum += image[i];
  return sensor(kChecksum, "s5k3m3_Checksum, pos:" + std::to_string(s.checksum) + ", sum:" +
                               std::to_string(sum) + ",buf: " + std::to_string(image[s.checksum]));
}

TEST_F(HandlerTest, EmptyAndCorruptSectionsLogTheirOwnEnding) {
  struct {
    section_id section;
    const char* fn;
    const char* empty;
    const char* corrupt;
  } cases[] = {
      {section_id::module_info, kModuleInfo, "empty module info!",
       "s5k3m3_failed: module info invalid data"},
      {section_id::awb, kWb, "AWB : empty", "s5k3m3_failed: awb data invalid data"},
      {section_id::lsc, kLsc, "s5k3m3_failed LSC : empty", "s5k3m3_failed: lsc data invalid data"},
      {section_id::af, kAf, "AF : empty", "s5k3m3_failed: af data invalid data"},
      {section_id::pdaf, kPdaf, "pdaf : empty", "s5k3m3_failed: pdaf data invalid data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fn);
    // PDAF differs from the other four: its Enter is a dump line, and it logs the flag before
    // testing it, so one more line is expected.
    const bool pdaf = c.section == section_id::pdaf;
    const std::vector<std::string> opening =
        pdaf ? std::vector<std::string>{dump(c.fn, "Enter")} : std::vector{sensor(c.fn, "Enter")};
    // Just the value 1 marks a section as written. The other flags end in the "empty" line with no
    // checksum lines before it: the data is not even summed.
    for (uint8_t flag : {uint8_t{0x00}, uint8_t{0x02}, uint8_t{0xFF}}) {
      auto expected = opening;
      if (pdaf) {
        char text[32];
        std::snprintf(text, sizeof text, "xnnn => flag=0x%x", flag);
        expected.push_back(sensor(c.fn, text));
      }
      expected.push_back(sensor(c.fn, c.empty));
      EXPECT_EQ(block_of(run(image_writer(otpimage::sample_values()).flag(c.section, flag).build()),
                         c.fn),
                expected)
          << "flag " << int{flag};
    }

    const auto lines = run(
        image_writer(otpimage::sample_values()).state(c.section, section_state::corrupt).build());
    auto expected = opening;
    if (pdaf)
      expected.push_back(sensor(c.fn, "xnnn => flag=0x1"));
    // With a valid flag and a wrong checksum, the mismatch shows in the checksum's own lines
    // solely by the missing "good" line between the sum and Exit.
    expected.push_back(sensor(kChecksum, "Enter"));
    expected.push_back(sum_line(image, otpimage::section_of(c.section)));
    expected.push_back(sensor(kChecksum, "Exit"));
    expected.push_back(sensor(c.fn, c.corrupt));
    EXPECT_EQ(block_of(lines, c.fn), expected);
  }
}

// The checksum over the lens-shading area, through the exported entry.
TEST_F(HandlerTest, ChecksumIsTheSumModulo65535PlusOne) {
  // A section matches when the stored value is sum % 65535 + 1. That lies between 1 and 65535, so
  // a stored 0 cannot match. 257 bytes of 0xFF sum to 65535, which leaves 0 and gives 1. All 1768
  // bytes sum to 450840; less 6 * 65535 that is 57630, so 57631 = 0xE11F is stored, high byte
  // first.
  struct {
    const char* name;
    uint32_t ff_bytes;  // data bytes set to 0xFF, from the first; the rest 0
    uint8_t last_ff;    // value of the last of those bytes
    uint16_t stored;
    bool match;
    uint32_t sum;
  } cases[] = {
      {"all zero", 0, 0xFF, 0x0001, true, 0},
      {"stored zero never matches", 0, 0xFF, 0x0000, false, 0},
      {"sum 65535 wraps to 1", 257, 0xFF, 0x0001, true, 65535},
      {"sum 65534", 257, 0xFE, 0xFFFF, true, 65534},
      {"all 0xFF", 1768, 0xFF, 0xE11F, true, 450840},
      {"stored low byte first", 1768, 0xFF, 0x1FE1, false, 450840},
      {"off by one", 1768, 0xFF, 0xE120, false, 450840},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    image.assign(otp_map::image_size, 0);
    image[otp_map::lsc.flag] = 1;
    for (uint32_t i = 0; i < c.ff_bytes; ++i)
      image[otp_map::lsc.first + i] = 0xFF;
    // Lowers the last byte to reach a sum that full 0xFF bytes cannot give: 256 * 255 + 254 =
    // 65534, the largest remainder, stored as 0xFFFF.
    if (c.ff_bytes > 0)
      image[otp_map::lsc.first + c.ff_bytes - 1] = c.last_ff;
    image[otp_map::lsc.checksum] = static_cast<uint8_t>(c.stored >> 8);
    image[otp_map::lsc.checksum + 1] = static_cast<uint8_t>(c.stored & 0xFF);
    rec.attach(image);
    clear_log();
    plugin->lensshading(rec.get());
    const auto lines = captured_texts();
    const std::string high = std::to_string(c.stored >> 8);
    EXPECT_TRUE(has_line(lines, sensor(kChecksum, "s5k3m3_Checksum, pos:1874, sum:" +
                                                      std::to_string(c.sum) + ",buf: " + high)));
    EXPECT_EQ(has_line(lines, sensor(kChecksum, "s5k3m3_eeprom_Checksum good, pos:1874, sum:" +
                                                    std::to_string(c.sum) + " buf: " + high)),
              c.match);
    // A direct call updates the availability word too, in both directions: a mismatch after a
    // match turns it back to 0. The cases can therefore share one load.
    EXPECT_EQ(items().is_lsc, c.match ? 1u : 0u);
  }
  // The export publishes nothing.
  EXPECT_EQ(property(kStatusKey), kUnset);
}

TEST_F(HandlerTest, ChecksumLinesShowTheStoredHighByte) {
  image_writer w(otpimage::sample_values());
  // Fills both data areas completely, 40 and 1024 bytes, and build() computes the checksums over
  // the overridden bytes. 40 * 255 = 10200 gives 10201 = 0x27D9. 1024 * 255 = 261120, less 3 *
  // 65535, plus 1, gives 64516 = 0xFC04. The lines then show the high bytes, 39 and 252.
  for (uint32_t i = otp_map::module_info.first; i <= otp_map::module_info.last; ++i)
    w.byte(i, 0xFF);
  for (uint32_t i = otp_map::pdaf.first; i <= otp_map::pdaf.last; ++i)
    w.byte(i, 0xFF);
  const image_bytes image = w.build();
  EXPECT_EQ(image[41], 0x27);
  EXPECT_EQ(image[42], 0xD9);
  EXPECT_EQ(image[2901], 0xFC);
  EXPECT_EQ(image[2902], 0x04);
  const auto lines = run(image);
  EXPECT_TRUE(has_line(lines, sensor(kChecksum, "s5k3m3_Checksum, pos:41, sum:10200,buf: 39")));
  EXPECT_TRUE(
      has_line(lines, sensor(kChecksum, "s5k3m3_eeprom_Checksum good, pos:41, sum:10200 buf: 39")));
  EXPECT_TRUE(has_line(
      lines, sensor(kChecksum, "s5k3m3_eeprom_Checksum good, pos:2901, sum:261120 buf: 252")));
  EXPECT_EQ(property(kStatusKey), "ok");
}

TEST_F(HandlerTest, ModuleInfoLogsIdAndDateWithoutPadding) {
  // The year is the text "20" followed by the plain number, so 5 reads 205 and 123 reads 20123.
  // Month 0 and day 255 are logged as they are, and the verdict stays "ok".
  struct {
    otpimage::module_info_values v;
    const char* id;
    const char* date;
  } cases[] = {
      {{0x0A, 23, 1, 9}, "0xa", "2023/1/9"},
      {{0x00, 5, 12, 31}, "0x0", "205/12/31"},
      {{0xFF, 123, 0, 255}, "0xff", "20123/0/255"},
  };
  for (const auto& c : cases) {
    otp_values v = otpimage::sample_values();
    v.module_info = c.v;
    EXPECT_EQ(block_of(run(v), kModuleInfo).back(), sensor(kModuleInfo, "Exit"));
    const auto block = block_of(captured_texts(), kModuleInfo);
    ASSERT_GE(block.size(), 3u);
    // Counted from the end, because the checksum's lines stand between Enter and the values: id,
    // date, Exit.
    EXPECT_EQ(block[block.size() - 3], sensor(kModuleInfo, std::string("Module ID : ") + c.id));
    EXPECT_EQ(block[block.size() - 2], sensor(kModuleInfo, std::string("Y/M/D : ") + c.date));
  }
  EXPECT_EQ(property(kStatusKey), "ok");
}

TEST_F(HandlerTest, WhiteBalanceDecodesCodesAsCodeMinusHalfOver1023) {
  // 512 gives 511.5 / 1023, exactly 0.5. Code 0 gives -0.5 / 1023, a ratio below zero, and 65535
  // gives 65534.5 / 1023 = 64.06, which shows that codes are read as unsigned.
  struct {
    uint16_t code;
    float ratio;
    const char* shown;
  } cases[] = {
      {512, 0.5f, "0.500000"},          {1023, 0.99951124f, "0.999511"},
      {1024, 1.0004888f, "1.000489"},   {0, -0.00048875855f, "-0.000489"},
      {65535, 64.061096f, "64.061096"},
  };
  for (const auto& c : cases) {
    otp_values v = otpimage::sample_values();
    v.awb.r_over_g = c.code;
    v.awb.b_over_g = c.code;
    const auto block = block_of(run(v), kWb);
    EXPECT_TRUE(has_line(block, sensor(kWb, std::string("AWB : r/g = ") + c.shown)));
    EXPECT_TRUE(has_line(block, sensor(kWb, std::string("AWB : b/g = ") + c.shown)));
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(rec->r_over_g[i], c.ratio) << "code " << c.code;
      EXPECT_EQ(rec->b_over_g[i], c.ratio) << "code " << c.code;
    }
  }
  // The record holds 1 / ratio for this field. Because of the half code the ratio cannot be 0, so
  // the division stays finite: code 1 gives 1023 / 0.5 = 2046 and code 0 gives -2046.
  struct {
    uint16_t code;
    float reciprocal;
  } grgb[] = {{512, 2.0f}, {1, 2046.0f}, {0, -2046.0f}};
  for (const auto& c : grgb) {
    otp_values v = otpimage::sample_values();
    v.awb.gr_over_gb = c.code;
    run(v);
    EXPECT_EQ(rec->gr_over_gb, c.reciprocal) << "code " << c.code;
  }
}

TEST_F(HandlerTest, GoldenToleranceIsStrictAndSigned) {
  // The measured code 512 stands for 511.5. Golden 446 is 66 / 445.5 = 14.8 % away and 602 is 90 /
  // 601.5 = 14.96 %, both within the limit; 445 with 67 / 444.5 = 15.07 % and 603 with 91 / 602.5
  // = 15.1 % are out. Golden 0 decodes below zero, which makes the quotient negative, so it does
  // not count as out, while golden 1 is far off.
  struct {
    uint16_t golden;
    bool out;
  } cases[] = {{446, false}, {602, false}, {445, true}, {603, true}, {0, false}, {1, true}};
  for (bool on_bg : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << (on_bg ? "b/g" : "r/g") << " golden " << c.golden);
      // Bit 4 from an out-of-limit case would otherwise stay in the mask and turn the next "ok"
      // into "fail".
      reload();
      otp_values v = otpimage::sample_values();
      v.awb.r_over_g = 512;
      v.awb.b_over_g = 512;
      v.awb.golden_r_over_g = 512;
      v.awb.golden_b_over_g = 512;
      (on_bg ? v.awb.golden_b_over_g : v.awb.golden_r_over_g) = c.golden;
      v.awb.golden_gr_over_gb = 7;  // has no say
      const auto block = block_of(run(v), kWb);
      EXPECT_EQ(has_line(block, sensor(kWb, "AWB otp is out of  Limit")), c.out);
      EXPECT_EQ(block.back(), sensor(kWb, "Exit"));
      EXPECT_EQ(property(kStatusKey), c.out ? "fail" : "ok");
      if (c.out)
        EXPECT_EQ(property(kStatusValueKey), "4");
      // Out of limit or not, the module is calibrated.
      EXPECT_EQ(items().is_wbc, 1u);
      EXPECT_EQ(rec->r_over_g[15], 0.5f);
    }
  }
}

TEST_F(HandlerTest, AutofocusMarginsLimitsAndRange) {
  // With d = macro - infinity, macro moves out by 0.64 * d and infinity by 0.5 * d, and fractions
  // are cut off. 600 and 200 give d = 400, so 600 + 256 = 856 and 200 - 200 = 0. 500 and 301 give
  // d = 199, so 627.36 becomes 627 and 201.5 becomes 201. Macro is capped at 1023 and infinity is
  // raised to at least 0. A negative d moves both the other way: 200 and 300 end at 136 and 350.
  struct {
    int16_t macro, infinity, start;
    int16_t macro_dac, infinity_dac;
    int32_t logged_macro, logged_infinity;
    bool range;
  } cases[] = {
      {600, 200, 150, 856, 0, 856, 0, false},
      {500, 301, 0, 627, 201, 627, 201, false},
      {400, 100, 0, 592, 0, 592, 0, false},
      {901, 300, 0, 1023, 0, 1023, 0, false},
      {1100, 1000, 0, 1023, 950, 1023, 950, false},
      {300, 300, 0, 300, 300, 300, 300, true},
      {200, 300, 0, 136, 350, 136, 350, true},
      {5114, 0, 0, 1023, 0, 1023, 0, false},
      {5115, 0, 0, 1023, 0, 1023, 0, true},
      // Wide negative distances: the stored positions saturate to 16 bits
      // while the log shows the 32-bit results.
      {INT16_MIN, 0, 0, INT16_MIN, 16384, -53739, 16384, true},
      {INT16_MIN, INT16_MAX, 0, INT16_MIN, INT16_MAX, -74710, 65534, true},
      {INT16_MAX, INT16_MIN, 0, 1023, 0, 1023, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "macro " << c.macro << " infinity " << c.infinity);
    reload();
    otp_values v = otpimage::sample_values();
    v.af = {c.infinity, c.macro, c.start};
    const auto block = block_of(run(v), kAf);
    ASSERT_GE(block.size(), 4u);
    EXPECT_EQ(block[block.size() - 3], sensor(kAf, "OTP macro=" + std::to_string(c.macro) +
                                                       ", infinity=" + std::to_string(c.infinity) +
                                                       ", start_dac=" + std::to_string(c.start)));
    EXPECT_EQ(block[block.size() - 2],
              sensor(kAf, "AF with margin : macro " + std::to_string(c.logged_macro) +
                              " infinity " + std::to_string(c.logged_infinity)));
    EXPECT_EQ(block.back(), sensor(kAf, "Exit"));
    EXPECT_EQ(rec->macro_dac, c.macro_dac);
    EXPECT_EQ(rec->infinity_dac, c.infinity_dac);
    // The record's start position is a copy of the infinity result. The start code in the image
    // reaches the log and nothing else: in the first case it is 150 and the record gets 0.
    EXPECT_EQ(rec->start_dac, c.infinity_dac);
    EXPECT_EQ(items().is_afc, 1u);
    // The range test is silent but for its bit.
    EXPECT_EQ(property(kStatusKey), c.range ? "fail" : "ok");
    if (c.range)
      EXPECT_EQ(property(kStatusValueKey), "16");
  }
}

TEST_F(HandlerTest, PdafDumpPrintsMapsUnsignedAndPdcccSigned) {
  otp_values v = otpimage::sample_values();
  // Each value is its own index, so a printed row tells which part of the map it came from: the
  // first starts at 0, the last at 12 * 17 = 204.
  for (uint32_t k = 0; k < 221; ++k)
    v.pdaf.right[k] = static_cast<uint16_t>(k);
  // As signed numbers these would print as -2 and -32768, which is just how the coefficients set
  // below have to appear.
  v.pdaf.left[0] = 0xFFFE;
  v.pdaf.left[1] = 0x8000;
  v.pdaf.pdccc[0] = -2;
  v.pdaf.pdccc[1] = INT16_MIN;
  v.pdaf.map_width = 0;
  v.pdaf.map_height = 0;
  // The handler does not fill these four fields, yet the dump prints them, so what the host put
  // there shows up in the header line.
  rec->pdaf.OffsetX = 11;
  rec->pdaf.OffsetY = 12;
  rec->pdaf.RatioX = 13;
  rec->pdaf.RatioY = 14;
  const auto block = block_of(run(v), kPdaf);
  // Positions from here on: 6 title, 7 header, 8 left map title with 13 rows at 9 to 21, 22 right
  // map title with rows at 23 to 35, 36 and 37 coefficient title and format, six rows of 8 at 38
  // to 43, 44 Exit. A line added to the dump shifts all that follow it.
  ASSERT_EQ(block.size(), 2u + 4u + 39u);  // Enter, flag, checksum's 4 lines, 39 dump lines
  EXPECT_EQ(block[6], dump(kPdaf, "-------------PDAF GAIN DUMP------------"));
  EXPECT_EQ(block[7], dump(kPdaf,
                           "s5k3m3_VersionNum: 1, OffsetX 11, OffsetY 12, RatioX 13, "
                           "RatioY 14,MapWidth 0, MapHeight 0"));
  EXPECT_EQ(block[8], dump(kPdaf, "-----------Left_GainMap----------------"));
  EXPECT_EQ(block[9].rfind(std::string(kPdaf) + ":#,65534, 32768, ", 0), 0u);
  EXPECT_EQ(block[22], dump(kPdaf, "-----------Right_GainMap----------------"));
  EXPECT_EQ(block[23], dump(kPdaf, "0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16"));
  EXPECT_EQ(block[35], dump(kPdaf,
                            "204, 205, 206, 207, 208, 209, 210, 211, 212, 213, 214, 215, "
                            "216, 217, 218, 219, 220"));
  EXPECT_EQ(block[36], dump(kPdaf, "-----------PDCCC----------------"));
  EXPECT_EQ(block[37], sensor(kPdaf, "Q Format=10, Width=8,height=6"));
  EXPECT_EQ(block[38].rfind(std::string(kPdaf) + ":#,-2, -32768, ", 0), 0u);
  // A coefficient row keeps its comma before the newline, whereas a map row ends in its last
  // number.
  EXPECT_EQ(block[38].substr(block[38].size() - 2), ",\n");
  EXPECT_EQ(block[44], dump(kPdaf, "Exit"));
  // The counts are fixed whatever the header says.
  EXPECT_EQ(rec->pdaf.Right_GainMap[220], 220);
  EXPECT_EQ(rec->pdaf.pdccc_values[1], INT16_MIN);
}

TEST_F(HandlerTest, BytesThatAreNotReadOnlyMoveTheChecksum) {
  run(otpimage::sample_image());
  const std::vector<uint8_t> converted(rec.bytes().begin(), rec.bytes().end());
  // The bit is that of the section owning the offset. The offsets sit at the edges of the unread
  // gaps, where a field read one byte off would first show.
  struct {
    uint32_t offset;
    const char* bit;
  } unread[] = {{2, "1"},  {7, "1"},  {11, "1"}, {40, "1"}, {44, "2"},  {55, "2"},    {68, "2"},
                {79, "2"}, {83, "8"}, {88, "8"}, {93, "8"}, {102, "8"}, {2869, "32"}, {2900, "32"}};
  for (const auto& u : unread) {
    SCOPED_TRACE(u.offset);
    // Changed under an unchanged checksum: that section alone goes corrupt.
    reload();
    image_bytes changed = otpimage::sample_image();
    // The XOR changes the byte by a non-zero amount below 256, so the sum cannot keep its
    // remainder modulo 65535 and the old checksum is sure to fail.
    changed[u.offset] ^= 0x5A;
    run(changed);
    EXPECT_EQ(property(kStatusValueKey), u.bit);
    // Re-checksummed: the record receives exactly what it did before.
    reload();
    forget_properties();
    record fresh;
    image_writer w(otpimage::sample_values());
    // The writer puts in the same changed byte and computes the checksum anew, so the image
    // differs from the sample just in that byte and the checksum.
    const image_bytes rechecked = w.byte(u.offset, changed[u.offset]).build();
    format_and_capture(*plugin, fresh, rechecked);
    EXPECT_EQ(property(kStatusKey), "ok");
    // The pointer is the host's input, not a result. It is made equal so that the comparison can
    // cover the whole record.
    fresh->otp_buffer = rec->otp_buffer;
    EXPECT_TRUE(std::equal(converted.begin(), converted.end(), fresh.bytes().begin()));
  }
}

TEST_F(HandlerTest, LensShadingExportChecksItsRecord) {
  clear_log();
  // This entry can be reached without the driver, so it makes the same argument checks itself,
  // after its Enter line and before it looks at flag or checksum.
  plugin->lensshading(nullptr);
  EXPECT_EQ(masked_texts(),
            (std::vector<std::string>{sensor(kLsc, "Enter"),
                                      sensor(kLsc, "failed NULL pointer detected ctrl")}));
  rec->otp_buffer = nullptr;
  // A plausible size does not make up for the missing buffer; the call still stops at the check
  // and logs the size as given.
  rec->otp_num_bytes = 2903;
  clear_log();
  plugin->lensshading(rec.get());
  char pointer[32];
  std::snprintf(pointer, sizeof pointer, "%p", static_cast<void*>(nullptr));
  EXPECT_EQ(masked_texts(),
            (std::vector<std::string>{sensor(kLsc, "Enter"),
                                      sensor(kLsc, "failed: Buff pointer " + std::string(pointer) +
                                                       " buffer size 2903")}));
  // Neither touched the state: a flawless run still reports "ok".
  run(otpimage::sample_image());
  EXPECT_EQ(property(kStatusKey), "ok");
}

}  // namespace
}  // namespace lumdo_test
