// Log lines kept as calls against printf itself: each line's text is
// vsnprintf's of it, cut to 1023 characters as the platform cuts it; two
// calls told "the same" give the same text, and calls whose arguments
// differ are never told the same, even where their texts agree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "host/log_call.h"

namespace otptool {
namespace {

std::string printf_text(const char* fmt, va_list ap) {
  char text[1024];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::vsnprintf(text, sizeof text, fmt, ap);
#pragma GCC diagnostic pop
  return text;
}

// Records the line into `log` and returns vsnprintf's text of it.
std::string log_line(call_log& log, const char* fmt, ...) {
  va_list ap, copy;
  va_start(ap, fmt);
  va_copy(copy, ap);
  log.record(fmt, ap);
  std::string truth = printf_text(fmt, copy);
  va_end(copy);
  va_end(ap);
  return truth;
}

TEST(LogCallTest, EachLineIsPrintfsText) {
  call_log log;
  const std::string long_text(1100, 'a');
  int written = 0;
  const std::string truths[] = {
      log_line(log, "<SENSOR><ERROR> %s: %d: failed. OTP ERROR. 0x%x\n", "format", 60, 0x20),
      log_line(log, "%s:%d,%.3ff, %.3ff\n", "lsc", 18, 1.0005, -0.5),
      log_line(log, "%e %g %a %-8.2f| %F %.0f\n", 1e300, 0.1, 1.5, 2.25, 1.0 / 0.0, 0.5),
      log_line(log, "%5d|%-3d|%u|%o|%#x|%X|%c\n", -7, 4, 4000000000u, 8, 255, 0xabc, 'q'),
      log_line(log, "%ld %lld %zu %jd %td %hhd %hd\n", -1L, 1LL << 40, size_t{7}, intmax_t{-9},
               ptrdiff_t{3}, 300, 70000),
      log_line(log, "%*d|%-*.*f|%.*f\n", 6, 42, 9, 2, 3.14159, 1, 2.75),
      log_line(log, "Buff pointer %p, %p\n", static_cast<void*>(&written), nullptr),
      log_line(log, "%s and %s\n", static_cast<const char*>(nullptr), ""),
      log_line(log, "100%% %s\n", "done"),
      log_line(log, "before %c after\n", 0),           // a %c of 0 ends the line
      log_line(log, "%s %d\n", long_text.c_str(), 5),  // cut to 1023 characters
      // Not kept as calls: formatted when logged.
      log_line(log, "%.4s|%12s|\n", "abcdefgh", "right"),
      log_line(log, "%Lf\n", 2.5L),
      log_line(log, "%2$d %1$d\n", 1, 2),
      log_line(log, "%m\n"),
  };
  ASSERT_EQ(log.size(), std::size(truths));
  for (size_t i = 0; i < log.size(); ++i)
    EXPECT_EQ(log.text(i), truths[i]) << "line " << i;
  EXPECT_EQ(log.text(10).size(), 1023u);
  EXPECT_EQ(log.text(9), "before ");
}

TEST(LogCallTest, TheSameCallIsTheSameLineAndOtherArgumentsAreNot) {
  call_log a, b;
  char format[32], name[8];
  std::strcpy(format, "%s: %d %.3f\n");
  std::strcpy(name, "awb");
  const std::string other_name = "awb";
  log_line(a, format, name, 1, 0.5);                // 0
  log_line(b, format, other_name.c_str(), 1, 0.5);  // the same contents elsewhere
  log_line(a, format, name, 1, 1.0001);             // 1: prints as 1.000
  log_line(b, format, name, 1, 1.0002);             // ... as does this one
  std::strcpy(name, "afc");                         // the buffer written again
  log_line(a, format, name, 1, 0.5);                // 2
  log_line(b, "%s: %d %.3f\n", "awb", 1, 0.5);
  std::strcpy(format, "%s= %d %.3f\n");  // another format at the same address
  log_line(a, format, "awb", 1, 0.5);    // 3
  log_line(b, "%s: %d %.3f\n", "awb", 1, 0.5);

  EXPECT_TRUE(a.same_call(0, b, 0));
  EXPECT_EQ(a.text(0), b.text(0));
  EXPECT_FALSE(a.same_call(1, b, 1));  // other bits: formatted to be compared
  EXPECT_EQ(a.text(1), b.text(1));
  EXPECT_FALSE(a.same_call(2, b, 2));
  EXPECT_EQ(a.text(2), "afc: 1 0.500\n");
  EXPECT_FALSE(a.same_call(3, b, 3));
  EXPECT_EQ(a.text(3), "awb= 1 0.500\n");
  EXPECT_EQ(a.text(0), "awb: 1 0.500\n");  // its own format and strings, as logged

  // Doubles are the same by their bits, not by value: -0.0 and 0.0 are
  // equal numbers that print apart, and a NaN is the same as itself.
  call_log c, d;
  log_line(c, "%.3f\n", -0.0);
  log_line(d, "%.3f\n", 0.0);
  log_line(c, "%.3f\n", std::nan(""));
  log_line(d, "%.3f\n", std::nan(""));
  EXPECT_FALSE(c.same_call(0, d, 0));
  EXPECT_NE(c.text(0), d.text(0));
  EXPECT_TRUE(c.same_call(1, d, 1));
  EXPECT_EQ(c.text(1), d.text(1));

  call_log texts;
  texts.add_text("awb: 1 0.500\n");
  EXPECT_FALSE(texts.same_call(0, a, 0));  // a text beside a call: compared as text
  EXPECT_EQ(texts.text(0), a.text(0));
}

// Doubles of every kind (random bits, floats as the plug-in passes them,
// halves at each precision's edge, zeros of both signs, infinities, NaNs,
// subnormals) in the forms the plug-in uses and those around them.
TEST(LogCallTest, DoublesAreWrittenAsPrintfWritesThem) {
  static const char* const kForms[] = {"%.3f", "%f",   "%.0f", "%.1f",   "%.17f",
                                       "%e",   "%.3e", "%.0e", "%-8.3f", "%+.2f"};
  std::vector<double> values = {0.0,    -0.0,    0.0005,   0.0015,       1.0005,       2.5,  -2.5,
                                0.125,  1e300,   -1e300,   1e-320,       5e-324,       1e22, 1e23,
                                9.9995, 1.0 / 0, -1.0 / 0, std::nan(""), -std::nan("")};
  std::mt19937_64 random(1226);
  for (int i = 0; i < 30000; ++i) {
    const uint64_t bits = random();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    values.push_back(v);
    const auto f = static_cast<float>(static_cast<int64_t>(bits % 4000001) - 2000000) / 1024.0f;
    values.push_back(static_cast<double>(f));
  }
  call_log log;
  std::vector<std::string> truths;
  for (double v : values) {
    for (const char* form : kForms)
      truths.push_back(log_line(log, (std::string("x=") + form + ";").c_str(), v));
  }
  size_t wrong = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    if (log.text(i) != truths[i] && ++wrong <= 10)
      ADD_FAILURE() << log.text(i) << " against printf's " << truths[i];
  }
  EXPECT_EQ(wrong, 0u) << "of " << log.size();
}

TEST(LogCallTest, AgreesWithPrintfOnRandomLines) {
  static const char* const kLiterals[] = {"", "AF", " : ", "0x", "%%", "x", "-----", "1."};
  static const char* const kStrings[] = {"%s", "%.4s", "%12s", "%c", "%-5s"};
  static const char* const kIntegers[] = {"%d", "%x", "%#x",  "%u",  "%5d", "%-3d",
                                          "%c", "%o", "%.0d", "%.x", "%+d", "%08X"};
  static const char* const kFloats[] = {"%.3f",   "%f",   "%e", "%g",    "%a",
                                        "%-8.2f", "%.0f", "%F", "%+.1e", "%#g"};
  static const char* const kTexts[] = {"AF : empty", "x", "", "Module ID : 0x", "1.5"};
  const double kDoubles[] = {1.5, 0.0, -0.0, -2.25, 1.0 / 0.0, 1e300, 0.1, 5.0, 1e-320};
  std::mt19937 random(1225);
  auto pick = [&](const auto& list) {
    return list[std::uniform_int_distribution<size_t>(0, std::size(list) - 1)(random)];
  };
  auto literal = [&] { return std::string(pick(kLiterals)) + pick(kLiterals); };
  call_log log;
  std::vector<std::string> truths;
  for (int i = 0; i < 10000; ++i) {
    const std::string string_conv = pick(kStrings);
    const std::string f = literal() + string_conv + literal() + pick(kIntegers) + literal() +
                          pick(kFloats) + literal() + pick(kIntegers) + literal() + pick(kFloats) +
                          literal();
    const int first = std::uniform_int_distribution<int>(-200, 200)(random);
    const int second = first * 7 - 300;
    const double x = pick(kDoubles), y = pick(kDoubles);
    truths.push_back(string_conv == "%c"
                         ? log_line(log, f.c_str(), 'A', first, x, second, y)
                         : log_line(log, f.c_str(), pick(kTexts), first, x, second, y));
  }
  size_t agreed = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log.text(i), truths[i]) << "line " << i;
    agreed += log.text(i) == truths[i];
  }
  EXPECT_EQ(agreed, 10000u);
}

}  // namespace
}  // namespace otptool
