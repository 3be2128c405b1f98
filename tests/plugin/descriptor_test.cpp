// The descriptor, the open entry and the calibration-items entry.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "platform/eeprom_util.h"
#include "tests/support/plugin_host.h"

namespace lumdo_test {
namespace {

// Loads the plug-in and checks what it offers before any image is formatted: the constant
// descriptor handed out by the open entry, and the items entry with no run behind it. The plug-in
// is a member, so it is loaded and opened while the fixture is constructed, and SetUp starts the
// log capture only afterwards. A test can therefore count exactly the lines its own calls cause.
class DescriptorTest : public ::testing::Test {
 protected:
  void SetUp() override { start_log_capture(); }
  loaded_plugin plugin;
};

// Offset of the word listed at ILP32 offset x, on this build.
size_t word_offset(size_t x) {
  // Five pointers, 20 bytes under ILP32, stand in front of the words, and a word moves by what
  // those pointers grow. With 8-byte pointers x = 20 becomes 40 and the end, 15856, becomes 15876;
  // with 4-byte ones nothing moves. It holds for x of 20 and more.
  return x + 5 * (sizeof(void*) - 4);
}

TEST_F(DescriptorTest, HoldsTheSlotsAndSettingsAndZeroElsewhere) {
  const eeprom_lib_descriptor* d = plugin.descriptor();
  EXPECT_EQ(sizeof(*d), sizeof(void*) == 4 ? 15856u : 15876u);
  EXPECT_EQ(reinterpret_cast<void*>(d->get_calibration_items),
            plugin.symbol("lumdo_s5k3m3_ondrel_eeprom_get_calibration_items"));
  EXPECT_EQ(reinterpret_cast<void*>(d->format_calibration_data),
            plugin.symbol("lumdo_s5k3m3_ondrel_eeprom_format_calibration_data"));
  EXPECT_EQ(d->autofocus_calibration, &eeprom_autofocus_calibration);
  EXPECT_EQ(d->whitebalance_calibration, &eeprom_whitebalance_calibration);
  EXPECT_EQ(d->lensshading_calibration, &eeprom_lensshading_calibration);

  const std::map<size_t, uint32_t> settings = {
      {32, 2},  {36, 1},  {44, 1},  {224, 1},   {228, 2},  {232, 1},
      {240, 1}, {420, 1}, {424, 3}, {428, 162}, {436, 2},  {440, 4954},
      {444, 1}, {448, 2}, {452, 1}, {2352, 1},  {15852, 1}};
  const auto* bytes = reinterpret_cast<const uint8_t*>(d);
  // An offset missing from the map must hold 0, so a setting stored one word off, say 162 at 432
  // instead of 428, fails at both offsets.
  for (size_t x = 20; x < 15856; x += 4) {
    uint32_t word;
    std::memcpy(&word, bytes + word_offset(x), sizeof word);
    const auto it = settings.find(x);
    EXPECT_EQ(word, it == settings.end() ? 0u : it->second) << "word at offset " << x;
  }
}

TEST_F(DescriptorTest, EveryOpenReturnsTheSameDescriptorAndLogsTheSameLine) {
  eeprom_lib_descriptor* first = plugin.open_lib();
  eeprom_lib_descriptor* second = plugin.open_lib();
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, plugin.descriptor());
  // The fixture opened before the capture began: just these two lines.
  const auto& lines = captured_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, lines[1].text);
  EXPECT_EQ(mask_line_number(lines[0].text),
            "<SENSOR><ERROR> lumdo_s5k3m3_ondrel_eeprom_open_lib: #: "
            "umdo_s5k3m3_ondrel_eeprom_open_lib\n");
  EXPECT_EQ(lines[0].priority, 6);
  EXPECT_EQ(lines[0].tag, "mm-camera");
}

TEST_F(DescriptorTest, ItemsBeforeAnyRunAreAllZeroAndTouchOnlyTheItemWords) {
  record rec(0xA5);
  std::vector<uint8_t> before(rec.bytes().begin(), rec.bytes().end());
  plugin.items(rec.get());
  for (size_t i = 0; i < before.size(); ++i) {
    // The six item words. The 0xA5 fill shows both kinds of error: a word left unwritten keeps
    // 0xA5, and a write outside the range differs from the snapshot.
    const bool item_word = i >= 224 && i < 248;
    EXPECT_EQ(rec.bytes()[i], item_word ? 0 : before[i]) << "record byte " << i;
  }
  ASSERT_EQ(captured_lines().size(), 1u);
  EXPECT_EQ(mask_line_number(captured_lines()[0].text),
            "<SENSOR><ERROR> lumdo_s5k3m3_ondrel_eeprom_get_calibration_items: #: "
            "is_wbc:0,is_afc:0,is_lsc:0,is_dpc:0,is_insensor:0,  is_ois:0\n");
}

TEST_F(DescriptorTest, ItemsWithANullRecordOnlyLog) {
  plugin.items(nullptr);
  ASSERT_EQ(captured_lines().size(), 1u);
  EXPECT_EQ(mask_line_number(captured_lines()[0].text),
            "<SENSOR><ERROR> lumdo_s5k3m3_ondrel_eeprom_get_calibration_items: #: "
            "failed NULL pointer detected ctrl\n");
}

}  // namespace
}  // namespace lumdo_test
