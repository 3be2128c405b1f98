// The OTP byte map, pinned independently of the image writer: one image laid
// out here by hand from literal offsets, every field holding a value that no
// other field holds and every byte that no handler reads holding 0xEE. A field
// read from a wrong offset, two fields swapped or a plane read from its
// neighbour's place shows in the record or in the log. The expected values are
// worked out by hand: each ratio is (code - 0.5) / 1023, the checksum sums
// below are those of this image.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/plugin_host.h"

namespace lumdo_test {
namespace {

struct byte_field {
  uint32_t offset;
  uint8_t value;
};
constexpr byte_field kBytes[] = {
    {0, 1},    {1, 0x5A}, {8, 23}, {9, 11}, {10, 7},  // module info: flag, id, year, month, day
    {43, 1},                                          // white balance flag
    {82, 1},                                          // autofocus flag
    {105, 1},                                         // lens shading flag
    {1876, 1},                                        // PDAF flag
};

// Runs of big-endian 16-bit values: value i is first + i * step.
struct be16_run {
  uint32_t offset;
  int first;
  uint32_t count;
  int step;
};
constexpr be16_run kRuns[] = {
    {41, 0x21FC, 1, 0},     // module info checksum (sum 8699)
    {56, 600, 1, 0},        // r/g
    {58, 500, 1, 0},        // b/g
    {60, 1030, 1, 0},       // gr/gb
    {62, 610, 1, 0},        // golden r/g
    {64, 520, 1, 0},        // golden b/g
    {66, 1020, 1, 0},       // golden gr/gb
    {80, 0x1917, 1, 0},     // white balance checksum (sum 6422)
    {85, 300, 1, 0},        // infinity
    {89, 700, 1, 0},        // macro
    {91, 250, 1, 0},        // start
    {103, 0x0EEA, 1, 0},    // autofocus checksum (sum 3817)
    {106, 2000, 221, 1},    // R plane
    {548, 3000, 221, 1},    // Gr plane
    {990, 4000, 221, 1},    // Gb plane
    {1432, 5000, 221, 1},   // B plane
    {1874, 0xD8D2, 1, 0},   // lens shading checksum (sum 121040)
    {1877, 3, 1, 0},        // VersionNum
    {1879, 17, 1, 0},       // MapWidth
    {1881, 13, 1, 0},       // MapHeight
    {1883, 6000, 221, 1},   // left gain map
    {2325, 7000, 221, 1},   // right gain map
    {2767, 10, 1, 0},       // PDCCC Q format
    {2769, 8, 1, 0},        // PDCCC width
    {2771, 6, 1, 0},        // PDCCC height
    {2773, -1000, 48, -1},  // PDCCC coefficients, signed
    {2901, 0x787C, 1, 0},   // PDAF checksum (sum 96378)
};

std::vector<uint8_t> hand_made_image() {
  std::vector<uint8_t> image(2903, 0xEE);
  for (const byte_field& b : kBytes)
    image[b.offset] = b.value;
  for (const be16_run& r : kRuns) {
    for (uint32_t i = 0; i < r.count; ++i) {
      const auto v = static_cast<uint16_t>(r.first + static_cast<int>(i) * r.step);
      image[r.offset + 2 * i] = static_cast<uint8_t>(v >> 8);
      image[r.offset + 2 * i + 1] = static_cast<uint8_t>(v & 0xFF);
    }
  }
  return image;
}

std::string sensor(const char* function, const std::string& text) {
  return "<SENSOR><ERROR> " + std::string(function) + ": #: " + text;
}

// 17 values from `first` on, as the lens-shading dump prints a row.
std::string matrix_row(int first) {
  std::string row = "s5k3m3_matrix:";
  for (int i = 0; i < 17; ++i) {
    row += std::to_string(first + i) + ".000f," + (i == 10 || i == 16 ? "" : " ");
  }
  return row + "\n";
}

// 17 values from `first` on, as the PDAF dump prints a gain-map row.
std::string gain_row(int first) {
  std::string row;
  for (int i = 0; i < 17; ++i)
    row += std::to_string(first + i) + (i == 16 ? "\n" : ", ");
  return row;
}

using ByteMapTest = PluginTest;

TEST_F(ByteMapTest, EveryFieldIsReadFromItsOwnOffset) {
  const std::vector<std::string> lines = masked(run(hand_made_image()));
  EXPECT_EQ(property(kStatusKey), "ok");

  // White balance: every slot, and the reciprocal of gr/gb.
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(rec->r_over_g[i], static_cast<float>(599.5 / 1023.0)) << i;
    EXPECT_EQ(rec->b_over_g[i], static_cast<float>(499.5 / 1023.0)) << i;
  }
  EXPECT_EQ(rec->gr_over_gb, 1.0f / static_cast<float>(1029.5 / 1023.0));
  // Autofocus 700 / 300: distance 400, infinity 300 - 200, macro 700 + 256.
  EXPECT_EQ(rec->macro_dac, 956);
  EXPECT_EQ(rec->infinity_dac, 100);
  EXPECT_EQ(rec->start_dac, 100);
  for (const lsc_mesh_table& slot : rec->lsc_tables) {
    EXPECT_EQ(slot.mesh_size, 221);
    for (int k = 0; k < 221; ++k) {
      EXPECT_EQ(slot.r_gain[k], 2000.0f + static_cast<float>(k));
      EXPECT_EQ(slot.gr_gain[k], 3000.0f + static_cast<float>(k));
      EXPECT_EQ(slot.gb_gain[k], 4000.0f + static_cast<float>(k));
      EXPECT_EQ(slot.b_gain[k], 5000.0f + static_cast<float>(k));
    }
  }
  const pdaf_gain_block& p = rec->pdaf;
  EXPECT_EQ(p.VersionNum, 3);
  EXPECT_EQ(p.MapWidth, 17);
  EXPECT_EQ(p.MapHeight, 13);
  for (int k = 0; k < 221; ++k) {
    EXPECT_EQ(p.Left_GainMap[k], 6000 + k);
    EXPECT_EQ(p.Right_GainMap[k], 7000 + k);
  }
  EXPECT_EQ(p.q_format, 10);
  EXPECT_EQ(p.pdccc_width, 8);
  EXPECT_EQ(p.pdccc_height, 6);
  for (int k = 0; k < 48; ++k)
    EXPECT_EQ(p.pdccc_values[k], -1000 - k);

  constexpr char kChecksum[] = "lumdo_s5k3m3_checksum";
  constexpr char kModule[] = "lumdo_s5k3m3_ondrel_eeprom_get_module_info";
  constexpr char kAwb[] = "lumdo_s5k3m3_ondrel_eeprom_format_wbdata";
  constexpr char kAf[] = "lumdo_s5k3m3_ondrel_eeprom_format_afdata";
  constexpr char kPdaf[] = "lumdo_s5k3m3_ondrel_eeprom_format_pdafgain";
  std::vector<std::string> expected = {
      sensor(kModule, "Module ID : 0x5a\n"),
      sensor(kModule, "Y/M/D : 2023/11/7\n"),
      sensor(kAwb, "AWB : r/g = 0.586021\n"),
      sensor(kAwb, "AWB : b/g = 0.488270\n"),
      sensor(kAwb, "AWB : gr/gb = 1.006354\n"),
      sensor(kAwb, "AWB : golden r/g = 0.595797\n"),
      sensor(kAwb, "AWB : golden b/g = 0.507820\n"),
      sensor(kAwb, "AWB : golden gr/gb = 0.996579\n"),
      sensor(kAf, "OTP macro=700, infinity=300, start_dac=250\n"),
      sensor(kAf, "AF with margin : macro 956 infinity 100\n"),
      std::string(kPdaf) +
          ":#,s5k3m3_VersionNum: 3, OffsetX 0, OffsetY 0, RatioX 0, RatioY 0,MapWidth 17, "
          "MapHeight 13\n",
      std::string(kPdaf) + ":#," + gain_row(6000),
      std::string(kPdaf) + ":#," + gain_row(7000 + 204),
      sensor(kPdaf, "Q Format=10, Width=8,height=6\n"),
      std::string(kPdaf) + ":#,-1000, -1001, -1002, -1003, -1004, -1005, -1006, -1007,\n",
      std::string(kPdaf) + ":#,-1040, -1041, -1042, -1043, -1044, -1045, -1046, -1047,\n",
  };
  // Each checksum's sum line and match line.
  const struct {
    int pos, sum, high;
  } sums[] = {
      {41, 8699, 33}, {80, 6422, 25}, {103, 3817, 14}, {1874, 121040, 216}, {2901, 96378, 120}};
  for (const auto& s : sums) {
    char text[160];
    std::snprintf(text, sizeof text, "s5k3m3_Checksum, pos:%d, sum:%d,buf: %d\n", s.pos, s.sum,
                  s.high);
    expected.push_back(sensor(kChecksum, text));
    std::snprintf(text, sizeof text, "s5k3m3_eeprom_Checksum good, pos:%d, sum:%d buf: %d\n", s.pos,
                  s.sum, s.high);
    expected.push_back(sensor(kChecksum, text));
  }
  for (const std::string& line : expected)
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;

  // The lens-shading dump: the planes R, Gr, Gb, B, 13 rows of 17 each.
  std::vector<std::string> rows;
  for (const std::string& l : lines) {
    if (l.find("s5k3m3_matrix:") != std::string::npos)
      rows.push_back(l);
  }
  ASSERT_EQ(rows.size(), 52u);
  for (int plane = 0; plane < 4; ++plane) {
    for (int row = 0; row < 13; ++row) {
      EXPECT_EQ(rows[static_cast<size_t>(plane * 13 + row)],
                sensor("print_matrix", matrix_row(2000 + 1000 * plane + 17 * row)));
    }
  }
}

}  // namespace
}  // namespace lumdo_test
