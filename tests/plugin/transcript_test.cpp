// One whole valid run of the built-in sample, compared line by line with the
// transcript in tests/plugin/data/valid_run.log (line numbers masked), so every
// format, blank and comma of every line is pinned. After a deliberate change
// to the log, LUMDO_UPDATE_TRANSCRIPT=1 rewrites the file: review its diff.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/plugin_host.h"
#include "tools/otpimage/sample.h"

namespace lumdo_test {
namespace {

std::vector<std::string> read_lines(const char* path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);)
    lines.push_back(l + "\n");
  return lines;
}

using TranscriptTest = PluginTest;

TEST_F(TranscriptTest, ValidRunLogsExactlyTheTranscript) {
  clear_log();
  run(otpimage::sample_image());
  const item_words words = items();
  EXPECT_EQ(words.is_wbc + words.is_afc + words.is_lsc, 3u);

  for (const captured_line& l : captured_lines()) {
    EXPECT_EQ(l.priority, 6) << l.text;
    EXPECT_EQ(l.tag, "mm-camera") << l.text;
  }
  const std::vector<std::string> actual = masked_texts();
  if (std::getenv("LUMDO_UPDATE_TRANSCRIPT") != nullptr) {
    std::ofstream out(LUMDO_TRANSCRIPT_PATH);
    for (const auto& l : actual)
      out << l;
  }
  const std::vector<std::string> expected = read_lines(LUMDO_TRANSCRIPT_PATH);
  ASSERT_FALSE(expected.empty()) << "no transcript at " << LUMDO_TRANSCRIPT_PATH;
  for (size_t i = 0; i < std::max(actual.size(), expected.size()); ++i) {
    EXPECT_EQ(i < actual.size() ? actual[i] : "<missing>",
              i < expected.size() ? expected[i] : "<missing>")
        << "line " << i + 1;
  }
}

}  // namespace
}  // namespace lumdo_test
