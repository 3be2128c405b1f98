// A lot's run as check, report and watch plan it: each refusal is the same
// in every command (exit 2, one line, nothing written, every input and an
// existing page as they were), and a page tells what its command's own
// lines told.
#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/otptool/run_otptool.h"
#include "tools/otpimage/sample.h"

namespace {

using namespace otptool_test;

const std::vector<uint8_t>& sample() {
  static const std::vector<uint8_t> s(otpimage::sample_image().begin(),
                                      otpimage::sample_image().end());
  return s;
}

// Every file below `dir` with its size and a digest of its bytes.
std::map<std::string, std::string> files_below(const fs::path& dir) {
  std::map<std::string, std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().lexically_relative(dir).string();
    if (e.is_symlink()) {
      found[name] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      const std::string bytes = read_text(e.path());
      found[name] = std::to_string(bytes.size()) + " bytes, " +
                    std::to_string(std::hash<std::string>{}(bytes));
    }
  }
  return found;
}

class RunTest : public scratch {
 protected:
  void SetUp() override {
    scratch::SetUp();
    for (const char* name : {"lot/m1.bin", "lot/m2.bin", "lot/m3.bin"})
      file(name, sample());
    text_file("limits.json", R"({"lsc": {"falloff_pct": [50, 85]}})");
    fs::copy_file(PLUGIN_PATH, path("p.so"));
    fs::create_symlink(path("limits.json"), path("limits-link.json"));
    fs::create_symlink(path("new.csv"), path("csv-link"));  // to a file not made yet
    // A real database, with a run in it, and yesterday's page.
    const outcome made = otptool({"check", path("lot"), "--db", path("line.db")});
    ASSERT_EQ(made.status, 0) << made.err;
    text_file("page.html", "yesterday's page");
  }
};

// One refusal, in each command that judges a lot: the output option is the
// command's own (check --csv, report -o, watch --report).
TEST_F(RunTest, EveryCommandRefusesTheSameOutputsAndOptionsBeforeWritingAnything) {
  const std::string db = path("line.db");
  const struct {
    const char* what;
    std::vector<std::string> args;  // OUT stands for the command's output option
    std::string says;
    bool watch = true;  // watch takes the row too
  } rows[] = {
      {"the page onto the database", {"--db", db, "OUT", db}, "is the output of"},
      {"the page onto its -wal", {"--db", db, "OUT", db + "-wal"}, "is the output of"},
      {"the page onto its -shm by another name",
       {"--db", db, "OUT", path("./lot/../line.db-shm")},
       "is the output of"},
      {"the page onto its -journal", {"--db", db, "OUT", db + "-journal"}, "is the output of"},
      {"the page onto the limits",
       {"--limits", path("limits.json"), "OUT", path("limits.json")},
       "is an input and the output of"},
      {"the page onto the limits through a link",
       {"--limits", path("limits.json"), "OUT", path("limits-link.json")},
       "is an input and the output of"},
      {"the page onto the plug-in",
       {"--plugin", path("p.so"), "OUT", path("p.so")},
       "is an input and the output of"},
      {"the page onto the entry", {"OUT", path("lot/m2.bin")}, "is an input", false},
      {"--station without --db", {"--station", "A", "OUT", path("new.html")}, "give --db URL"},
      {"--lot without --db", {"--lot", "L", "OUT", path("new.html")}, "give --db URL"},
      {"an empty station", {"--db", db, "--station", "", "OUT", path("new.html")}, "empty name"},
      {"an empty lot", {"--db", db, "--lot", "", "OUT", path("new.html")}, "empty name"},
  };
  const struct {
    const char* command;
    const char* output;
    std::string input;
  } commands[] = {
      {"check", "--csv", path("lot/m2.bin")},
      {"report", "-o", path("lot/m2.bin")},
      {"watch", "--report", path("lot")},
  };
  const std::map<std::string, std::string> before = files_below(dir_);
  for (const auto& c : commands) {
    for (const auto& r : rows) {
      if (!r.watch && std::string(c.command) == "watch")
        continue;
      SCOPED_TRACE(std::string(c.command) + ": " + r.what);
      std::vector<std::string> args{c.command, c.input};
      for (const std::string& a : r.args)
        args.push_back(a == "OUT" ? c.output : a);
      // A watch that was not refused would wait for dumps: the time limit
      // ends it, and the test fails.
      const outcome o = otptool(args, {.time_limit = 20});
      EXPECT_EQ(o.status, 2) << o.out;
      EXPECT_NE(o.err.find(r.says), std::string::npos) << o.err;
      EXPECT_EQ(o.err_lines(), 1u) << o.err;
      EXPECT_EQ(files_below(dir_), before);
    }
  }
  const outcome history = otptool({"history", db});
  EXPECT_EQ(history.status, 0) << history.err;
}

// Days, run ids and patterns are checked as they are read, in every command
// that takes them: one line, exit 2, nothing written.
TEST_F(RunTest, ImpossibleDaysNumbersAndPatternsAreRefusedInOneLine) {
  const std::string db = path("line.db");
  const struct {
    std::vector<std::string> args;
    std::string says;
  } rows[] = {
      {{"report", "--db", db, "--run", "9223372036854775808", "-o", path("new.html")}, "--run"},
      {{"report", "--db", db, "--run", "0", "-o", path("new.html")}, "--run"},
      {{"report", "--db", db, "--run", "1", "--station", "B", "-o", path("new.html")},
       "give one or the other"},
      {{"report", "--db", db, "--since", "2026-02-30", "-o", path("new.html")}, "not a day"},
      {{"history", db, "--since", "2026-02-30"}, "not a day"},
      {{"history", db, "--until", "2025-02-29"}, "not a day"},
      {{"history", db, "--station", ""}, "empty name"},
      {{"trend", db, "--baseline-until", "2026-02-31"}, "not a day"},
      {{"trend", db, "--since", "2026-04-31"}, "not a day"},
      {{"trend", db, "--lot", ""}, "empty name"},
      {{"trend", db, "-o", path("t.html"), "--run-page", "runs.html"}, "{id}"},
      {{"trend", db, "-o", db}, "refusing to overwrite"},
      {{"trend", db, "--limits", path("limits.json"), "-o", path("limits-link.json")},
       "refusing to overwrite"},
      {{"report", "--db", db, "-o", db + "-wal"}, "refusing to overwrite"},
      // A CSV and a plot onto one file not made yet, one through a link.
      {{"check", path("lot/m1.bin"), "--csv", path("csv-link"), "--plot", path("new.csv")},
       "give each its own file"},
  };
  const std::map<std::string, std::string> before = files_below(dir_);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.args[0] + " " + r.args[2] + " " + r.args[3]);
    const outcome o = otptool(r.args);
    EXPECT_EQ(o.status, 2) << o.out;
    EXPECT_NE(o.err.find(r.says), std::string::npos) << o.err;
    EXPECT_EQ(o.err_lines(), 1u) << o.err;
    EXPECT_EQ(files_below(dir_), before);
  }
  // A leap day is a day.
  EXPECT_EQ(otptool({"history", db, "--since", "2024-02-29"}).status, 0);
  EXPECT_EQ(otptool({"report", "--db", db, "--run", "1", "-o", path("run.html")}).status, 0);
}

// A baseline that is no lot is refused before anything is written: an
// existing page stays as it was and no new one is made. A small one is
// shown, untested.
TEST_F(RunTest, ABaselineThatIsNoLotIsRefusedAndASmallOneIsNotTested) {
  text_file("cut.json", "{\"file\":");
  text_file("other.txt", "not a lot");
  // An entry whose values are of other types than otptool writes, and a
  // total with nothing after its name.
  text_file("typed.jsonl",
            "{\"file\": \"a.bin\", \"status\": \"ok\", \"sections\": {\"lsc\": 1}}\n");
  text_file("module.jsonl",
            "{\"file\": \"a.bin\", \"calibration\": {\"module_info\": [1]}}\n{\"total\": {}}\n");
  text_file("bare.json", "{\"images\": [\n\"total\": \n");
  fs::create_directories(path("empty"));
  const std::map<std::string, std::string> before = files_below(dir_);
  for (const std::string& page : {path("page.html"), path("new.html")}) {
    for (const std::string& baseline :
         {path("lotB.jsn"), path("cut.json"), path("other.txt"), path("empty"), path("typed.jsonl"),
          path("module.jsonl"), path("bare.json")}) {
      SCOPED_TRACE(page + " against " + baseline);
      const outcome o = otptool({"report", path("lot"), "-o", page, "--baseline", baseline});
      EXPECT_EQ(o.status, 2);
      EXPECT_NE(o.err.find("--baseline"), std::string::npos) << o.err;
      if (baseline.ends_with("json") || baseline.ends_with("jsonl"))
        EXPECT_EQ(o.err_lines(), 1u) << o.err;
      EXPECT_EQ(files_below(dir_), before);
    }
  }
  EXPECT_NE(
      otptool({"report", path("lot"), "-o", path("page.html"), "--baseline", path("typed.jsonl")})
          .err.find("typed.jsonl: line 1 is no entry of otptool's JSON"),
      std::string::npos);
  const outcome o =
      otptool({"report", path("lot"), "-o", path("page.html"), "--baseline", path("lot")});
  EXPECT_EQ(o.status, 0) << o.err;
  const std::string page = read_text(path("page.html"));
  EXPECT_NE(page.find("The baseline holds 3 entries, fewer than 10"), std::string::npos);
  EXPECT_EQ(page.find("larger than chance</td>"), std::string::npos);
}

// A page that cannot be written leaves the page that was there, and no
// temporary beside it.
TEST_F(RunTest, APageThatFailsLeavesThePageThatWasThere) {
  // The plug-in stops loading: the lot stops, and its page is not made.
  text_file("broken.so", "not a shared object");
  const std::map<std::string, std::string> before = files_below(dir_);
  const outcome o =
      otptool({"report", path("lot"), "-o", path("page.html"), "--plugin", path("broken.so")});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(files_below(dir_), before);
  // Through a link, the file linked to is the page; the link stays.
  fs::create_symlink(path("page.html"), path("page-link.html"));
  EXPECT_EQ(otptool({"report", path("lot"), "-o", path("page-link.html")}).status, 0);
  EXPECT_TRUE(fs::is_symlink(path("page-link.html")));
  EXPECT_NE(read_text(path("page.html")).find("<!DOCTYPE html>"), std::string::npos);
}

// check's lines and report's page of one lot with limits and identical
// calibration tell the same: the capability of each limited metric, the
// group, the counts. (watch's page is held to its lines in watch_test.py.)
TEST_F(RunTest, ThePageTellsWhatTheLinesTold) {
  const outcome check = otptool({"check", path("lot"), "--limits", path("limits.json")});
  ASSERT_EQ(check.status, 0) << check.err;
  EXPECT_NE(check.out.find("identical lens-shading planes in 3 images"), std::string::npos);
  EXPECT_NE(check.out.find("capability lsc.falloff_pct (r) [50, 85]: 3 modules"),
            std::string::npos);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"report", path("lot"), "--limits", path("limits.json"), "-o",
                                 path("page.html"), "--db", path("line.db")},
        std::vector<std::string>{"report", "--db", path("line.db"), "--run", "2", "-o",
                                 path("run.html")}}) {
    SCOPED_TRACE(args[1]);
    const outcome o = otptool(args);
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string page =
        read_text(args[0] == "report" && args[1] == "--db" ? path("run.html") : path("page.html"));
    EXPECT_EQ(page.find("No limits were given"), std::string::npos);
    EXPECT_EQ(page.find("No two files share"), std::string::npos);
    EXPECT_NE(page.find("3 files: " + path("lot/m1.bin") + ", " + path("lot/m2.bin") + ", " +
                        path("lot/m3.bin") + "</li>"),
              std::string::npos)
        << "the identical group";
    EXPECT_NE(page.find("lsc.falloff_pct (r)"), std::string::npos);
  }
}

}  // namespace
