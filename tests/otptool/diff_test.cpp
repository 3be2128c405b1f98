// otptool diff on made pairs: one field, one lens-shading cell, one
// checksum byte, a length difference; the exit status tells identical (0),
// different (1) and bad input (2).
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/otptool/run_otptool.h"

namespace {

using namespace otptool_test;
using nlohmann::json;

class DiffTest : public scratch {
 protected:
  std::vector<uint8_t> base() { return module_image(7); }
};

TEST_F(DiffTest, EachKindOfDifference) {
  const std::string a = file("a.bin", base());
  struct {
    const char* what;
    std::vector<uint8_t> b;
    std::vector<std::string> says;
  } rows[] = {
      {"the module id",
       [&] {
         auto b = base();
         b[1] = 0x2b;  // was 0x2a; the checksum then fails
         return b;
       }(),
       {"module_info   valid | corrupt (checksum over 1..40: computed ",
        "  module_id          42 | 43\n"}},
      {"one white-balance code",
       [&] {
         auto b = base();
         b[57] = 0x32;  // r/g 561 (0x0231) becomes 562
         return b;
       }(),
       {"  r_over_g           561 (0.54789835) | 562 (0.54887587)\n"}},
      {"one lens-shading cell",
       [&] {
         auto b = base();
         // Gb plane (990), value 3 * 17 + 4 = 55: row 3, column 4.
         b[990 + 2 * 55 + 1] += 5;
         return b;
       }(),
       {"  gb                 1 of 221 cells differ; largest difference 5 at row 3, column 4 ("}},
      {"two cells, the larger later",
       [&] {
         auto b = base();
         b[990 + 2 * 10 + 1] += 1;  // Gb row 0, column 10: 1 apart
         b[990 + 2 * 55 + 1] += 5;  // row 3, column 4: 5 apart
         return b;
       }(),
       {"  gb                 2 of 221 cells differ; largest difference 5 at row 3, column 4 ("}},
      {"one byte short",
       [&] {
         auto b = base();
         b.resize(2902);
         return b;
       }(),
       {"pdaf          valid | cut short (the image has 2902 bytes (0..2901); the section needs "
        "1876..2902)"}},
      {"one checksum byte",
       [&] {
         auto b = base();
         b[2902] ^= 1;  // the PDAF checksum's low byte
         return b;
       }(),
       {"pdaf          valid | corrupt", "other bytes   2902\n"}},
      {"a shorter image",
       [&] {
         auto b = base();
         b.resize(2000);
         return b;
       }(),
       {"pdaf          valid | cut short (the image has 2000 bytes (0..1999); the section needs "
        "1876..2902)",
        "length        2903 | 2000: b is 903 bytes shorter\n"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string b = file("b.bin", r.b);
    const outcome o = otptool({"diff", a, b});
    EXPECT_EQ(o.status, 1) << o.err;
    for (const std::string& s : r.says)
      EXPECT_NE(o.out.find(s), std::string::npos) << s << "\n" << o.out;
  }

  // The same as JSON, for an image written whole with both changes, so that
  // its checksums follow: each sum grows by a little, so only the checksums'
  // low bytes (81 and 1875) differ beside the named fields.
  otpimage::otp_values v = otpimage::sample_values();
  v.awb.gr_over_gb = 907;  // module 7
  v.lsc.planes[0][0] = 107;
  ASSERT_EQ(v.awb.r_over_g, 561);
  v.awb.r_over_g = 562;
  v.lsc.planes[2][55] += 5;
  const auto cell = otpimage::image_writer(v).build();
  const outcome j = otptool({"diff", "--json", a, file("c.bin", cell)});
  EXPECT_EQ(j.status, 1);
  const json d = json::parse(j.out);
  EXPECT_EQ(d["identical"], false);
  EXPECT_EQ(d["sections"][1]["section"], "awb");
  EXPECT_EQ(d["sections"][1]["fields"][0]["field"], "r_over_g");
  EXPECT_EQ(d["sections"][1]["fields"][0]["a"], 561);
  EXPECT_EQ(d["sections"][1]["fields"][0]["b"], 562);
  // Sections in the order every output lists them: the driver's.
  EXPECT_EQ(d["sections"][2]["section"], "lsc");
  const json& gb = d["sections"][2]["maps"][0];
  EXPECT_EQ(gb["map"], "gb");
  EXPECT_EQ(gb["cells"], 1);
  EXPECT_EQ(gb["largest_difference"], 5);
  EXPECT_EQ(gb["row"], 3);
  EXPECT_EQ(gb["column"], 4);
  EXPECT_EQ(d["other_bytes"], (json{{81, 81}, {1875, 1875}}));  // both checksums' low bytes
}

TEST_F(DiffTest, IdenticalImagesAndBadInput) {
  const std::string a = file("a.bin", base());
  const std::string b = file("b.bin", base());
  const outcome same = otptool({"diff", a, b});
  EXPECT_EQ(same.status, 0);
  EXPECT_NE(same.out.find("\nidentical\n"), std::string::npos) << same.out;
  EXPECT_EQ(json::parse(otptool({"diff", "--json", a, b}).out)["identical"], true);

  // Not an image of this module, or empty: compared as far as both go.
  const outcome blank = otptool({"diff", a, file("zero.bin", {})});
  EXPECT_EQ(blank.status, 1);
  EXPECT_NE(blank.out.find("length        2903 | 0: b is 2903 bytes shorter"), std::string::npos);

  EXPECT_EQ(otptool({"diff", a, path("missing.bin")}).status, 2);
  EXPECT_EQ(otptool({"diff", a}).status, 2);
}

}  // namespace
