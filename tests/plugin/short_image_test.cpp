// Short images: every length from 1 to 2903, each ending right before an
// inaccessible page, so a read past otp_num_bytes crashes the test.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tests/support/plugin_host.h"
#include "tools/otpimage/sample.h"

namespace lumdo_test {
namespace {

// Memory whose last `size` accessible bytes are followed by a PROT_NONE page.
class guarded_image {
 public:
  // Any failure here aborts the program, because without the inaccessible page an overread would
  // go unnoticed. mmap reports failure as MAP_FAILED, not as null, so a null check would miss it.
  guarded_image() {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds the image up to whole pages and adds one for the guard: with 4096-byte pages, 2903
    // bytes need one data page, so two are mapped.
    pages_ = (otp_map::image_size + page_ - 1) / page_ + 1;
    base_ = static_cast<uint8_t*>(
        mmap(nullptr, pages_ * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base_ == MAP_FAILED)
      std::abort();
    if (mprotect(base_ + (pages_ - 1) * page_, page_, PROT_NONE) != 0)
      std::abort();
  }
  ~guarded_image() { munmap(base_, pages_ * page_); }
  // The first `size` bytes of `image`, placed to end at the guard page.
  std::span<const uint8_t> place(std::span<const uint8_t> image, size_t size) {
    // Counted back from the guard page: with 4096-byte pages, size 1876 starts at offset 2220.
    // `size` must not exceed otp_map::image_size. All placements share the same end, so each call
    // overwrites the bytes behind an earlier span.
    uint8_t* start = base_ + (pages_ - 1) * page_ - size;
    std::memcpy(start, image.data(), size);
    return {start, size};
  }

 private:
  size_t page_ = 0;
  size_t pages_ = 0;
  uint8_t* base_ = nullptr;
};

constexpr uint32_t kBits[] = {0x01, 0x02, 0x08, 0x40, 0x20};  // in otp_map::sections order

uint32_t expected_mask(size_t size) {
  uint32_t mask = 0;
  for (size_t i = 0; i < otp_map::sections.size(); ++i) {
    // end() is exclusive: a section whose end equals `size` is complete and adds no bit.
    if (size < otp_map::sections[i].end())
      mask |= kBits[i];
  }
  return mask;
}

using ShortImageTest = PluginTest;

TEST_F(ShortImageTest, EveryLengthIsJudgedWithoutReadingPastTheEnd) {
  guarded_image guard;
  const std::string too_short =
      "<SENSOR><ERROR> lumdo_s5k3m3_ondrel_eeprom_format_calibration_data: #: OTP buffer too "
      "short: ";
  const std::string pdaf_flag =
      "<SENSOR><ERROR> lumdo_s5k3m3_ondrel_eeprom_format_pdafgain: #: xnnn => flag=0x1";
  for (size_t size = 1; size <= otp_map::image_size; ++size) {
    SCOPED_TRACE(size);
    // A fresh load keeps results held by the plug-in for the previous length out of this one.
    reload();
    // Properties outlive a reload, so a status left by the previous length could otherwise satisfy
    // the checks below.
    forget_properties();
    const auto image = guard.place(otpimage::sample_image(), size);
    rec.attach(image);
    // Cleared after the reload, which logs an open line of its own, so that lines[3] counts from
    // the start of the format call.
    clear_log();
    plugin->format(rec.get());
    const auto lines = masked_texts();

    const uint32_t mask = expected_mask(size);
    EXPECT_EQ(property(kStatusKey), mask == 0 ? "ok" : "fail");
    // The property holds the mask in decimal while the log prints it in hex: 0x20 is expected here
    // as "32".
    if (mask != 0)
      EXPECT_EQ(property(kStatusValueKey), std::to_string(mask));
    const item_words words = items();
    EXPECT_EQ(words.is_wbc, size >= otp_map::awb.end() ? 1u : 0u);
    EXPECT_EQ(words.is_lsc, size >= otp_map::lsc.end() ? 1u : 0u);
    EXPECT_EQ(words.is_afc, size >= otp_map::af.end() ? 1u : 0u);

    ASSERT_GE(lines.size(), 4u);
    if (size < otp_map::image_size) {
      EXPECT_EQ(lines[3], too_short + std::to_string(size) +
                              " bytes, 2903 needed, missing sections taken as empty\n");
    } else {
      EXPECT_FALSE(has_line_starting(lines, too_short));
    }
    // The PDAF flag line stands whenever the image holds the flag byte.
    EXPECT_EQ(has_line_starting(lines, pdaf_flag), size > otp_map::pdaf.flag);
  }
}

// Size 1876 ends where the lens-shading section does, so no flag line appears. Size 2902 lacks
// just the last byte: the flag is logged, yet the section still counts as empty and the result is
// again 0x20.
TEST_F(ShortImageTest, SectionsCutShortTakeTheirEmptyPath) {
  guarded_image guard;
  struct {
    size_t size;
    std::vector<std::string> tail;  // the run's last handler lines
  } cases[] = {
      {1876,
       {"lumdo_s5k3m3_ondrel_eeprom_format_pdafgain:#,Enter\n",
        "<SENSOR><ERROR> lumdo_s5k3m3_ondrel_eeprom_format_pdafgain: #: pdaf : empty\n",
        "<SENSOR><ERROR> lumdo_s5k3m3_ondrel_eeprom_format_calibration_data: #: failed. OTP "
        "ERROR. 0x20\n"}},
      {2902,
       {"lumdo_s5k3m3_ondrel_eeprom_format_pdafgain:#,Enter\n",
        "<SENSOR><ERROR> lumdo_s5k3m3_ondrel_eeprom_format_pdafgain: #: xnnn => flag=0x1\n",
        "<SENSOR><ERROR> lumdo_s5k3m3_ondrel_eeprom_format_pdafgain: #: pdaf : empty\n",
        "<SENSOR><ERROR> lumdo_s5k3m3_ondrel_eeprom_format_calibration_data: #: failed. OTP "
        "ERROR. 0x20\n"}},
  };
  for (const auto& c : cases) {
    reload();
    rec.attach(guard.place(otpimage::sample_image(), c.size));
    clear_log();
    plugin->format(rec.get());
    const auto lines = masked_texts();
    // Keeps the iterator arithmetic below from reaching before the first line.
    ASSERT_GE(lines.size(), c.tail.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(c.tail.size()), lines.end()),
              c.tail)
        << c.size;
  }

  // The lens-shading export follows the record's otp_num_bytes too.
  for (size_t size : {size_t{1875}, size_t{1876}}) {
    reload();
    rec.attach(guard.place(otpimage::sample_image(), size));
    clear_log();
    plugin->lensshading(rec.get());
    const auto lines = masked_texts();
    EXPECT_EQ(items().is_lsc, size == 1876 ? 1u : 0u);
    EXPECT_EQ(lines.back(),
              size == 1876
                  ? "<SENSOR><ERROR> lumdo_s5k3m3_ondrel_eeprom_format_lensshading: #: Exit\n"
                  : "<SENSOR><ERROR> lumdo_s5k3m3_ondrel_eeprom_format_lensshading: #: "
                    "s5k3m3_failed LSC : empty\n");
  }
}

}  // namespace
}  // namespace lumdo_test
