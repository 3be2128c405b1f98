// otptool end to end: the program is run as a user runs it.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/otptool/run_otptool.h"
#include "tools/otpimage/otp_image_writer.h"
#include "tools/otpimage/sample.h"

namespace {

using namespace otptool_test;
using nlohmann::json;

// Images come from otpimage or from otptool make, go through the program, and are judged by exit
// status, text and JSON. Across the tests the status is 0 when every image passes, 1 when one
// fails its check and 2 when the input cannot be used. The two helpers below cover the common
// cases: one section put into a given state, and a JSON check that must leave stderr empty.
class OtptoolTest : public scratch {
 protected:
  // Starts from the sample values and changes the state of one section, so an error bit in the
  // result can be traced to that section. The file name is fixed: a second call in the same test
  // uses the same path.
  std::string image_with(otpimage::section_id id, otpimage::section_state s) {
    return file("img", otpimage::image_writer(otpimage::sample_values()).state(id, s).build());
  }
  // Runs check --json over the images in the order given, so doc["images"][i] belongs to
  // images[i]. The exit status is left unchecked because callers also pass images that fail.
  // Output that is not JSON makes json::parse throw, which fails the test.
  json check_json(const std::vector<std::string>& images) {
    std::vector<std::string> args = {"check", "--json"};
    args.insert(args.end(), images.begin(), images.end());
    const outcome o = otptool(args);
    EXPECT_TRUE(o.err.empty()) << o.err;
    return json::parse(o.out);
  }
};

// Running with no arguments and running a bare check must behave alike: both fall back to the
// sample, name it in the output and return 0.
TEST_F(OtptoolTest, WithoutImagesChecksTheBuiltInSampleAndSaysSo) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"check"}}) {
    const outcome o = otptool(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("No image given: checking the built-in sample."), std::string::npos);
    EXPECT_NE(o.out.find("(built-in sample), 2903 bytes: ok"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("id 0x2a, date 2024-11-18"), std::string::npos);
    EXPECT_NE(o.out.find("persist.camera.otp.aux.status=ok"), std::string::npos);
  }
}

TEST_F(OtptoolTest, LogShowsThePluginLinesInLogcatBriefFormat) {
  const outcome o = otptool({"--log"});
  EXPECT_EQ(o.status, 0);
  // The brief format is priority/tag(pid): message. The text before the pid and the text after it
  // are searched for separately, so the number itself, which changes from run to run, is not part
  // of the expectation.
  const std::string first =
      "): <SENSOR><ERROR> lumdo_s5k3m3_ondrel_eeprom_format_calibration_data: ";
  EXPECT_NE(o.out.find("E/mm-camera("), std::string::npos);
  EXPECT_NE(o.out.find(first), std::string::npos);
  EXPECT_NE(o.out.find("print_matrix: "), std::string::npos);
  EXPECT_NE(o.out.find("is_wbc:1,is_afc:1,is_lsc:1"), std::string::npos);
}

// The two images are opposite extremes in one run: every section valid, then every section empty.
// This pins the whole JSON layout, including the totals that count both.
TEST_F(OtptoolTest, JsonOfAValidAndAnAllEmptyImage) {
  const std::string valid = file("valid", otpimage::sample_image());
  const std::string empty = file("empty", otpimage::image_writer(otpimage::sample_values())
                                              .all(otpimage::section_state::empty)
                                              .build());
  const json doc = check_json({valid, empty});
  // An ASSERT, because the lines below index both entries of the array.
  ASSERT_EQ(doc["images"].size(), 2u);

  const json& v = doc["images"][0];
  EXPECT_EQ(v["file"], valid);
  EXPECT_EQ(v["bytes"], 2903);
  EXPECT_EQ(v["status"], "ok");
  EXPECT_EQ(v["error_mask"], 0);
  EXPECT_TRUE(v["errors"].empty());
  EXPECT_EQ(v["items"], (json{{"is_wbc", 1}, {"is_afc", 1}, {"is_lsc", 1}}));
  EXPECT_EQ(v["properties"], (json{{"persist.camera.otp.aux.status", "ok"}}));
  EXPECT_FALSE(v.contains("log"));  // only with --log
  const json& cal = v["calibration"];
  // The ratio is reported as a fraction, not as the stored integer: 561 becomes (561 - 0.5) /
  // 1023, about 0.5479. The comparison is made in float precision.
  EXPECT_FLOAT_EQ(cal["awb"]["r_over_g"].get<float>(), (561 - 0.5) / 1023.0);
  EXPECT_TRUE(cal["awb"].contains("b_over_g"));
  EXPECT_TRUE(cal["awb"].contains("gr_over_gb"));
  EXPECT_EQ(cal["af"]["macro_dac"], 863);
  EXPECT_EQ(cal["af"]["infinity_dac"], 144);
  EXPECT_EQ(cal["af"]["start_dac"], 144);
  EXPECT_EQ(cal["lsc"]["mesh_size"], 221);
  for (const char* plane : {"r_gain", "gr_gain", "gb_gain", "b_gain"}) {
    EXPECT_EQ(cal["lsc"][plane].size(), 221u) << plane;
  }
  // Ties the first cell of r_gain to plane 0 of the sample's values, so a mix-up in the plane
  // order or an offset at the start of the mesh shows up here and not just in the sizes.
  EXPECT_EQ(cal["lsc"]["r_gain"][0], otpimage::sample_values().lsc.planes[0][0]);
  EXPECT_EQ(cal["pdaf"]["Left_GainMap"].size(), 221u);
  EXPECT_EQ(cal["pdaf"]["Right_GainMap"].size(), 221u);
  EXPECT_EQ(cal["pdaf"]["pdccc_values"].size(), 48u);
  EXPECT_EQ(cal["pdaf"]["VersionNum"], 1);

  const json& e = doc["images"][1];
  EXPECT_EQ(e["status"], "fail");
  // One bit for each empty section: module_info 0x01, awb 0x02, af 0x08, pdaf 0x20 and lsc 0x40
  // add up to 0x6b, which is 107. Bits 0x04 and 0x10 stay clear: they stand for values out of
  // tolerance or range in a section that is itself valid.
  EXPECT_EQ(e["error_mask"], 107);
  // The names follow ascending bit order, so PDAF (0x20) comes before LSC (0x40). The comparison
  // is between arrays and depends on that order.
  EXPECT_EQ(e["errors"], (json{"OTP_ERR_MODULE_INFO", "OTP_ERR_AWB", "OTP_ERR_AF", "OTP_ERR_PDAF",
                               "OTP_ERR_LSC"}));
  EXPECT_EQ(e["items"], (json{{"is_wbc", 0}, {"is_afc", 0}, {"is_lsc", 0}}));
  // A failing image gets a second property that carries the mask as a decimal string; the valid
  // image above has the status property alone.
  EXPECT_EQ(e["properties"], (json{{"persist.camera.otp.aux.status", "fail"},
                                   {"persist.camera.otp.aux.status.value", "107"}}));
  // The calibration key is still present for an image without a usable section; it just holds
  // nothing.
  EXPECT_TRUE(e["calibration"].empty());
  EXPECT_EQ(doc["total"], (json{{"entries", 2},
                                {"images", 2},
                                {"ok", 1},
                                {"fail", 1},
                                {"rejected", 0},
                                {"unreadable", 0},
                                {"warned", 0},
                                {"yield_pct", 50.0},  // ok / entries
                                {"identical_calibration", json::array()},
                                {"capability", json::array()}}));
}

// The corrupt image sits between two good ones, so a verdict or error mask carried over from one
// image to the next would show in the third.
TEST_F(OtptoolTest, EachImageKeepsItsOwnVerdict) {
  const std::string good = file("a_good", module_image(0));
  const std::string bad = image_with(otpimage::section_id::af, otpimage::section_state::corrupt);
  const std::string good2 = file("c_good", module_image(2));
  const json doc = check_json({good, bad, good2});
  EXPECT_EQ(doc["images"][0]["status"], "ok");
  EXPECT_EQ(doc["images"][1]["status"], "fail");
  EXPECT_EQ(doc["images"][1]["error_mask"], 8);
  EXPECT_EQ(doc["images"][2]["status"], "ok");
  // The batch summary: one line each and a total; status 1 since one failed.
  const outcome o = otptool({good, bad, good2});
  EXPECT_EQ(o.status, 1);
  // The sample's AF data sums to 443, so it needs 444 (0x01bc); the corrupt
  // image stores one more.
  EXPECT_NE(o.out.find(bad + ": fail 0x08, 2903 bytes, af corrupt (checksum over 83..102: computed "
                             "0x01bc, stored 0x01bd)\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(
      o.out.find("total: 3 entries, 3 images, 2 ok, 1 fail, 0 rejected, 0 unreadable, 0 warned\n"),
      std::string::npos);
  // A failure the plug-in's tests found in valid sections says which: white
  // balance 700 against the golden 570 (+23 %, beyond 15 %), and an AF
  // macro equal to its infinity (distance 0, below the range test's 1).
  otpimage::otp_values far = otpimage::sample_values();
  far.awb.r_over_g = 700;
  far.af.macro = far.af.infinity;
  const std::string both = file("both", otpimage::image_writer(far).build());
  const outcome f = otptool({good, both});
  // 0x14 is 0x04 for white balance plus 0x10 for the AF range. Neither 0x02 nor 0x08 is set, since
  // both sections are intact and only their values are refused.
  EXPECT_NE(f.out.find(both + ": fail 0x14, 2903 bytes, awb out of the plug-in's tolerance, af out "
                              "of the plug-in's range\n"),
            std::string::npos)
      << f.out;
}

TEST_F(OtptoolTest, ShortAndEmptyImagesAreCheckedNotRefused) {
  const auto& s = otpimage::sample_image();
  // 1876 bytes hold everything up to and including lens shading but not all of PDAF, so 0x20 is
  // the only bit set and lsc still reads as valid.
  const std::string short_image = file("short", std::span(s).first(1876));
  const std::string empty = file("zero", {});
  const json doc = check_json({short_image, empty});
  EXPECT_EQ(doc["images"][0]["status"], "fail");
  EXPECT_EQ(doc["images"][0]["error_mask"], 0x20);
  EXPECT_EQ(doc["images"][0]["sections"]["pdaf"], "cut short");
  EXPECT_EQ(doc["images"][0]["sections"]["lsc"], "valid");
  // A file of zero bytes is rejected, a status of its own beside fail, and it sets no properties
  // at all.
  EXPECT_EQ(doc["images"][1]["status"], "rejected");
  EXPECT_TRUE(doc["images"][1]["properties"].empty());
}

TEST_F(OtptoolTest, DirectoriesGiveTheirFilesSortedAndJobsSpreadThem) {
  fs::create_directories(dir_ / "lot");
  const auto& s = otpimage::sample_image();
  for (int i = 0; i < 70; ++i) {
    char name[32];
    // The zero padding makes name order equal to numeric order; without it 10.bin would sort
    // before 2.bin and the index checks below would not hold.
    std::snprintf(name, sizeof name, "lot/%03d.bin", i);
    // Hits i = 3, 10, ... 66, ten files of the 70, which leaves the 60 that must be ok. The cut
    // lengths run from 120 to 2640 bytes, so each is shorter than the 2903 byte sample and
    // span::first stays within bounds.
    if (i % 7 == 3) {
      file(name, std::span(s).first(static_cast<size_t>(i) * 40));
    } else {
      file(name, s);
    }
  }
  const json serial = check_json({(dir_ / "lot").string()});
  const json parallel = [&] {
    const outcome o = otptool({"check", "--json", "-j", "2", (dir_ / "lot").string()});
    return json::parse(o.out);
  }();
  ASSERT_EQ(serial["images"].size(), 70u);
  EXPECT_EQ(serial["images"][0]["file"], (dir_ / "lot/000.bin").string());
  EXPECT_EQ(serial["images"][69]["file"], (dir_ / "lot/069.bin").string());
  EXPECT_EQ(serial["total"]["ok"], 60);
  // Compares the arrays as a whole, order included: two jobs may finish in any order, but the
  // results must come out in the order of the sorted files.
  EXPECT_EQ(serial["images"], parallel["images"]);
}

TEST_F(OtptoolTest, PlotIsASelfContainedSvgWithEveryCell) {
  const std::string svg_path = (dir_ / "plot.svg").string();
  const outcome o = otptool({"--plot", svg_path});
  EXPECT_EQ(o.status, 0) << o.err;
  std::ifstream in(svg_path);
  const std::string svg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // rfind with position 0 can match only at the very start, so this tests for a prefix.
  EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
  EXPECT_NE(svg.find("(built-in sample) — ok"), std::string::npos);
  size_t cells = 0;
  // Each cell's title contains " row " once, so counting that text counts the cells. The total of
  // 1326 is six meshes of 221, the number of 221-value arrays the JSON test finds: four gain
  // planes and two PDAF gain maps.
  for (size_t at = svg.find(" row "); at != std::string::npos; at = svg.find(" row ", at + 1)) {
    ++cells;
  }
  EXPECT_EQ(cells, 6u * 221u);
  EXPECT_NE(svg.find("Lens shading R row 6, column 8: 1008</title>"), std::string::npos);
  // The search starts at 50 to step over the namespace in the opening tag, which ends at character
  // 39 and is a name, not something to load.
  EXPECT_EQ(svg.find("http://", 50), std::string::npos);  // nothing fetched from elsewhere
}

TEST_F(OtptoolTest, SampleWritesTheBuiltInImage) {
  const std::string out = (dir_ / "sample.bin").string();
  ASSERT_EQ(otptool({"sample", "-o", out}).status, 0);
  // Binary mode keeps the bytes as written, since the comparison is byte for byte against the
  // image in memory.
  std::ifstream in(out, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  const auto& s = otpimage::sample_image();
  EXPECT_EQ(bytes, std::vector<uint8_t>(s.begin(), s.end()));
}

TEST_F(OtptoolTest, MadeImagesCheckAsDescribed) {
  // Each row gives a description for make, the section to look at, the state that section must
  // report and the error mask of the whole image. A valid state can go with a nonzero mask: 512
  // against a golden 445 is 15.06 % off, just beyond the 15 % limit, and sets 0x04 in an intact
  // section. A size of 1000 cuts both lsc and pdaf, hence 0x40 + 0x20 = 0x60.
  struct {
    const char* desc;
    const char* section;
    const char* state;
    int mask;
  } cases[] = {
      {R"({})", "pdaf", "valid", 0},
      {R"({"module_info": "empty"})", "module_info", "empty", 0x01},
      {R"({"module_info": {"state": "corrupt", "module_id": 7}})", "module_info", "corrupt", 0x01},
      {R"({"awb": {"flag": 255}})", "awb", "empty", 0x02},
      {R"({"awb": "corrupt"})", "awb", "corrupt", 0x02},
      {R"({"awb": {"r_over_g": 512, "golden_r_over_g": 445}})", "awb", "valid", 0x04},
      {R"({"af": "empty"})", "af", "empty", 0x08},
      {R"({"af": {"macro": 300, "infinity": 300}})", "af", "valid", 0x10},
      {R"({"lsc": {"state": "corrupt"}})", "lsc", "corrupt", 0x40},
      {R"({"lsc": {"flag": 2}})", "lsc", "empty", 0x40},
      {R"({"pdaf": "empty"})", "pdaf", "empty", 0x20},
      {R"({"pdaf": "corrupt"})", "pdaf", "corrupt", 0x20},
      {R"({"size": 1000})", "lsc", "cut short", 0x60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desc);
    const std::string desc = text_file("desc.json", c.desc);
    const std::string image = (dir_ / "made.bin").string();
    const outcome made = otptool({"make", desc, "-o", image});
    // An ASSERT, because made.bin is reused by every row: after a failed make, the check would
    // read the image of the row before.
    ASSERT_EQ(made.status, 0) << made.err;
    const json r = check_json({image})["images"][0];
    EXPECT_EQ(r["sections"][c.section], c.state);
    EXPECT_EQ(r["error_mask"], c.mask);
  }
  // Values arrive as given.
  const std::string desc =
      text_file("values.json",
                R"({"module_info": {"module_id": 10, "year": 5, "month": 1, "day": 2},
          "af": {"macro": 600, "infinity": 200, "start": 150},
          "pdaf": {"version": 3, "pdccc": [-2,-32768,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,
                                            0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,7]}})");
  const std::string image = (dir_ / "values.bin").string();
  ASSERT_EQ(otptool({"make", desc, "-o", image}).status, 0);
  const json cal = check_json({image})["images"][0]["calibration"];
  // The year is given as an offset from 2000, so 5 is reported as 2005, and the date string pads
  // month and day to two digits.
  EXPECT_EQ(
      cal["module_info"],
      (json{{"module_id", 10}, {"year", 2005}, {"month", 1}, {"day", 2}, {"date", "2005-01-02"}}));
  // macro_dac is a derived value and differs from the 600 in the description, while the otp object
  // keeps the start of 150 as it was given.
  EXPECT_EQ(cal["af"]["macro_dac"], 856);
  EXPECT_EQ(cal["af"]["otp"]["start"], 150);
  EXPECT_EQ(cal["pdaf"]["VersionNum"], 3);
  // -32768 is the lowest signed 16-bit value, so a reader that took the entries as unsigned would
  // fail here. Index 47 below is the last of the 48 entries.
  EXPECT_EQ(cal["pdaf"]["pdccc_values"][1], -32768);
  EXPECT_EQ(cal["pdaf"]["pdccc_values"][47], 7);
}

TEST_F(OtptoolTest, BadInputIsOneLineAndStatusTwo) {
  // 1048577 bytes, one more than the 1 MiB limit.
  const std::string big = file("big", std::vector<uint8_t>((1 << 20) + 1, 0));
  const std::string not_json = text_file("bad.json", "{\"awb\": ");
  // 65536 is one above the largest unsigned 16-bit value, so it must be refused, not wrapped to 0.
  const std::string out_of_range = text_file("range.json", R"({"awb": {"r_over_g": 65536}})");
  const std::string negative = text_file("neg.json", R"({"module_info": {"day": -1}})");
  const std::string unknown = text_file("unknown.json", R"({"awb": {"r_over_gg": 1}})");
  const std::string desc = text_file("ok.json", "{}");
  // The file exists and can be read but is no shared library, unlike none.so below, which does not
  // exist; both must end in the same message.
  const std::string not_plugin = file("plugin.so", otpimage::sample_image());
  // says is text that must appear in the message. The last two rows give just the program's
  // prefix, which leaves the wording of usage errors open.
  struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{(dir_ / "missing.bin").string()}, "No such file or directory"},
      {{"check", big}, "too large"},
      {{"make", not_json, "-o", (dir_ / "x").string()}, "invalid JSON"},
      {{"make", out_of_range, "-o", (dir_ / "x").string()}, "awb.r_over_g: 65536 is out of range"},
      {{"make", negative, "-o", (dir_ / "x").string()}, "module_info.day: -1 is out of range"},
      {{"make", unknown, "-o", (dir_ / "x").string()}, "awb.r_over_gg: unknown field"},
      {{"make", dir_.string(), "-o", (dir_ / "x").string()}, "is a directory"},
      {{"make", desc, "-o", dir_.string()}, "cannot write"},
      {{"sample", "-o", (dir_ / "no/such/dir/x").string()}, "cannot write"},
      {{"--plugin", not_plugin}, "cannot load plug-in"},
      {{"--plugin", (dir_ / "none.so").string()}, "cannot load plug-in"},
      {{"check", "--bogus"}, "otptool: "},
      {{"make", desc}, "otptool: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const outcome o = otptool(c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_TRUE(o.out.empty()) << o.out;
    // Together with the newline count below, this holds stderr to a single line that begins with
    // the program's name, while stdout stays empty.
    EXPECT_EQ(o.err.rfind("otptool: ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  }
  if (geteuid() != 0) {  // root reads any file
    const std::string unreadable = file("secret", otpimage::sample_image());
    fs::permissions(unreadable, fs::perms::none);
    // An image that cannot be opened gives 2, as other unusable input does, and not the 1 of an
    // image that was read and failed.
    EXPECT_EQ(otptool({unreadable}).status, 2);
  }
}

}  // namespace

namespace {

using namespace otptool_test;
using nlohmann::json;

class BoundaryTest : public scratch {};

// An image is read up to 1 MiB, from a file or from standard input, and a
// description's size may be anything from 0 to the whole image: each
// boundary taken at its value, one below and one above it too.
TEST_F(BoundaryTest, EachLimitHoldsItsOwnValue) {
  constexpr size_t kMiB = 1 << 20;
  for (const size_t bytes : {kMiB - 1, kMiB, kMiB + 1}) {
    SCOPED_TRACE(bytes);
    // The limit is inclusive: 1048576 bytes are still read and 1048577 are not.
    const bool too_large = bytes > kMiB;
    const std::vector<uint8_t> zeros(bytes, 0);
    const std::string image = file("big.bin", zeros);
    const json named = json::parse(otptool({"check", "--json", image}).out)["images"][0];
    // Comparing two bools checks both directions: the oversized image must be unreadable, and the
    // two smaller ones must not be. Zero-filled images may well fail their check; what counts here
    // is that they were read.
    EXPECT_EQ(named["status"] == "unreadable", too_large) << named.dump();
    // value() supplies an empty string when the entry has no error key, so the same line works for
    // images that were read.
    EXPECT_EQ(named.value("error", "").find("too large") != std::string::npos, too_large)
        << named.dump();
    // The argument "-" stands for standard input. The string is built with an explicit length, so
    // its zero bytes are all passed on instead of ending the text.
    const outcome piped = otptool({"check", "--json", "-"}, {.input = std::string(bytes, '\0')});
    const json from_stdin = json::parse(piped.out)["images"][0];
    EXPECT_EQ(from_stdin["status"] == "unreadable", too_large) << from_stdin.dump();
    if (!too_large)
      EXPECT_EQ(from_stdin["bytes"], bytes);
  }
  // The sample image is 2903 bytes: a size of 2903 is the whole of it.
  const std::string whole = (dir_ / "whole.bin").string();
  ASSERT_EQ(otptool({"make", text_file("whole.json", "{}"), "-o", whole}).status, 0);
  const json full = json::parse(otptool({"check", "--json", whole}).out)["images"][0];
  ASSERT_EQ(full["bytes"], 2903);
  // pdaf is the state expected once the image is made; it is nullptr in the refused row, where the
  // loop moves on before using it. PDAF is the section to watch because it reaches the end of the
  // image: at 2902 bytes, one missing byte already cuts it short.
  struct {
    int size;
    const char* refused;  // nullptr: made
    const char* pdaf;
  } cases[] = {
      {2902, nullptr, "cut short"},
      {2903, nullptr, "valid"},
      {2904, "size: 2904 is out of range 0..2903", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string desc = text_file("size.json", "{\"size\": " + std::to_string(c.size) + "}");
    const std::string made = (dir_ / "made.bin").string();
    const outcome o = otptool({"make", desc, "-o", made});
    if (c.refused) {
      EXPECT_EQ(o.status, 2);
      EXPECT_NE(o.err.find(c.refused), std::string::npos) << o.err;
      continue;
    }
    ASSERT_EQ(o.status, 0) << o.err;
    const json r = json::parse(otptool({"check", "--json", made}).out)["images"][0];
    // The made file must have exactly the requested size, so a description can produce a truncated
    // image on purpose.
    EXPECT_EQ(r["bytes"], c.size);
    EXPECT_EQ(r["sections"]["pdaf"], c.pdaf);
  }
}

}  // namespace
