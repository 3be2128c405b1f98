// The marker scan against printf itself: for each line, the markers found
// from its format and arguments are those found in vsnprintf's text of it,
// cut to 1023 characters as the platform cuts it.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "host/marker_scan.h"

namespace otptool {
namespace {

// Markers like the plug-in's, one a %a's text could complete ("x1.5"); and
// with one any float's text could be ("inf").
const std::vector<std::string> kMarkers = {"AF : empty", "Module ID : 0x", "s5k3m3_failed: af data",
                                           "-----PDAF", "x1.5"};
const std::vector<std::string> kWithInf = {"AF : empty", "Module ID : 0x", "s5k3m3_failed: af data",
                                           "-----PDAF",  "x1.5",           "inf"};

// What vsnprintf's text of the line holds.
uint64_t printf_truth(const std::vector<std::string>& markers, const char* fmt, va_list ap) {
  char text[1024];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::vsnprintf(text, sizeof text, fmt, ap);
#pragma GCC diagnostic pop
  uint64_t seen = 0;
  for (size_t i = 0; i < markers.size(); ++i) {
    if (std::string(text).find(markers[i]) != std::string::npos)
      seen |= uint64_t{1} << i;
  }
  return seen;
}

struct outcome {
  uint64_t scanned, truth;
  size_t formatted;  // lines the scan formatted in full
};

outcome line_in(const std::vector<std::string>& markers, marker_scan& scan, const char* fmt, ...) {
  va_list ap, copy;
  va_start(ap, fmt);
  va_copy(copy, ap);
  scan.clear();
  const size_t before = scan.formatted();
  scan.call(fmt, ap);
  const uint64_t truth = printf_truth(markers, fmt, copy);
  va_end(copy);
  va_end(ap);
  return {scan.seen(), truth, scan.formatted() - before};
}

#define line_of(scan, ...) line_in(kMarkers, scan, __VA_ARGS__)

std::string long_text(size_t n) {
  return std::string(n, 'a');
}

TEST(MarkerScanTest, FindsWhatPrintfWritesAndFormatsOnlyWhereANumberCouldDecide) {
  marker_scan scan(kMarkers), with_inf(kWithInf);
  int written = 0;
  const std::string a1000 = long_text(1000), a1010 = long_text(1010), a1013 = long_text(1013);
  struct {
    const char* what;
    outcome got;
    size_t formatted;
  } cases[] = {
      {"a literal marker", line_of(scan, "<E> %s: %d: AF : empty\n", "afdata", 16), 0},
      {"a marker in a string", line_of(scan, "%s:%d,%s\n", "f", 1, "AF : empty"), 0},
      {"a marker across a string's edge", line_of(scan, "AF : %s\n", "empty"), 0},
      {"a marker before a number", line_of(scan, "Module ID : 0x%x\n", 0x2b), 0},
      {"floats around no marker", line_of(scan, "%s:%d,%.3ff, %.3ff\n", "m", 18, 1.25, -0.5), 0},
      {"a marker after floats, lines cut further on",
       line_of(scan, "%.3f %f AF : empty\n", 1.0, 2.0), 1},
      {"a float's digits completing a marker", line_of(scan, "x%.1f\n", 1.5), 1},
      {"a float's text that cannot complete one", line_of(scan, "x%.1f\n", 2.5), 1},
      {"a float that prints inf", line_in(kWithInf, with_inf, "%f\n", 1.0 / 0.0), 1},
      {"any float, where one could print inf", line_in(kWithInf, with_inf, "%f\n", 2.0), 1},
      {"a number that could print a marker's end", line_of(scan, "Module ID : %#x\n", 0x2b), 1},
      {"%n is formatted", line_of(scan, "AF : empty%n\n", &written), 1},
      {"a marker cut at 1023", line_of(scan, "%s AF : empty\n", a1013.c_str()), 0},
      {"a marker just inside 1023", line_of(scan, "%s AF : empty\n", a1010.c_str()), 0},
      {"a marker numbers may push past 1023",
       line_of(scan, "%s %d %d AF : empty\n", a1000.c_str(), 1, 2), 1},
      {"a marker numbers cannot push past 1023", line_of(scan, "%d AF : empty\n", 7), 0},
      {"a width without bound", line_of(scan, "%*d AF : empty\n", 1020, 7), 1},
      {"a %c of 0 ends the line", line_of(scan, "%c AF : empty\n", 0), 0},
      // An integer of 0 at precision 0 prints nothing at all.
      {"%.0d of 0 joins the text around it", line_of(scan, "AF :%.0d empty\n", 0), 1},
      {"%.x of 0 likewise", line_of(scan, "AF :%.x empty\n", 0u), 1},
      {"%.*u with a precision of 0", line_of(scan, "AF :%.*u empty\n", 0, 0u), 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.scanned, c.got.truth) << c.what;
    EXPECT_EQ(c.got.formatted, c.formatted) << c.what;
  }
  // The truths these cases stand on, from printf.
  EXPECT_EQ(cases[0].got.truth, 1u);
  EXPECT_EQ(cases[6].got.truth, 1u << 4);
  EXPECT_EQ(cases[7].got.truth, 0u);
  EXPECT_EQ(cases[8].got.truth, 1u << 5);
  EXPECT_EQ(cases[10].got.truth, 1u << 1);
  EXPECT_EQ(cases[12].got.truth, 0u);
  EXPECT_EQ(cases[13].got.truth, 1u);
  EXPECT_EQ(cases[17].got.truth, 0u);
  for (size_t i = 18; i < std::size(cases); ++i)
    EXPECT_EQ(cases[i].got.truth, 1u) << cases[i].what;
}

// A call site met again reuses its verdict only for the strings it was
// found for: one format ("Enter") serves functions of several names, and a
// buffer at one address may hold new text.
TEST(MarkerScanTest, AVerdictIsReusedOnlyForTheSameStrings) {
  marker_scan scan(kMarkers);
  char buffer[32] = "afdata";
  static const char kFormat[] = "<E> %s: %d: %.3f Enter\n";
  for (int round = 0; round < 3; ++round) {
    std::snprintf(buffer, sizeof buffer, "afdata");
    EXPECT_EQ(line_of(scan, kFormat, buffer, 12, 1.0).scanned, 0u);
    std::snprintf(buffer, sizeof buffer, "AF : empty");
    const outcome o = line_of(scan, kFormat, buffer, 12, 2.0);
    EXPECT_EQ(o.scanned, o.truth);
    EXPECT_EQ(o.truth, 1u);
    EXPECT_EQ(line_of(scan, kFormat, "s5k3m3_failed: af data", 13, 3.0).scanned, 1u << 2);
  }
  EXPECT_EQ(scan.formatted(), 0u);
}

// Random lines of marker pieces around five conversions (a string, an
// integer, a float, an integer, a float, each of several forms) with
// arguments near the markers: the scan and printf agree on each.
TEST(MarkerScanTest, AgreesWithPrintfOnRandomLines) {
  static const char* const kLiterals[] = {
      "",  "AF",    " : ",  "empty",  "Module ID",        " : 0", "x", "inf", "1.",
      "5", "-----", "PDAF", "s5k3m3", "_failed: af data", "%%"};
  static const char* const kStrings[] = {"%s", "%.4s", "%12s", "%c"};
  static const char* const kIntegers[] = {"%d",   "%x", "%#x", "%u",   "%5d",
                                          "%-3d", "%c", "%o",  "%.0d", "%.x"};
  static const char* const kFloats[] = {"%.3f", "%f", "%e", "%g", "%a", "%-8.2f", "%.0f", "%F"};
  static const char* const kTexts[] = {"AF : empty", "x", "", "Module ID : 0x", "1.5", "AF"};
  const double kDoubles[] = {1.5, 0.0, -2.25, 1.0 / 0.0, 1e300, 0.1, 5.0};
  std::mt19937 random(1224);
  auto pick = [&](const auto& list) {
    return list[std::uniform_int_distribution<size_t>(0, std::size(list) - 1)(random)];
  };
  auto literal = [&] { return std::string(pick(kLiterals)) + pick(kLiterals); };
  marker_scan scan(kWithInf);
  size_t agreed = 0, found = 0;
  for (int i = 0; i < 10000; ++i) {
    const std::string string_conv = pick(kStrings);
    const std::string f = literal() + string_conv + literal() + pick(kIntegers) + literal() +
                          pick(kFloats) + literal() + pick(kIntegers) + literal() + pick(kFloats) +
                          literal();
    const char* text = pick(kTexts);
    const int first = static_cast<int>(std::uniform_int_distribution<int>(0, 120)(random));
    const int second = first * 7 - 300;
    const double x = pick(kDoubles), y = pick(kDoubles);
    const outcome o = string_conv == "%c"
                          ? line_in(kWithInf, scan, f.c_str(), 'A', first, x, second, y)
                          : line_in(kWithInf, scan, f.c_str(), text, first, x, second, y);
    EXPECT_EQ(o.scanned, o.truth) << f;
    agreed += o.scanned == o.truth;
    found += o.truth != 0;
  }
  EXPECT_GT(found, 1000u);  // the lines hold markers often enough to tell
  EXPECT_EQ(agreed, 10000u);
}

}  // namespace
}  // namespace otptool
