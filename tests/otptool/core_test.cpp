// otptool's core where going through the binary is clumsy: a worker's
// message cut short, and file names quoted case by case.
#include <gtest/gtest.h>

#include <string>

#include "io/names.h"
#include "lot/entry_codec.h"

namespace otptool {
namespace {

entry_record patterned_record() {
  entry_record r;
  r.file = std::string("lot/a\nb\xff.bin", 13);
  r.bytes = 2903;
  r.status = verdict::fail;
  r.mask = 0x24;
  r.sections = {section_state::valid, section_state::valid, section_state::cut_short,
                section_state::valid, section_state::corrupt};
  r.reasons[4] = {.what = section_reason::kind::checksum,
                  .text = "checksum over 1877..2900: computed 0x34b9, stored 0x34ba",
                  .sum_first = 1877,
                  .sum_last = 2900,
                  .computed = 0x34b9,
                  .stored = 0x34ba};
  r.module = module_info{0x2a, 24, 11, 18};
  r.awb = awb_values{{561, 636, 1025, 570, 628, 1024},
                     {0.5479f, 0.621f, 1.0015f, 0.5567f, 0.6134f, 1.0005f}};
  r.af = af_codes{648, 312, 248};
  r.metrics.measured[kAwb] = true;
  r.metrics.set(metric_id::awb_r_over_g_deviation, -1.5803);
  r.metrics.set(metric_id::lsc_falloff, 81.25, 3);
  r.digests.lsc = 0x0123456789abcdefull;
  r.warnings = {"module_info: month 13 is not 1..12", ""};
  r.log = {"Enter\n", "pdaf : empty\n"};
  r.properties = {{"persist.camera.otp.aux.status", "fail"},
                  {"persist.camera.otp.aux.status.value", "36"}};
  r.items = {1, 1, 0, 0};
  converted_record c{};
  c.macro_dac = 700;
  c.lsc.r_gain[220] = 1234.5f;
  c.pdaf.Right_GainMap[110] = 7;
  r.converted = c;
  return r;
}

TEST(EntryCodecTest, ARecordArrivesWholeAndACutMessageIsRefused) {
  const entry_record sent = patterned_record();
  const std::string bytes = entry_message{sent, ""}.encode();
  const result<entry_message> got = entry_message::decode(bytes);
  ASSERT_TRUE(got) << got.error();
  const entry_record& r = got->record;
  EXPECT_EQ(r.file, sent.file);
  EXPECT_EQ(r.bytes, 2903u);
  EXPECT_EQ(r.status, verdict::fail);
  EXPECT_EQ(r.mask, 0x24u);
  EXPECT_EQ(r.sections, sent.sections);
  EXPECT_EQ(r.reasons[4].text, sent.reasons[4].text);
  EXPECT_EQ(r.reasons[4].sum_last, 2900u);
  EXPECT_EQ(r.reasons[4].stored, 0x34ba);
  EXPECT_EQ(r.module->month, 11u);
  EXPECT_EQ(r.awb->codes[5], 1024);
  EXPECT_EQ(r.af->infinity, 312);
  EXPECT_EQ(r.metrics.measured, sent.metrics.measured);
  EXPECT_EQ(r.metrics.get(metric_id::awb_r_over_g_deviation), -1.5803);
  EXPECT_EQ(r.metrics.get(metric_id::lsc_falloff, 3), 81.25);
  EXPECT_FALSE(r.metrics.get(metric_id::lsc_falloff, 2));
  EXPECT_EQ(r.digests.lsc, sent.digests.lsc);
  EXPECT_EQ(r.warnings, sent.warnings);
  EXPECT_EQ(r.log, sent.log);
  EXPECT_EQ(r.properties, sent.properties);
  EXPECT_EQ(r.items.is_afc, 1u);
  ASSERT_TRUE(r.converted);
  EXPECT_EQ(r.converted->macro_dac, 700);
  EXPECT_EQ(r.converted->lsc.r_gain[220], 1234.5f);
  EXPECT_EQ(r.converted->pdaf.Right_GainMap[110], 7);

  // A worker that dies mid-write leaves a prefix; a prefix is never taken
  // for a record, and neither is a message with bytes to spare.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{8}, bytes.size() / 2, bytes.size() - 1})
    EXPECT_FALSE(entry_message::decode(bytes.substr(0, cut))) << "cut at " << cut;
  EXPECT_FALSE(entry_message::decode(bytes + '\0'));
}

TEST(EntryCodecTest, AFatalMessageSaysWhy) {
  const result<entry_message> got =
      entry_message::decode(entry_message{{}, "cannot load plug-in 'x.so': gone"}.encode());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->fatal, "cannot load plug-in 'x.so': gone");
}

TEST(QuotedNameTest, OnlyNamesThatNeedItAreQuotedAndNoneBreaksALine) {
  const struct {
    std::string name, shown;
  } cases[] = {
      {"lot/001.bin", "lot/001.bin"},
      {"with space.bin", "with space.bin"},
      {"caf\xc3\xa9.bin", "caf\xc3\xa9.bin"},  // valid UTF-8 stays as it is
      {"a\nb.bin", "\"a\\nb.bin\""},
      {"a\nb.bin: ok, 2903 bytes", "\"a\\nb.bin: ok, 2903 bytes\""},
      {"tab\there", "\"tab\\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"bell\x07", "\"bell\\007\""},
      {"del\x7f", "\"del\\177\""},
      {"bad\xff", "\"bad\\377\""},
      {"half\xc3", "\"half\\303\""},  // a sequence cut short
      // A right-to-left override would show "rtl-nib.png".
      {"rtl-\xe2\x80\xaegnp.bin", "\"rtl-\\342\\200\\256gnp.bin\""},
      {"mark\xe2\x80\x8f", "\"mark\\342\\200\\217\""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoted_name(c.name), c.shown) << c.name;
    EXPECT_EQ(quoted_name(c.name).find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace otptool
