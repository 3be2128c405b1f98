// otptool tells only the truth about a lot: no output destroys an input, no
// file is judged twice, a crash costs one entry in every mode, a number
// that cannot be computed is absent (and never passes a limit), reasons
// come as data, and alarms that chance raises are not raised.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/otptool/run_otptool.h"
#include "tools/otpimage/otp_image_writer.h"
#include "tools/otpimage/sample.h"

namespace {

using namespace otptool_test;
using nlohmann::json;
using otpimage::otp_values;

// Row 6, column 8 of the 13 x 17 mesh.
constexpr size_t kCentre = 6 * 17 + 8;

// Returns the image as a plain byte vector, so that tests can flip bytes or cut it before writing
// it to disk.
std::vector<uint8_t> bytes_of(const otp_values& v) {
  // The build result is held in a local so that begin and end below belong to one object.
  const auto i = otpimage::image_writer(v).build();
  return std::vector<uint8_t>(i.begin(), i.end());
}

std::vector<uint8_t> sample() {
  return std::vector<uint8_t>(otpimage::sample_image().begin(), otpimage::sample_image().end());
}

// Parsing throws when the output is not JSON, which fails the calling test. If the parsed object
// has no images, nlohmann's operator[] on this non-const temporary yields null, so the caller's
// comparisons fail instead. The entry is returned by value because the parsed document dies with
// the statement.
json only_image(const outcome& o) {
  return json::parse(o.out)["images"][0];
}

// Adds nothing to scratch; a type of its own gives these tests their suite name in GoogleTest.
class TruthTest : public scratch {};

TEST_F(TruthTest, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
  const std::string img = file("s.bin", sample());
  const std::string desc = text_file("d.json", "{}");
  // The rows reach one file as both input and output in different ways: by the same path, by
  // another spelling of it (./s.bin), as a member of a checked directory, and as a limits or
  // description file. A comparison of argument strings alone would miss the directory row.
  const struct {
    std::vector<std::string> args;
    std::string input;  // that must keep its bytes
  } rows[] = {
      {{"check", img, "--csv", img}, img},
      {{"check", img, "--plot", img}, img},
      {{"report", img, "-o", img}, img},
      {{"check", dir_.string(), "--csv", path("./s.bin")}, img},  // an image in the lot
      {{"make", desc, "-o", desc}, desc},
      {{"check", img, "--limits", desc, "--csv", desc}, desc},  // the limits file is an input
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.args[0] + " " + r.args[2]);
    // Read afresh for each row, so a row that damages its file fails by itself and not the rows
    // after it.
    const std::string before = read_text(r.input);
    const outcome o = otptool(r.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err_lines(), 1u) << o.err;
    EXPECT_NE(o.err.find("refusing to overwrite it"), std::string::npos) << o.err;
    EXPECT_EQ(read_text(r.input), before);
  }

  // The tool's own CSV inside the lot is never judged, run after run.
  file("lot/a.bin", module_image(1));
  // The CSV is written into the very directory being checked, so the second run meets the first
  // run's output as a directory entry.
  const std::string csv = path("lot/out.csv");
  EXPECT_EQ(otptool({"check", path("lot"), "--csv", csv}).status, 0);
  const outcome again = otptool({"check", path("lot"), "--csv", csv});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find(csv + ": skipped: the output of --csv"), std::string::npos) << again.err;
  const std::string written = read_text(csv);
  // Two line ends are the header and the row for a.bin. A third would mean that out.csv was judged
  // as well, or that the second run appended to the first.
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 2);
}

TEST_F(TruthTest, AFileReachedTwiceIsJudgedOnceAndOnlyARealLoopIsALoop) {
  file("lots/day1/a.bin", module_image(1));
  file("lots/day2/b.bin", module_image(2));
  // A hard link is a second name for the same file, so comparing paths, even normalised ones,
  // cannot show that a_link.bin is a.bin.
  fs::create_hard_link(path("lots/day1/a.bin"), path("lots/day2/a_link.bin"));
  const outcome o = otptool(
      {"check", "--jsonl", "-r", path("lots"), path("lots/day2"), path("lots/day1/../day1/a.bin")});
  EXPECT_EQ(o.status, 0) << o.err;
  // Three names lie under lots but two files do: a.bin, also reached as a_link.bin and through
  // day1/../day1, and b.bin.
  EXPECT_NE(o.out.find("\"entries\":2,"), std::string::npos) << o.out;
  EXPECT_EQ(o.err_lines(), 3u) << o.err;  // the link, the directory, the path: once each
  // Meeting lots/day2 a second time is a repeat, not a cycle; a walk that called every directory
  // seen before a loop would fail here.
  EXPECT_EQ(o.err.find("loop"), std::string::npos) << o.err;
  // The second visit to lots/day2 adds nothing new, yet the directory must not be reported as one
  // without images.
  EXPECT_EQ(o.err.find("no image files"), std::string::npos) << o.err;
}

TEST_F(TruthTest, ACrashingPlugInCostsOneEntryWithoutWorkersToo) {
  // Five files put the crashing one in the middle, with entries to judge both before and after it.
  for (int i = 0; i < 5; ++i)
    file("lot/" + std::to_string(i) + ".bin", module_image(i));
  file("lot/2.bin", std::vector<uint8_t>(777, 0));  // the plug-in crashes on 777 bytes
  const outcome serial = otptool({"check", "--plugin", CRASHING_PLUGIN, path("lot")});
  EXPECT_EQ(serial.status, 2);
  EXPECT_NE(serial.out.find("2.bin: unreadable: not judged: the worker judging it was killed by "
                            "signal 6 (SIGABRT)\n"),
            std::string::npos)
      << serial.out;
  // 4.bin comes after the crash in name order, so a verdict for it shows that the run went on.
  EXPECT_NE(serial.out.find("4.bin: rejected"), std::string::npos) << serial.out;
  const outcome parallel = otptool({"check", "-j", "4", "--plugin", CRASHING_PLUGIN, path("lot")});
  // Four workers must give the same text byte for byte, so the order of entries cannot depend on
  // which worker finishes first.
  EXPECT_EQ(parallel.out, serial.out);
}

TEST_F(TruthTest, AMetricThatCannotBeComputedIsAbsentAndFailsItsLimit) {
  otp_values v = otpimage::sample_values();
  // Index 6 * 17 + 8 = 110 is the middle of the 221 cells (0 to 220). A zero here leaves the R
  // fall-off without a divisor and makes R/G 0 at the centre, which colour shading is measured
  // against.
  v.lsc.planes[0][kCentre] = 0;  // R centre
  v.pdaf.right[kCentre] = 0;
  const std::string img = file("zero.bin", bytes_of(v));
  const std::string limits =
      text_file("l.json", R"({"lsc": {"falloff_pct": [30, 85], "colour_shading_pct": 50},
                    "pdaf": {"centre_ratio": [0.5, 2]}})");

  // m is const, and nlohmann's operator[] on a const object requires the key to exist. The lookups
  // below therefore expect null stored under the key, not a key left out.
  const json m = only_image(otptool({"check", "--json", img}))["metrics"];
  EXPECT_TRUE(m["lsc"]["r"]["falloff_pct"].is_null()) << m["lsc"];
  // One bad plane must not take the others with it: Gr has its own centre and keeps its number.
  EXPECT_FALSE(m["lsc"]["gr"]["falloff_pct"].is_null());
  EXPECT_TRUE(m["lsc"]["colour_shading_r_pct"].is_null());  // R/G is 0 at the centre
  EXPECT_TRUE(m["lsc"]["colour_shading_pct"].is_null());
  EXPECT_TRUE(m["pdaf"]["centre_ratio"].is_null());
  // The zero gain spoils one cell; the smallest ratio can still be taken over the rest.
  EXPECT_FALSE(m["pdaf"]["min_ratio"].is_null());

  const outcome t = otptool({img, "--limits", limits});
  EXPECT_NE(t.out.find("fall-off R n/a (centre is 0), Gr "), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("colour shading r/g n/a (R is 0 at the centre)"), std::string::npos);
  EXPECT_NE(t.out.find("left/right ratio: centre n/a (right gain is 0 at the centre), "),
            std::string::npos);
  // A limit set on a number that is absent gives a warning with the cause, so it cannot pass
  // unnoticed. The line end in each string pins that nothing follows the cause.
  for (const char* w : {"lsc.falloff_pct (r) cannot be computed: centre is 0\n",
                        "lsc.colour_shading_pct cannot be computed: R is 0 at the centre\n",
                        "pdaf.centre_ratio cannot be computed: right gain is 0 at the centre\n"})
    EXPECT_NE(t.out.find(std::string("  warning      ") + w), std::string::npos) << w << t.out;

  const outcome csv = otptool({"check", "--csv", "-", img});
  EXPECT_NE(csv.out.find(",,60.6791,"), std::string::npos) << csv.out;  // R empty, then Gr
}

TEST_F(TruthTest, WhatTheUserWritesIsTakenAsWrittenOrRefused) {
  const std::string img = file("s.bin", sample());
  // Keys given twice are tested because many JSON parsers silently keep just one value. In
  // deep.json the nesting is object, object, array, array: the inner [1, 2] is the fourth level,
  // one more than allowed. The control character U+0001 must come back escaped as \001, not raw.
  // Two "-" arguments are refused since standard input can be read through only once.
  const struct {
    std::vector<std::string> args;
    std::string input;  // standard input
    std::string says;
  } rows[] = {
      {{"--limits", text_file("twice.json", R"({"awb": {"r_over_g_deviation_pct": 1},
                                                "awb": {"b_over_g_deviation_pct": 1}})"),
        img},
       "",
       "awb: given twice"},
      {{"--limits", text_file("key.json", R"({"awb": {"r_over_g_deviation_pct": 1,
                                              "r_over_g_deviation_pct": 2}})"),
        img},
       "",
       "awb.r_over_g_deviation_pct: given twice"},
      {{"--limits", text_file("ctl.json", R"({"a\u0001b": {}})"), img},
       "",
       "\"a\\001b\": unknown key"},
      {{"--limits", text_file("deep.json", R"({"lsc": {"falloff_pct": [[1, 2], 3]}})"), img},
       "",
       "lsc.falloff_pct: nested more than 3 levels deep"},
      {{"--limits", text_file("pair.json", R"({"af": {"distance": 400}})"), img},
       "",
       "af.distance: takes a pair [lowest, highest], not 400"},
      {{"make", "-", "-o", path("x.bin")},
       R"({"awb": {"r_over_g": 500}, "awb": "empty"})",
       "awb: given twice"},
      {{"--limits", "", img}, "", "--limits: an empty path names no file"},
      {{img, "--csv", ""}, "", "--csv: an empty path names no file"},
      {{img, "--plot", ""}, "", "--plot: an empty path names no file"},
      {{"report", img, "-o", ""}, "", "an empty path names no file"},
      {{"check", "-", "-"}, "x", "- (standard input) is given twice"},
      {{"diff", "-", "-"}, "x", "- (standard input) is given twice"},
      {{"--limits", dir_.string(), img}, "", "is a directory, not a limits file"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.says);
    const outcome o = otptool(r.args, {.input = r.input});
    EXPECT_EQ(o.status, 2);
    // One line exactly: the refusal must not be followed by further errors caused by the same
    // mistake.
    EXPECT_EQ(o.err_lines(), 1u) << o.err;
    EXPECT_NE(o.err.find(r.says), std::string::npos) << o.err;
  }
}

TEST_F(TruthTest, ReasonsComeAsDataBesideTheirSentences) {
  otp_values v = otpimage::sample_values();
  auto image = bytes_of(v);
  image[43] = 0x07;       // awb flag
  // Cutting to 1600 and growing back zeroes bytes 1600 to 2902 while the length stays 2903. The
  // sections thus fail by their content and not as cut short.
  image.resize(1600);     // the rest of lens shading and PDAF zeroed:
  image.resize(2903, 0);  // a checksum that fails, a flag of 0
  const std::string img = file("r.bin", image);
  const json e = only_image(otptool({"check", "--json", img}));
  EXPECT_EQ(e["reason_data"]["awb"], (json{{"kind", "empty"}, {"flag_offset", 43}, {"flag", 7}}));
  EXPECT_EQ(e["reasons"]["awb"], "flag at 43 is 0x07; a written section has 1");
  EXPECT_EQ(e["reason_data"]["lsc"]["kind"], "checksum");
  // The summed range is the four planes: 4 * 221 * 2 = 1768 bytes from 106 on, so the last is 106
  // + 1768 - 1 = 1873. The flag at 105 and the checksum at 1874 and 1875 lie outside it.
  EXPECT_EQ(e["reason_data"]["lsc"]["first"], 106);
  EXPECT_EQ(e["reason_data"]["lsc"]["last"], 1873);
  EXPECT_FALSE(e["reason_data"].contains("af"));  // valid

  const std::vector<uint8_t> s = sample();
  // 1500 bytes end inside lens shading: its flag at 105 is present but its end at 1875 is not, so
  // the reason is the length and not the flag or checksum.
  const json cut =
      only_image(otptool({"check", "--json", file("cut.bin", std::span(s).first(1500))}));
  EXPECT_EQ(cut["reason_data"]["lsc"], (json{{"kind", "cut_short"},
                                             {"image_bytes", 1500},
                                             {"needs_first", 105},
                                             {"needs_last", 1875}}));
  EXPECT_EQ(cut["reasons"]["lsc"],
            "the image has 1500 bytes (0..1499); the section needs 105..1875");

  // In CSV each section has its state and its reason in columns of their own.
  const outcome csv = otptool({"check", "--csv", "-", img});
  EXPECT_NE(csv.out.find(",module_info_state,module_info_reason,awb_state,awb_reason,lsc_state,"),
            std::string::npos);
  // A valid section leaves its reason column empty, which is the double comma after valid. The awb
  // reason holds no comma, so it stands unquoted.
  EXPECT_NE(csv.out.find(",valid,,empty,flag at 43 is 0x07; a written section has 1,corrupt,"),
            std::string::npos)
      << csv.out;
}

TEST_F(TruthTest, DatesThatDoNotExistAndUncheckableGoldenCodesWarn) {
  // The year byte counts from 2000. 2023 is no leap year, so 29 February warns; 2024 is one; and
  // 2000 is one too, being divisible by 400, which a rule that excludes all century years would
  // get wrong.
  const struct {
    uint8_t year, month, day;
    bool warns;
  } dates[] = {{23, 2, 30, true},  {24, 4, 31, true}, {23, 2, 29, true},
               {24, 2, 29, false}, {0, 2, 29, false}, {24, 12, 31, false}};
  for (const auto& d : dates) {
    SCOPED_TRACE(std::to_string(d.year) + "-" + std::to_string(d.month) + "-" +
                 std::to_string(d.day));
    otp_values v = otpimage::sample_values();
    v.module_info.year = d.year;
    v.module_info.month = d.month;
    v.module_info.day = d.day;
    const outcome o = otptool({file("d.bin", bytes_of(v))});
    // Compares presence with the expected flag, so a warning on a real date fails as surely as a
    // missing one on a false date.
    EXPECT_EQ(o.out.find("does not exist") != std::string::npos, d.warns) << o.out;
  }
  // A golden r/g code of 0 decodes below 0: the plug-in's r/g test cannot
  // fail, whatever the module's r/g. A deviation of zero is written 0.
  otp_values g = otpimage::sample_values();
  g.awb.golden_r_over_g = 0;
  // Both codes decode to (0 - 0.5) / 1023, about -0.00049, so their difference is 0. Zero divided
  // by a negative ratio is -0 in floating point, and the text must still read 0.
  g.awb.r_over_g = 0;
  const std::string img = file("g.bin", bytes_of(g));
  const outcome o = otptool({img});
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.out.find("  warning      awb: golden r/g code is 0, so the plug-in's r/g tolerance "
                       "test cannot fail\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("deviation from golden: r/g 0 %,"), std::string::npos) << o.out;
}

TEST_F(TruthTest, ThePageSaysWhatThePlugInDid) {
  // Far from a golden r/g of code 0, yet within the plug-in's tolerance.
  otp_values g = otpimage::sample_values();
  // Only the golden code changes here; the module's own r/g stays at the sample's value, unlike in
  // the test above.
  g.awb.golden_r_over_g = 0;
  file("lot/g.bin", bytes_of(g));
  const outcome o = otptool({"report", path("lot"), "-o", "-"});
  EXPECT_EQ(o.status, 0) << o.err;  // ok, with a warning
  // The count follows the plug-in's own tolerance result, not the size of the deviation. The
  // apostrophe is expected in its escaped HTML form.
  EXPECT_NE(o.out.find("1 module with white balance; 0 outside the plug-in&apos;s"),
            std::string::npos);
  // One wild module does not stretch the axes: drawn at their edge, counted.
  for (int i = 0; i < 300; ++i)
    file("wide/" + std::to_string(i) + ".bin", module_image(i % 100));
  otp_values wild = otpimage::sample_values();
  wild.awb.r_over_g = 4000;
  file("wide/wild.bin", bytes_of(wild));
  const outcome w = otptool({"report", path("wide"), "-o", "-"});
  EXPECT_NE(w.out.find("; 1 beyond the axes, drawn at their edge."), std::string::npos);
  // A deviation of 602.3 % is 7.023 times golden. The point is drawn at the edge, but the text
  // must keep the true figure.
  EXPECT_NE(w.out.find("wild.bin: r/g 602.3 %"), std::string::npos);  // its tooltip
}

// A value on a bin's lower edge is counted in that bin: centre ratios of
// 0.9, 1 and 1.2 make bins of 0.01 from 0.9, and (1 - 0.9) / 0.01 falls just
// short of 10 in floating point.
TEST_F(TruthTest, AHistogramBinHoldsTheValuesOnItsLowerEdge) {
  // Dividing by a right gain of 1000 gives the three ratios. Rounding the bin index of 1 down from
  // just under 10 would give 9, the bin from 0.99 to 1.
  for (uint16_t left : {900, 1000, 1200}) {
    otp_values v = otpimage::sample_values();
    v.pdaf.left[kCentre] = left;
    v.pdaf.right[kCentre] = 1000;
    file("lot/" + std::to_string(left) + ".bin", bytes_of(v));
  }
  const outcome o = otptool({"report", path("lot"), "-o", "-"});
  // Starts at the PDAF histogram so that a like-named bin earlier in the page cannot satisfy the
  // check. If the id is missing, substr throws and the test fails.
  const std::string pdaf = o.out.substr(o.out.find("id=\"hist-pdaf\""));
  EXPECT_NE(pdaf.find("<title>1 to 1.01: 1</title>"), std::string::npos) << pdaf.substr(0, 2000);
}

TEST_F(TruthTest, DiffNamesEveryByteThatDiffers) {
  std::vector<uint8_t> a = sample(), b = sample();
  // The infinity position takes bytes 85 and 86. An image of 86 bytes ends at 85 and holds just
  // half of it, so the change cannot be shown as a field and must be listed as a byte.
  a.resize(86);  // byte 85 is the high byte of the infinity position
  b.resize(86);
  b[85] ^= 0x40;
  const outcome half = otptool({"diff", file("a.bin", a), file("b.bin", b)});
  EXPECT_EQ(half.status, 1);
  EXPECT_NE(half.out.find("other bytes   85\n"), std::string::npos) << half.out;

  std::vector<uint8_t> c = sample(), d = sample();
  // Indices 0, 2, ... 2902 flip 1452 bytes, none next to another, so differing bytes never join
  // into longer runs. That yields far more ranges than the 32 the list holds.
  for (size_t i = 0; i < c.size(); i += 2)
    d[i] ^= 0xFF;  // every other byte
  const json j = json::parse(otptool({"diff", "--json", file("c.bin", c), file("d.bin", d)}).out);
  EXPECT_EQ(j["other_bytes"].size(), 32u);
  // The count of ranges goes past the listed 32, so a reader of the JSON can tell that the list
  // was cut.
  EXPECT_GT(j["other_byte_ranges"].get<size_t>(), 32u);
  // Reuses c.bin and d.bin as written for the JSON run above, so it must come after it.
  EXPECT_NE(otptool({"diff", path("c.bin"), path("d.bin")}).out.find(" more\n"), std::string::npos);
}

TEST_F(TruthTest, NamesStayTrueInEveryOutput) {
  // The first of a group, with a name no output may garble or run.
  const std::string odd = "=odd\xff.bin";
  // Byte 0xff cannot occur in UTF-8, and a leading = makes a spreadsheet take a cell as a formula.
  // Both files hold the same module, which brings about the identical-planes warning that quotes
  // this name.
  file(odd, module_image(1));
  file("z.bin", module_image(1));
  const json lines =
      json::parse(otptool({"check", "--json", odd, "z.bin"}, {.cwd = dir_.string()}).out)["images"];
  // The readable name has U+FFFD in place of the bad byte, which loses it; file_bytes keeps it as
  // octal 377, that is 0xff. A name that is valid UTF-8, like z.bin, needs no such field.
  EXPECT_EQ(lines[0]["file_bytes"], "\"=odd\\377.bin\"");
  EXPECT_FALSE(lines[1].contains("file_bytes"));
  EXPECT_EQ(lines[1]["warnings"][0], "identical lens-shading planes: as in =odd\xef\xbf\xbd.bin");
  const outcome csv = otptool({"check", "--csv", "-", odd, "z.bin"}, {.cwd = dir_.string()});
  // The apostrophe in front stops the formula. The second column contains quotes itself, so CSV
  // wraps it in quotes and doubles the inner ones.
  EXPECT_NE(csv.out.find("\r\n'=odd\xef\xbf\xbd.bin,\"\"\"=odd\\377.bin\"\"\","), std::string::npos)
      << csv.out;
  EXPECT_NE(csv.out.find("identical lens-shading planes: as in =odd\xef\xbf\xbd.bin\r\n"),
            std::string::npos);
}

TEST_F(TruthTest, GlobPicksTheImagesOfADirectory) {
  file("lot/a.bin", module_image(1));
  file("lot/b.bin", module_image(2));
  text_file("lot/README", "not an image");
  text_file("lot/lot.csv", "file\r\n");
  const outcome all = otptool({"check", path("lot")});
  EXPECT_NE(all.out.find("total: 4 entries"), std::string::npos) << all.out;
  // The two patterns work together: b.bin passes *.bin but is taken out by !b*. One stands before
  // the path and one after, in the short and the long form of the option.
  const outcome bins = otptool({"check", "-g", "*.bin", path("lot"), "--glob", "!b*"});
  EXPECT_EQ(bins.status, 0) << bins.out;
  EXPECT_NE(bins.out.find(path("lot/a.bin") + ", 2903 bytes: ok"), std::string::npos) << bins.out;
  EXPECT_EQ(bins.err_lines(), 3u) << bins.err;  // b.bin, README and lot.csv left out
  // Below a folder walked with -r, a glob takes a file by its name or by
  // its path below the folder.
  file("deep/m00.bin", module_image(3));
  file("deep/sub/m01.bin", module_image(4));
  file("deep/sub/x.bin", module_image(5));
  struct {
    const char* glob;
    std::vector<std::string> taken;
  } cases[] = {
      {"m0*.bin", {"deep/m00.bin", "deep/sub/m01.bin"}},
      {"sub/*", {"deep/sub/m01.bin", "deep/sub/x.bin"}},
      {"!m0*", {"deep/sub/x.bin"}},
      {"*.bin", {"deep/m00.bin", "deep/sub/m01.bin", "deep/sub/x.bin"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.glob);
    const json lines =
        json::parse(otptool({"check", "--json", "-r", "-g", c.glob, path("deep")}).out)["images"];
    std::vector<std::string> taken;
    for (const json& e : lines)
      taken.push_back(e["file"].get<std::string>().substr(dir_.string().size() + 1));
    // Sorted because this test pins which files are taken, not their order; the lists in the table
    // must be in sorted order too.
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, c.taken);
  }
}

}  // namespace
