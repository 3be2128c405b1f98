// What otptool tells beside the verdict: why a section failed, the metrics
// of valid sections (each pinned by a fixture whose value is known by
// hand), the user's limits, identical calibration across a lot, and the CSV,
// which must say what the JSON says.
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/otptool/run_otptool.h"

namespace {

using namespace otptool_test;
using nlohmann::json;
using otpimage::otp_values;

std::vector<uint8_t> bytes_of(const otp_values& v) {
  const auto image = otpimage::image_writer(v).build();
  return std::vector<uint8_t>(image.begin(), image.end());
}

// Every plane (and both PDAF maps) flat at 1000.
otp_values flat() {
  otp_values v = otpimage::sample_values();
  for (auto& plane : v.lsc.planes)
    plane.fill(1000);
  v.pdaf.left.fill(1000);
  v.pdaf.right.fill(1000);
  return v;
}

class MetricsTest : public scratch {
 protected:
  json entry(const otp_values& v, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"check", "--jsonl", file("fixture.bin", bytes_of(v))};
    args.insert(args.end(), extra.begin(), extra.end());
    const outcome o = otptool(args);
    EXPECT_LE(o.status, 1) << o.err;
    return json::parse(o.out.substr(0, o.out.find('\n')));
  }
};

TEST_F(MetricsTest, WhyASectionFailed) {
  std::vector<uint8_t> flagged(otpimage::sample_image().begin(), otpimage::sample_image().end());
  flagged[43] = 0xFF;
  struct {
    const char* what;
    std::vector<uint8_t> image;
    const char* section;
    const char* reason;
  } rows[] = {
      {"a flag of 0xff", flagged, "awb", "flag at 43 is 0xff; a written section has 1"},
      // The sample's AWB data sums to 364: it needs 365; the corrupt image
      // stores one more.
      {"a checksum off by one",
       [] {
         const auto i = otpimage::image_writer(otpimage::sample_values())
                            .state(otpimage::section_id::awb, otpimage::section_state::corrupt)
                            .build();
         return std::vector<uint8_t>(i.begin(), i.end());
       }(),
       "awb", "checksum over 44..79: computed 0x016d, stored 0x016e"},
      {"an image cut at 1500 (lens shading)",
       std::vector<uint8_t>(otpimage::sample_image().begin(),
                            otpimage::sample_image().begin() + 1500),
       "lsc", "the image has 1500 bytes (0..1499); the section needs 105..1875"},
      {"an image cut at 1500 (PDAF)",
       std::vector<uint8_t>(otpimage::sample_image().begin(),
                            otpimage::sample_image().begin() + 1500),
       "pdaf", "the image has 1500 bytes (0..1499); the section needs 1876..2902"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string img = file("img.bin", r.image);
    const outcome j = otptool({"check", "--json", img});
    const json e = json::parse(j.out)["images"][0];
    EXPECT_EQ(e["reasons"][r.section], r.reason) << e["reasons"];
    const outcome t = otptool({img});
    EXPECT_NE(t.out.find(std::string(r.section) + " "), std::string::npos);
    EXPECT_NE(t.out.find(std::string(": ") + r.reason + "\n"), std::string::npos) << t.out;
    const outcome line = otptool({img, file("copy.bin", r.image)});  // the lot form
    EXPECT_NE(line.out.find(std::string("(") + r.reason + ")"), std::string::npos) << line.out;
  }
  // A valid section has no reason.
  EXPECT_TRUE(entry(otpimage::sample_values())["reasons"].empty());
}

// The numbers of a reason are the image's: the checksum computed over the
// whole range, its last byte included, and a section one byte short is cut
// short, not corrupt.
TEST_F(MetricsTest, AReasonsNumbersAreExact) {
  std::vector<uint8_t> last(otpimage::sample_image().begin(), otpimage::sample_image().end());
  ASSERT_EQ(last[79], 0);  // the white-balance area's last byte
  last[79] = 5;            // the sum 364 becomes 369: checksum 370 against 365
  const json e = json::parse(otptool({"check", "--json", file("last.bin", last)}).out)["images"][0];
  EXPECT_EQ(e["reasons"]["awb"], "checksum over 44..79: computed 0x0172, stored 0x016d");
  EXPECT_EQ(e["reason_data"]["awb"]["computed"], 370);
  EXPECT_EQ(e["reason_data"]["awb"]["stored"], 365);

  const std::vector<uint8_t> cut(otpimage::sample_image().begin(),
                                 otpimage::sample_image().begin() + 2902);
  const json c = json::parse(otptool({"check", "--json", file("cut.bin", cut)}).out)["images"][0];
  EXPECT_EQ(c["sections"]["pdaf"], "cut short");
  EXPECT_EQ(c["reasons"]["pdaf"],
            "the image has 2902 bytes (0..2901); the section needs 1876..2902");
}

// The JSON's booleans say what the plug-in's bits say.
TEST_F(MetricsTest, JudgementBooleansFollowTheMask) {
  otp_values far = otpimage::sample_values();
  far.awb.r_over_g = 900;  // far outside the tolerance
  otp_values backwards = otpimage::sample_values();
  backwards.af = {600, 300, 248};  // infinity above macro
  const struct {
    otp_values v;
    bool within_tolerance, range_ok;
  } rows[] = {
      {otpimage::sample_values(), true, true}, {far, false, true}, {backwards, true, false}};
  for (const auto& r : rows) {
    const json e = entry(r.v);
    EXPECT_EQ(e["calibration"]["awb"]["within_tolerance"], r.within_tolerance);
    EXPECT_EQ(e["calibration"]["af"]["range_ok"], r.range_ok);
    EXPECT_EQ((e["error_mask"].get<int>() & 0x04) == 0, r.within_tolerance);
    EXPECT_EQ((e["error_mask"].get<int>() & 0x10) == 0, r.range_ok);
  }
}

TEST_F(MetricsTest, LensShadingFixtures) {
  struct {
    const char* what;
    otp_values v;
    double r_falloff, r_spread, colour_r, colour_b;
  } rows[] = {
      {"flat planes", flat(), 100, 0, 0, 0},
      // One corner at 600: corner mean 900, fall-off 90 %, spread 400 / 900;
      // R/G there is 0.6 against 1.0 at the centre.
      {"one corner at 600",
       [] {
         otp_values v = flat();
         v.lsc.planes[0][220] = 600;
         return v;
       }(),
       90, 44.4444, 40, 0},
      // The centre (row 6, column 8 = value 110) at 2000: fall-off 50 %;
      // every other cell's R/G is half the centre's.
      {"a centre of 2000",
       [] {
         otp_values v = flat();
         v.lsc.planes[0][110] = 2000;
         return v;
       }(),
       50, 0, 50, 0},
      // B at 1100 in one cell, G = (Gr + Gb) / 2 = 1000 with Gr 900 and Gb
      // 1100 everywhere: B/G 1.1 against 1.0.
      {"one B cell and unequal greens",
       [] {
         otp_values v = flat();
         v.lsc.planes[1].fill(900);
         v.lsc.planes[2].fill(1100);
         v.lsc.planes[3][17] = 1100;
         return v;
       }(),
       100, 0, 0, 10},
      // Greens that differ in one cell only (row 0, column 1): Gr 1000 and
      // Gb 600 there, so G = 800 and R/G = B/G = 1.25 against 1.0 at the
      // centre. G taken as Gr alone would see no shading there, Gb alone
      // 66.6667 %.
      {"greens apart in one cell",
       [] {
         otp_values v = flat();
         v.lsc.planes[2][1] = 600;
         return v;
       }(),
       100, 0, 25, 25},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const json m = entry(r.v)["metrics"]["lsc"];
    EXPECT_DOUBLE_EQ(m["r"]["falloff_pct"].get<double>(), r.r_falloff);
    EXPECT_DOUBLE_EQ(m["r"]["corner_spread_pct"].get<double>(), r.r_spread);
    EXPECT_DOUBLE_EQ(m["colour_shading_r_pct"].get<double>(), r.colour_r);
    EXPECT_DOUBLE_EQ(m["colour_shading_b_pct"].get<double>(), r.colour_b);
    EXPECT_DOUBLE_EQ(m["colour_shading_pct"].get<double>(), std::max(r.colour_r, r.colour_b));
    EXPECT_DOUBLE_EQ(m["gr"]["falloff_pct"].get<double>(), 100);
  }
  const json corner = entry(rows[1].v)["metrics"]["lsc"]["r"];
  EXPECT_DOUBLE_EQ(corner["centre"].get<double>(), 1000);
  EXPECT_DOUBLE_EQ(corner["corner_mean"].get<double>(), 900);
}

TEST_F(MetricsTest, WhiteBalanceAutofocusAndPdafFixtures) {
  otp_values v = flat();
  // One code apart: (560.5 - 559.5) / 559.5 = 0.1787 %; gr/gb 1025 against
  // 1024: 1 / 1023.5 = 0.0977 %; b/g equal to golden.
  v.awb.r_over_g = 561;
  v.awb.golden_r_over_g = 560;
  v.awb.b_over_g = 628;
  v.awb.golden_b_over_g = 628;
  v.awb.gr_over_gb = 1025;
  v.awb.golden_gr_over_gb = 1024;
  v.af = {200, 600, 150};   // infinity, macro, start
  v.pdaf.right[110] = 800;  // the centre: 1000 / 800
  v.pdaf.right[0] = 0;      // left out, not infinite
  const json m = entry(v)["metrics"];
  EXPECT_DOUBLE_EQ(m["awb"]["r_over_g_deviation_pct"].get<double>(), 0.1787);
  EXPECT_DOUBLE_EQ(m["awb"]["b_over_g_deviation_pct"].get<double>(), 0);
  EXPECT_DOUBLE_EQ(m["awb"]["gr_over_gb_deviation_pct"].get<double>(), 0.0977);
  // Distance 400: infinity 200 - 200 = 0, macro 600 + 256 = 856.
  EXPECT_EQ(m["af"], (json{{"macro", 600},
                           {"infinity", 200},
                           {"start", 150},
                           {"distance", 400},
                           {"record_macro", 856},
                           {"record_infinity", 0},
                           {"record_start", 0}}));
  EXPECT_DOUBLE_EQ(m["pdaf"]["centre_ratio"].get<double>(), 1.25);
  EXPECT_DOUBLE_EQ(m["pdaf"]["min_ratio"].get<double>(), 1);
  EXPECT_DOUBLE_EQ(m["pdaf"]["max_ratio"].get<double>(), 1.25);

  // The text shows the same numbers.
  const outcome t = otptool({path("fixture.bin")});
  for (const char* says :
       {"deviation from golden: r/g 0.1787 %, b/g 0 %, gr/gb 0.0977 %", "distance 400\n",
        "left/right ratio: centre 1.25, 1..1.25\n", "fall-off R 100 %, Gr 100 %"}) {
    EXPECT_NE(t.out.find(says), std::string::npos) << says << "\n" << t.out;
  }
  // Metrics of failed sections are absent.
  otp_values empty_awb = v;
  const std::string img = file("empty.bin", [&] {
    const auto i = otpimage::image_writer(empty_awb)
                       .state(otpimage::section_id::awb, otpimage::section_state::empty)
                       .build();
    return std::vector<uint8_t>(i.begin(), i.end());
  }());
  const json e = json::parse(otptool({"check", "--json", img}).out)["images"][0];
  EXPECT_FALSE(e["metrics"].contains("awb"));
  EXPECT_TRUE(e["metrics"].contains("lsc"));
}

TEST_F(MetricsTest, LimitsWarnWithoutChangingTheVerdict) {
  otp_values v = flat();
  v.lsc.planes[0][220] = 600;  // R fall-off 90 %, spread 44.4444 %, colour shading 40 %
  v.af = {200, 600, 150};      // distance 400
  const std::string img = file("img.bin", bytes_of(v));
  const std::string limits = text_file("limits.json", R"({
      "awb": {"r_over_g_deviation_pct": 10, "b_over_g_deviation_pct": [-1, 1]},
      "lsc": {"falloff_pct": [30, 85], "corner_spread_pct": 50, "colour_shading_pct": 6},
      "af": {"distance": [450, 900]},
      "pdaf": {"centre_ratio": [0.8, 1.25]}})");
  const std::vector<std::string> expected = {
      "awb.b_over_g_deviation_pct 1.2749 is outside [-1, 1]",
      "lsc.falloff_pct (r) 90 is outside [30, 85]",
      "lsc.falloff_pct (gr) 100 is outside [30, 85]",
      "lsc.falloff_pct (gb) 100 is outside [30, 85]",
      "lsc.falloff_pct (b) 100 is outside [30, 85]",
      "lsc.colour_shading_pct 40 is outside \u00b16",
      "af.distance 400 is outside [450, 900]",
  };
  const outcome o = otptool({"check", "--json", "--limits", limits, img});
  EXPECT_EQ(o.status, 0) << o.err;  // warnings leave the verdict and the status alone
  const json doc = json::parse(o.out);
  EXPECT_EQ(doc["images"][0]["status"], "ok");
  EXPECT_EQ(doc["images"][0]["warnings"], json(expected));
  EXPECT_EQ(doc["total"]["warned"], 1);
  const outcome text = otptool({"--limits", limits, img});
  EXPECT_NE(text.out.find("  warning      af.distance 400 is outside [450, 900]\n"),
            std::string::npos)
      << text.out;
  EXPECT_EQ(otptool({"--limits", limits, "--fail-on-warning", img}).status, 1);
  EXPECT_EQ(otptool({"--fail-on-warning", img}).status, 0);  // no limits, no warning
  EXPECT_TRUE(entry(v)["warnings"].empty());

  // Each key bounds its own metric, a magnitude bounds a negative value
  // too, and both ends of a bound are inside it. The sample: r/g -1.5803,
  // b/g 1.2749, gr/gb 0.0977 %; fall-off R 49.1567, Gr 60.6791, Gb
  // 59.8126, B 53.2435 %; corner spread R 2.22, Gr 0.811, Gb 0.8244, B
  // 2.0619 %; colour shading 19.3127 %; distance 336; PDAF centre 1.
  const std::string sample_img =
      file("sample.bin",
           std::vector<uint8_t>(otpimage::sample_image().begin(), otpimage::sample_image().end()));
  const struct {
    const char* limits;
    std::vector<std::string> warnings;
  } bounds[] = {
      {R"({"awb": {"r_over_g_deviation_pct": 1}})",
       {"awb.r_over_g_deviation_pct -1.5803 is outside \u00b11"}},
      {R"({"awb": {"r_over_g_deviation_pct": 1.5803}})", {}},
      {R"({"awb": {"r_over_g_deviation_pct": [-1.5803, 0]}})", {}},
      {R"({"awb": {"r_over_g_deviation_pct": [-1.5, 0]}})",
       {"awb.r_over_g_deviation_pct -1.5803 is outside [-1.5, 0]"}},
      {R"({"awb": {"b_over_g_deviation_pct": 1.2749}})", {}},
      {R"({"awb": {"b_over_g_deviation_pct": [-2, 1.27]}})",
       {"awb.b_over_g_deviation_pct 1.2749 is outside [-2, 1.27]"}},
      {R"({"awb": {"gr_over_gb_deviation_pct": 0.09}})",
       {"awb.gr_over_gb_deviation_pct 0.0977 is outside \u00b10.09"}},
      {R"({"awb": {"gr_over_gb_deviation_pct": 0.0977}})", {}},
      {R"({"lsc": {"falloff_pct": [49.1567, 60.6791]}})", {}},
      {R"({"lsc": {"falloff_pct": [49.2, 60.6]}})",
       {"lsc.falloff_pct (r) 49.1567 is outside [49.2, 60.6]",
        "lsc.falloff_pct (gr) 60.6791 is outside [49.2, 60.6]"}},
      {R"({"lsc": {"corner_spread_pct": 2.22}})", {}},
      {R"({"lsc": {"corner_spread_pct": 2.0}})",
       {"lsc.corner_spread_pct (r) 2.22 is outside \u00b12",
        "lsc.corner_spread_pct (b) 2.0619 is outside \u00b12"}},
      {R"({"lsc": {"colour_shading_pct": 19.3127}})", {}},
      {R"({"lsc": {"colour_shading_pct": [0, 19.3]}})",
       {"lsc.colour_shading_pct 19.3127 is outside [0, 19.3]"}},
      {R"({"af": {"distance": [336, 336]}})", {}},
      {R"({"af": {"distance": [337, 900]}})", {"af.distance 336 is outside [337, 900]"}},
      {R"({"pdaf": {"centre_ratio": [0.5, 1]}})", {}},
      {R"({"pdaf": {"centre_ratio": [1.01, 2]}})", {"pdaf.centre_ratio 1 is outside [1.01, 2]"}},
  };
  for (const auto& b : bounds) {
    SCOPED_TRACE(b.limits);
    const outcome w =
        otptool({"check", "--json", "--limits", text_file("bound.json", b.limits), sample_img});
    EXPECT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(json::parse(w.out)["images"][0]["warnings"], json(b.warnings));
  }

  struct {
    const char* text;
    const char* says;
  } bad[] = {
      {R"({"awb": {"r_over_g_deviation": 10}})", "awb.r_over_g_deviation: unknown key"},
      {R"({"lens": {"falloff_pct": [1, 2]}})", "lens: unknown key"},
      {R"({"lcs": {}})", "lcs: unknown key"},
      {R"({"lsc": {"falloff_pct": "wide"}})",
       "lsc.falloff_pct: must be a number or a pair [lowest, highest], not \"wide\""},
      {R"({"lsc": {"falloff_pct": [85, 30]}})",
       "lsc.falloff_pct: lower bound 85 is above upper bound 30"},
      {R"({"af": {"distance": [1, 2, 3]}})", "af.distance: must be a number or a pair"},
      {R"({"awb": {"r_over_g_deviation_pct": -1}})", "must not be negative"},
      {R"({"awb": 10})", "awb: must be an object of limits"},
      {R"([1])", "must be a JSON object"},
      {R"({"awb": )", "invalid JSON"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.text);
    const std::string f = text_file("bad.json", b.text);
    const outcome r = otptool({"--limits", f, img});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("otptool: " + f + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err_lines(), 1u);
  }
}

TEST_F(MetricsTest, IdenticalCalibrationAcrossALotIsReported) {
  const std::string x = file("lot/a.bin", module_image(1));
  otp_values same_lsc = otpimage::sample_values();  // module 1's planes, its own AWB
  same_lsc.awb.gr_over_gb = 901;
  same_lsc.awb.r_over_g = 600;
  same_lsc.lsc.planes[0][0] = 101;
  const std::string y = file("lot/b.bin", bytes_of(same_lsc));
  const std::string z = file("lot/c.bin", module_image(1));  // a copy of a.bin
  file("lot/d.bin", module_image(2));
  const outcome t = otptool({path("lot")});
  EXPECT_EQ(t.status, 0);  // the verdicts are the plug-in's
  EXPECT_NE(
      t.out.find(y + ": ok, 2903 bytes; warning: identical lens-shading planes: as in " + x + "\n"),
      std::string::npos)
      << t.out;
  EXPECT_NE(
      t.out.find(z + ": ok, 2903 bytes; warning: identical lens-shading planes: as in " + x + "\n"),
      std::string::npos)
      << t.out;
  // Six white-balance codes match by chance in a lot of thousands: alone
  // they make no group.
  EXPECT_EQ(t.out.find("white-balance"), std::string::npos);
  EXPECT_NE(
      t.out.find("identical lens-shading planes in 3 images: " + x + ", " + y + ", " + z + "\n"),
      std::string::npos);
  const json groups = json::array({{{"calibration", "lsc"}, {"files", {x, y, z}}}});
  for (const char* format : {"--json", "--jsonl"}) {
    SCOPED_TRACE(format);
    const outcome o = otptool({"check", format, "-j", "1", path("lot")});
    const std::string last = o.out.substr(o.out.rfind('\n', o.out.size() - 2) + 1);
    const json total =
        std::string(format) == "--json" ? json::parse(o.out)["total"] : json::parse(last)["total"];
    EXPECT_EQ(total["identical_calibration"], groups);
    EXPECT_EQ(total["warned"], 2);
    // c.bin, a copy of a.bin, found identical after it was judged: its
    // entry carries the warning beside all of its calibration.
    std::vector<json> images;
    if (std::string(format) == "--json") {
      const json doc = json::parse(o.out);
      for (const json& e : doc["images"])
        images.push_back(e);
    } else {
      std::istringstream lines(o.out);
      for (std::string line; std::getline(lines, line);)
        images.push_back(json::parse(line));
    }
    ASSERT_GE(images.size(), 3u);
    EXPECT_EQ(images[2]["warnings"], json::array({"identical lens-shading planes: as in " + x}));
    EXPECT_EQ(images[2]["calibration"], images[0]["calibration"]);
    EXPECT_EQ(images[2]["calibration"]["lsc"]["r_gain"].size(), 221u);
  }
  // With --log its log's lines follow its warning, as a.bin's follow its line.
  const outcome logged = otptool({"check", "--log", "-j", "1", path("lot")});
  std::map<std::string, size_t> log_lines;  // an entry's first line: its log's lines
  std::string entry;
  std::istringstream lines(logged.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("E/mm-camera(", 0) == 0)
      ++log_lines[entry];
    else
      entry = line;
  }
  const std::string a_line = x + ": ok, 2903 bytes";
  const std::string c_line =
      z + ": ok, 2903 bytes; warning: identical lens-shading planes: as in " + x;
  EXPECT_GT(log_lines[a_line], 100u) << logged.out.substr(0, 3000);
  EXPECT_EQ(log_lines[c_line], log_lines[a_line]) << logged.out.substr(0, 3000);
  // One file given twice is no group, and the digest covers every byte of
  // the planes: the B plane's last cell (bytes 1872..1873) alone apart
  // makes none.
  EXPECT_EQ(otptool({x, x}).out.find("identical"), std::string::npos);
  otp_values last_cell = otpimage::sample_values();
  last_cell.awb.gr_over_gb = 901;
  last_cell.lsc.planes[0][0] = 101;
  last_cell.lsc.planes[3][220] += 1;
  const outcome apart = otptool({x, file("apart.bin", bytes_of(last_cell))});
  EXPECT_EQ(apart.out.find("identical"), std::string::npos) << apart.out;
}

// How capable the line is, against the user's limits, in every output that
// has totals. The figures are worked by hand: distances 100, 300, 400, 500
// and 950 have a mean of 450 and squared deviations summing to 400,000, so
// sd = sqrt(400000 / 4) = 316.2278; against [150, 900] Cp = 750 / (6 sd) =
// 0.3953 and Cpk = (450 - 150) / (3 sd) = 0.3162, one module below and one
// above. A flat lens shading has a fall-off of 100 % in every plane (above
// [30, 85]) but where a centre is 0, which cannot be computed, and a colour
// shading of 0: no spread, so no Cp or Cpk, and a bound on the colour
// shading's magnitude is an upper limit only. Cp's 95 % interval is
// 0.395285 sqrt(chi2(0.025, 4) / 4) = 0.395285 sqrt(0.4844 / 4) to
// 0.395285 sqrt(11.1433 / 4); Cpk's 0.316228 -/+ 1.96 sqrt(1 / 45 +
// 0.1 / 8) = 0.316228 -/+ 0.365217.
TEST_F(MetricsTest, ProcessCapabilityAgainstTheLimits) {
  int n = 0;
  for (int distance : {100, 300, 400, 500, 950}) {
    otp_values v = flat();
    v.af.infinity = 50;
    v.af.macro = static_cast<int16_t>(50 + distance);
    if (n == 4)
      v.lsc.planes[0][110] = 0;  // the R plane's centre
    file("lot/" + std::to_string(n++) + ".bin", bytes_of(v));
  }
  file("lot/no_af.bin", otpimage::image_writer(flat())
                            .state(otpimage::section_id::af, otpimage::section_state::empty)
                            .build());
  const std::string limits = text_file(
      "limits.json",
      R"({"af": {"distance": [150, 900]}, "lsc": {"falloff_pct": [30, 85], "colour_shading_pct": 6}})");
  const json distance = {{"metric", "af.distance"},
                         {"plane", nullptr},
                         {"lower", 150},
                         {"upper", 900},
                         {"modules", 5},
                         {"not_computed", 0},
                         {"mean", 450},
                         {"sd", 316.2278},
                         {"cp", 0.3953},
                         {"cpk", 0.3162},
                         {"cp_low", 0.1376},
                         {"cp_high", 0.6598},
                         {"cpk_low", -0.049},
                         {"cpk_high", 0.6814},
                         {"below", 1},
                         {"above", 1}};
  for (const char* format : {"--json", "--jsonl"}) {
    SCOPED_TRACE(format);
    const outcome o = otptool({"check", format, "--limits", limits, path("lot")});
    const std::string last = o.out.substr(o.out.rfind('\n', o.out.size() - 2) + 1);
    const json rows = (std::string(format) == "--json" ? json::parse(o.out)["total"]
                                                       : json::parse(last)["total"])["capability"];
    ASSERT_EQ(rows.size(), 6u) << rows;  // the distance, four fall-offs, the colour shading
    EXPECT_EQ(rows[0], distance);
    const json& r = rows[1];
    EXPECT_EQ(r["plane"], "r");
    EXPECT_EQ(r["modules"], 5);  // the sixth module's R plane has a centre of 0
    EXPECT_EQ(r["not_computed"], 1);
    EXPECT_EQ(r["above"], 5);
    EXPECT_EQ(r["cp"], nullptr);  // every fall-off 100: no spread
    EXPECT_EQ(rows[2]["plane"], "gr");
    EXPECT_EQ(rows[2]["modules"], 6);
    const json& c = rows[5];
    EXPECT_EQ(c["metric"], "lsc.colour_shading_pct");
    EXPECT_EQ(c["lower"], nullptr);
    EXPECT_EQ(c["below"], nullptr);
    EXPECT_EQ(c["upper"], 6);
    EXPECT_EQ(c["modules"], 5);  // no colour shading where R is 0 at the centre
    EXPECT_EQ(c["sd"], 0);
    EXPECT_EQ(c["cp"], nullptr);
    EXPECT_EQ(c["cpk"], nullptr);
    EXPECT_EQ(c["above"], 0);
  }
  const outcome t = otptool({"--limits", limits, path("lot")});
  EXPECT_NE(t.out.find("capability af.distance [150, 900]: 5 modules, mean 450, sd 316.2278, "
                       "Cp 0.3953 (95 % 0.1376 to 0.6598), Cpk 0.3162 (95 % -0.049 to 0.6814); 1 "
                       "below, 1 above\n"),
            std::string::npos)
      << t.out;
  EXPECT_NE(t.out.find("capability lsc.falloff_pct (r) [30, 85]: 5 modules (1 not computable)"),
            std::string::npos);
  EXPECT_NE(t.out.find("capability lsc.colour_shading_pct (at most 6): 5 modules (1 not "
                       "computable), mean 0, sd 0, Cpk n/a; 0 above\n"),
            std::string::npos);
  // Without limits there is nothing to judge the line by.
  const json none = json::parse(otptool({"check", "--json", path("lot")}).out);
  EXPECT_EQ(none["total"]["capability"], json::array());
}

// A spread too small for four decimals is still shown beside the Cp it
// gives (four centre ratios of 1 and one of 1.0001: sd sqrt(2e-9), Cp
// 0.45 / (6 sd)); limits so wide that Cp is not finite give null in JSON
// and n/a in the text alike.
TEST_F(MetricsTest, CapabilityOfATinySpreadAndOfUnboundedLimits) {
  for (int n = 0; n < 5; ++n) {
    otp_values v = flat();
    v.pdaf.left[110] = n == 4 ? 10001 : 10000;  // row 6, column 8
    v.pdaf.right[110] = 10000;
    v.af.infinity = 50;
    v.af.macro = static_cast<int16_t>(350 + 10 * n);
    file("lot/" + std::to_string(n) + ".bin", bytes_of(v));
  }
  const std::string limits = text_file(
      "limits.json",
      R"({"pdaf": {"centre_ratio": [0.8, 1.25]}, "af": {"distance": [-1.7e308, 1.7e308]}})");
  const json rows = json::parse(
      otptool({"check", "--json", "--limits", limits, path("lot")}).out)["total"]["capability"];
  ASSERT_EQ(rows.size(), 2u) << rows;
  const json& ratio = rows[0]["metric"] == "pdaf.centre_ratio" ? rows[0] : rows[1];
  const json& distance = rows[0]["metric"] == "af.distance" ? rows[0] : rows[1];
  EXPECT_EQ(ratio["sd"], 4.472e-05);
  EXPECT_NEAR(ratio["cp"].get<double>(), 0.45 / (6 * std::sqrt(2e-9)), 1e-4);
  EXPECT_EQ(distance["sd"], 15.8114);  // 300, 310, ..., 340
  EXPECT_EQ(distance["cp"], nullptr);  // 3.4e308 / (6 sd) is not finite
  const outcome t = otptool({"check", "--limits", limits, path("lot")});
  EXPECT_NE(t.out.find("capability pdaf.centre_ratio [0.8, 1.25]: 5 modules, mean 1, sd 4.472e-05, "
                       "Cp 1677.051"),
            std::string::npos)
      << t.out;
  EXPECT_NE(t.out.find("capability af.distance [-1.7e+308, 1.7e+308]: 5 modules, mean 320, sd "
                       "15.8114, Cp n/a, Cpk "),
            std::string::npos)
      << t.out;
}

// The CSV read back with Python's csv module says what the JSON says, for a
// lot of every kind of entry.
TEST_F(MetricsTest, CsvSaysWhatJsonSays) {
  file("lot/ok.bin", module_image(3));
  file("lot/odd, \"name\"\n.bin", module_image(4));
  const std::vector<uint8_t> five = module_image(5);
  file("lot/short.bin", std::span(five).first(1500));
  file("lot/zero.bin", {});
  file("lot/big.bin", std::vector<uint8_t>((1 << 20) + 1, 0));
  // Each section corrupt in turn, the others valid: the row keeps every
  // column in its place.
  for (const auto& [name, id] : {std::pair{"module_info", otpimage::section_id::module_info},
                                 {"awb", otpimage::section_id::awb},
                                 {"lsc", otpimage::section_id::lsc},
                                 {"af", otpimage::section_id::af},
                                 {"pdaf", otpimage::section_id::pdaf}}) {
    const auto i = otpimage::image_writer(otpimage::sample_values())
                       .state(id, otpimage::section_state::corrupt)
                       .build();
    file(std::string("lot/") + name + ".bin", std::vector<uint8_t>(i.begin(), i.end()));
  }
  const std::string limits = text_file("limits.json", R"({"lsc": {"falloff_pct": [55, 85]}})");
  const std::string csv = path("lot.csv");
  const outcome o = otptool({"check", "--json", "--csv", csv, "--limits", limits, path("lot")});
  EXPECT_EQ(o.status, 2);  // big.bin
  const std::string json_file = text_file("lot.json", o.out);
  const std::string command = "python3 " + std::string(CSV_CHECK) + " " + csv + " " + json_file;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;

  // --csv - puts the CSV alone on standard output.
  const outcome alone = otptool({"check", "--csv", "-", path("lot/ok.bin")});
  EXPECT_EQ(alone.out.rfind("file,file_bytes,bytes,status,error_mask,errors,", 0), 0u) << alone.out;
  EXPECT_EQ(std::count(alone.out.begin(), alone.out.end(), '\n'), 2);
  EXPECT_EQ(otptool({"check", "--csv", "-", "--json", path("lot/ok.bin")}).status, 2);
}

// A lot's text lines show no metric, so a lot with nothing else computes
// none; every output that shows one, or judges by one, has it: a lot of two
// modules, the first's lens-shading falloff of its red plane (39.5585 %) in
// each, and in one module's text.
TEST_F(MetricsTest, EveryOutputThatShowsOrBoundsAMetricHasIt) {
  file("lot/a.bin", module_image(3));
  file("lot/b.bin", module_image(4));
  const std::string limits = text_file("limits.json", R"({"lsc": {"falloff_pct": [90, 99]}})");
  const std::string db = path("line.db");
  struct output {
    std::vector<std::string> args;
    std::string shows;  // what the output holds when the metric is there
  };
  for (const output& c : std::vector<output>{
           {{path("lot"), "--jsonl"}, "\"falloff_pct\":39.5585,"},
           {{path("lot"), "--json"}, "\"falloff_pct\":39.5585,"},
           {{path("lot"), "--csv", "-"}, ",39.5585,"},
           {{path("lot"), "--limits", limits}, "lsc.falloff_pct (r) 39.5585 is outside [90, 99]"},
           {{path("lot/a.bin")}, "fall-off R 39.5585 %"},
           {{path("lot"), "--db", db}, ": ok, 2903 bytes"},
       }) {
    std::vector<std::string> args = {"check"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const outcome o = otptool(args);
    EXPECT_LE(o.status, 1) << o.err;
    EXPECT_NE(o.out.find(c.shows), std::string::npos) << c.args.back() << ":\n" << o.out;
  }
  // What the database keeps, drawn from it.
  const std::string page = path("run.html");
  const outcome back = otptool({"report", "--db", db, "--run", "1", "-o", page});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_NE(read_text(page).find("falloff_pct (r) from 39.56 to 39.56"), std::string::npos);
}

}  // namespace
