// otptool on the lots a test station leaves behind: odd names, stray and bad
// entries, broken plug-ins and outputs. Every entry keeps its verdict or is
// reported in its place, nothing crashes or hangs, and the outputs agree.
#include <sys/stat.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/otptool/run_otptool.h"
#include "tools/otpimage/otp_image_writer.h"
#include "tools/otpimage/sample.h"

namespace {

using namespace otptool_test;
using nlohmann::json;

const std::vector<uint8_t>& sample() {
  static const std::vector<uint8_t> s(otpimage::sample_image().begin(),
                                      otpimage::sample_image().end());
  return s;
}

std::string as_text(std::span<const uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The text lines of an output.
// The log's text without what differs from run to run: each "( 1234)" of a
// logcat line as "(pid)", each address the plug-in prints ("pointer 0x5611…")
// as "pointer 0x…".
std::string comparable_log(const std::string& text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    size_t end = at + 1;
    if (text.compare(at, 10, "pointer 0x") == 0) {
      end = at + 10;
      while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end])))
        ++end;
      out += "pointer 0x...";
      at = end;
      continue;
    }
    if (text[at] == '(') {
      while (end < text.size() && text[end] == ' ')
        ++end;
      const size_t digits = end;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
      if (end > digits && end < text.size() && text[end] == ')') {
        out += "(pid)";
        at = end + 1;
        continue;
      }
      end = at + 1;
    }
    out.append(text, at, end - at);
    at = end;
  }
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  return out;
}

class LotTest : public scratch {
 protected:
  // A directory of `n` sample images named 000.bin, 001.bin, ...
  // Modules `first` .. `first` + n - 1.
  std::string lot(const std::string& name, int n, int first = 0) {
    for (int i = 0; i < n; ++i) {
      char f[64];
      std::snprintf(f, sizeof f, "%s/%03d.bin", name.c_str(), i);
      file(f, module_image(first + i));
    }
    return path(name);
  }
  std::string image(const otpimage::otp_values& v) {
    return file("made.bin", otpimage::image_writer(v).build());
  }
};

// One row per fault a user met: what is given, the exit status, what
// stderr says, and what stdout must (or must not) hold. Rows that could hang
// run under the harness's time limit.
TEST_F(LotTest, BadInputIsReportedInItsPlaceAndTheRestIsJudged) {
  const std::string ok = file("ok.bin", sample());
  const std::string ok2 = file("ok2.bin", module_image(2));
  const std::string big = file("big.bin", std::vector<uint8_t>((1 << 20) + 1, 0));
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  fs::create_directories(dir_ / "empty_dir");
  fs::create_directories(dir_ / "dir_of_strays/sub");
  ASSERT_EQ(mkfifo(path("dir_of_strays/fifo").c_str(), 0600), 0);
  fs::create_symlink("nowhere", dir_ / "dir_of_strays/dangling");
  const std::string in_lot = lot("looping", 2);
  fs::create_symlink("b", dir_ / "looping/a");
  fs::create_symlink("a", dir_ / "looping/b");
  fs::create_symlink(".", dir_ / "looping/self");
  file("mid_fifo/000.bin", sample());
  ASSERT_EQ(mkfifo(path("mid_fifo/001.fifo").c_str(), 0600), 0);
  file("mid_fifo/002.bin", module_image(2));
  const std::string mid_fifo = path("mid_fifo");
  const std::string big_in_dir = lot("with_big", 2);
  file("with_big/001.bin", std::vector<uint8_t>((1 << 20) + 1, 0));
  // Names enough for a long lot, too few of them images for one.
  const std::string mostly_dirs = lot("mostly_dirs", 60);
  for (int i = 0; i < 10; ++i)
    fs::create_directories(dir_ / ("mostly_dirs/sub" + std::to_string(i)));
  const std::string long_lot = lot("long_lot", 70);

  struct row {
    const char* fault;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> err;  // each on stderr
    std::vector<std::string> out;  // each on stdout
    size_t err_lines;              // lines on stderr
  };
  const std::vector<row> rows = {
      {"missing entry among good ones",
       {ok, path("missing.bin"), ok2},
       2,
       {"otptool: " + path("missing.bin") + ": No such file or directory\n"},
       {ok + ": ok, 2903 bytes\n",
        path("missing.bin") + ": unreadable: No such file or directory\n",
        ok2 + ": ok, 2903 bytes\n",
        "total: 3 entries, 2 images, 2 ok, 0 fail, 0 rejected, 1 unreadable, 0 warned\n"},
       1},
      {"a file over 1 MiB in a directory",
       {big_in_dir},
       2,
       {"001.bin: 1048577 bytes is too large for an OTP image (at most 1 MiB)"},
       {"000.bin: ok", "001.bin: unreadable: 1048577 bytes is too large",
        "total: 2 entries, 1 images"},
       1},
      // A pipe given by name is read as a stream; one no writer sends to
      // costs 10 s, then its entry.
      {"a FIFO given directly, with no writer",
       {path("fifo")},
       2,
       {"fifo: a FIFO no writer sent anything to within 10 s"},
       {},
       1},
      {"a FIFO given among images, with no writer",
       {ok, path("fifo")},
       2,
       {"fifo: a FIFO no writer sent anything to within 10 s"},
       {ok + ": ok", "fifo: unreadable: a FIFO no writer sent anything to within 10 s"},
       1},
      {"a FIFO inside a directory",
       {mid_fifo},
       0,
       {"001.fifo: skipped: a FIFO\n"},
       {"000.bin: ok", "002.bin: ok"},
       1},
      {"a symlink loop and a link up the tree, with -r",
       {"-r", in_lot},
       0,
       {"looping/a: skipped: Too many levels of symbolic links",
        "looping/self: skipped: a link back to a directory that holds it (a loop)"},
       {"total: 2 entries, 2 images, 2 ok"},
       3},
      {"strays in a directory and no image",
       {path("dir_of_strays")},
       2,
       {"dangling: skipped: a dangling symbolic link", "fifo: skipped: a FIFO",
        "sub: skipped: a directory (-r descends into directories)",
        "dir_of_strays: no image files"},
       {},
       4},
      {"an empty directory", {path("empty_dir")}, 2, {"empty_dir: no image files\n"}, {}, 1},
      {"a file over 1 MiB", {big}, 2, {"too large for an OTP image (at most 1 MiB)"}, {}, 1},
      {"a directory given as the plug-in",
       {"--plugin", dir_.string()},
       2,
       {"cannot load plug-in " + dir_.string() + ": "},
       {},
       1},
      {"an empty plug-in path", {"--plugin", "", ok}, 2, {"empty path"}, {}, 1},
      {"an open entry that returns null",
       {"--plugin", NULL_DESCRIPTOR_PLUGIN, ok},
       2,
       {"its open entry returned no descriptor"},
       {},
       1},
      {"an open entry that returns null, for a long lot",
       {"--plugin", NULL_DESCRIPTOR_PLUGIN, long_lot},
       2,
       {"its open entry returned no descriptor"},
       {},
       1},
      {"70 names, 10 of them directories: a short lot",
       {mostly_dirs},
       0,
       {"sub0: skipped: a directory (-r descends into directories)\n"},
       {"total: 60 entries, 60 images, 60 ok"},
       10},
      {"a descriptor without slots",
       {"--plugin", NULL_SLOTS_PLUGIN, ok},
       2,
       {"its descriptor has no formatting entry"},
       {},
       1},
      {"a mistyped command",
       {"chek", ok},
       2,
       {"'chek' is not a command or a file; did you mean 'check'?"},
       {},
       1},
      {"-- ends the options",
       {"check", "--", "--json"},
       2,
       {"--json: No such file or directory"},
       {},
       1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.fault);
    const outcome o = otptool(r.args, {.time_limit = 20});
    EXPECT_EQ(o.status, r.status) << o.err;
    for (const std::string& e : r.err)
      EXPECT_NE(o.err.find(e), std::string::npos) << "stderr lacks " << e << "\n" << o.err;
    for (const std::string& e : r.out)
      EXPECT_NE(o.out.find(e), std::string::npos) << "stdout lacks " << e << "\n" << o.out;
    if (r.out.empty())
      EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err_lines(), r.err_lines) << o.err;
  }
}

TEST_F(LotTest, JsonReportsUnreadableAndRejectedEntriesUnmistakably) {
  const std::string ok = file("ok.bin", sample());
  const std::string zero = file("zero.bin", {});
  const outcome o = otptool({"check", "--json", ok, path("missing.bin"), zero});
  EXPECT_EQ(o.status, 2);
  const json doc = json::parse(o.out);
  ASSERT_EQ(doc["images"].size(), 3u);
  EXPECT_EQ(doc["images"][0]["status"], "ok");
  EXPECT_EQ(doc["images"][0]["error_mask"], 0);
  const json& missing = doc["images"][1];
  EXPECT_EQ(missing["file"], path("missing.bin"));
  EXPECT_EQ(missing["status"], "unreadable");
  EXPECT_EQ(missing["error"], "No such file or directory");
  EXPECT_TRUE(missing["error_mask"].is_null());
  const json& rejected = doc["images"][2];
  EXPECT_EQ(rejected["status"], "rejected");
  EXPECT_TRUE(rejected["error_mask"].is_null());  // never a clean 0
  EXPECT_TRUE(rejected["errors"].is_null());
  EXPECT_EQ(doc["total"], (json{{"entries", 3},
                                {"images", 2},
                                {"ok", 1},
                                {"fail", 0},
                                {"rejected", 1},
                                {"unreadable", 1},
                                {"warned", 0},
                                {"yield_pct", 33.3},  // ok / entries
                                {"identical_calibration", json::array()},
                                {"capability", json::array()}}));
}

TEST_F(LotTest, NamesThatAreNotUtf8OrHoldLineBreaksStayOneEntry) {
  const std::string odd = "odd\xff\xfe name\n0.bin: ok, 2903 bytes";
  const std::string name = file(odd, sample());
  const std::string quoted = "\"" + dir_.string() + "/odd\\377\\376 name\\n0.bin: ok, 2903 bytes\"";

  // Given twice, it is one entry, and the second mention is noted.
  const outcome text = otptool({name, name, path("other.bin")});
  EXPECT_EQ(text.status, 2);
  EXPECT_EQ(text.out,
            quoted + ": ok, 2903 bytes\n" + path("other.bin") +
                ": unreadable: No such file or directory\n" +
                "total: 2 entries, 1 images, 1 ok, 0 fail, 0 rejected, 1 unreadable, 0 warned\n"
                "yield: 50.0 % (1 ok of 2 entries)\n");
  EXPECT_NE(text.err.find("otptool: " + quoted + ": skipped: the same file as " + quoted + "\n"),
            std::string::npos)
      << text.err;
  const outcome alone = otptool({name});
  EXPECT_EQ(alone.out.rfind(quoted + ", 2903 bytes: ok", 0), 0u) << alone.out;

  for (const char* format : {"--json", "--jsonl"}) {
    SCOPED_TRACE(format);
    const outcome o = otptool({"check", format, name});
    EXPECT_EQ(o.status, 0) << o.err;
    const bool document = std::string(format) == "--json";
    const json parsed = json::parse(document ? o.out : lines(o.out).front(), nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << o.out;
    const json& entry = document ? parsed["images"][0] : parsed;
    EXPECT_EQ(entry["file"],
              dir_.string() + "/odd\xEF\xBF\xBD\xEF\xBF\xBD name\n0.bin: ok, 2903 bytes");
  }

  // In a lot spread over workers.
  for (int i = 0; i < 70; ++i)
    file("lot/" + std::to_string(i) + "\xff.bin", module_image(i));
  for (const bool as_json : {false, true}) {
    std::vector<std::string> args = {"check", "-j", "2", path("lot")};
    if (as_json)
      args.push_back("--json");
    const outcome o = otptool(args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find(as_json ? "\"ok\":70" : " 70 ok"), std::string::npos)
        << o.out.substr(0, 300);
  }

  // The plot is well-formed XML.
  const std::string svg = path("plot.svg");
  ASSERT_EQ(otptool({name, "--plot", svg}).status, 0);
  const std::string parse =
      "python3 -c 'import sys, xml.dom.minidom; "
      "xml.dom.minidom.parse(sys.argv[1])' " +
      svg;
  EXPECT_EQ(std::system(parse.c_str()), 0);
}

TEST_F(LotTest, WorkersGiveTheSerialOutputForAMixedLot) {
  const std::string dir = lot("mixed", 80);
  file("mixed/010.bin", std::span(sample()).first(1000));                  // cut short
  file("mixed/020.bin", {});                                               // rejected
  file("mixed/030.bin", std::vector<uint8_t>((1 << 20) + 1, 0));           // unreadable
  file("mixed/040\n\xff.bin", module_image(90));                           // odd name
  file("mixed/050.bin", otpimage::image_writer(otpimage::sample_values())  // one bad section
                            .state(otpimage::section_id::awb, otpimage::section_state::corrupt)
                            .build());
  file("mixed/075.bin", module_image(3));  // the calibration of 003.bin: warned in the parent
  ASSERT_EQ(mkfifo(path("mixed/060.fifo").c_str(), 0600), 0);  // skipped
  fs::create_directories(dir_ / "mixed/sub");                  // skipped
  // Workers, and the plain path (a fresh load per image, every log line
  // formatted), give what one process on the fast path gives, in every
  // output and the page.
  for (const std::vector<std::string>& format : {std::vector<std::string>{"check"},
                                                 {"check", "--json"},
                                                 {"check", "--jsonl"},
                                                 {"check", "--csv", "-"},
                                                 {"check", "--log"},
                                                 {"check", "--log", "--jsonl"},
                                                 {"report", "-o", "-"}}) {
    std::vector<std::string> args = format;
    args.insert(args.end(), {dir, path("missing")});
    const outcome serial = otptool(args);
    std::vector<std::string> plain_args = args;
    plain_args.push_back("--fresh-load");
    args.insert(args.end(), {"-j", "3"});
    const outcome parallel = otptool(args);
    const outcome plain = otptool(plain_args);
    std::string shown;
    for (const std::string& a : format)
      shown += a + " ";
    SCOPED_TRACE(shown);
    // The log's lines name their process and an address of the tool's; the
    // page, the second it was made.
    const bool log = format.size() > 1 && format[1] == "--log";
    auto undated = [](std::string page) {
      if (const size_t made = page.find("Made 20"); made != std::string::npos)
        page.erase(made, page.find('Z', made) - made);
      return page;
    };
    auto same = [&](const std::string& a, const std::string& b) {
      return log ? comparable_log(a) == comparable_log(b) : undated(a) == undated(b);
    };
    EXPECT_EQ(serial.status, 2);
    EXPECT_EQ(parallel.status, serial.status);
    EXPECT_EQ(parallel.err, serial.err);
    EXPECT_TRUE(same(parallel.out, serial.out));
    EXPECT_EQ(plain.status, serial.status);
    EXPECT_EQ(plain.err, serial.err);
    EXPECT_TRUE(same(plain.out, serial.out));
    EXPECT_EQ(serial.err_lines(), 4u) << serial.err;  // two skips, two unreadable
  }
  const json doc = json::parse(otptool({"check", "--json", "-j", "3", dir}).out);
  EXPECT_EQ(doc["total"],
            (json{{"entries", 81},
                  {"images", 80},
                  {"ok", 77},
                  {"fail", 2},
                  {"rejected", 1},
                  {"unreadable", 1},
                  {"warned", 1},        // 075.bin, the same calibration as 003.bin
                  {"yield_pct", 95.1},  // ok / entries
                  {"identical_calibration",
                   json::array({{{"calibration", "lsc"},
                                 {"files", {path("mixed/003.bin"), path("mixed/075.bin")}}}})},
                  {"capability", json::array()}}));
}

// A plug-in that crashes on one image, or never returns from it (after
// 10 s, or 20 s where it blocked its alarm), costs that image; one that never returns at all is
// named in one line, not waited for (below).
TEST_F(LotTest, AWorkerThatCrashesOrHangsCostsOnlyTheEntryItWasJudging) {
  const std::string dir = lot("lot", 70);
  file("lot/033.bin", std::vector<uint8_t>(777, 0));
  const struct {
    const char* plugin;
    const char* why;
  } cases[] = {
      {CRASHING_PLUGIN, "the worker judging it was killed by signal 6 (SIGABRT)"},
      {HANGING_PLUGIN, "the plug-in did not return from judging it within 10 s"},
      // Its own alarm blocked: the lot ends its worker from outside.
      {ALARM_BLOCKING_PLUGIN, "the plug-in did not return from judging it within 10 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plugin);
    const outcome o = otptool({"check", "-j", "2", "--plugin", c.plugin, dir});
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.out.find(std::string("033.bin: unreadable: not judged: ") + c.why + "\n"),
              std::string::npos)
        << o.out;
    // The broken plug-in publishes no verdict: every other image is rejected.
    EXPECT_NE(o.out.find("total: 70 entries, 69 images, 0 ok, 0 fail, 69 rejected, 1 unreadable"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("034.bin: rejected"), std::string::npos);
    EXPECT_NE(o.out.find("069.bin: rejected"), std::string::npos);
  }
}

// The proof that one load serves every image judges an erased image: a
// build that crashes on it costs the tool nothing, in a lot of 64 images
// or more as in a smaller one, and --version says why each image gets a
// fresh load.
TEST_F(LotTest, ABuildThatCrashesInTheProofAtStartIsJudgedByFreshLoads) {
  const std::string dir = lot("lot", 70);
  const std::string build = fs::canonical(PLANTED_CRASH_ON_ERASED).string();
  const outcome o = otptool({"check", "-j", "2", "--plugin", build, dir});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_NE(o.out.find("total: 70 entries, 70 images, 70 ok, 0 fail"), std::string::npos) << o.out;
  const outcome v = otptool({"--version", "--plugin", build});
  EXPECT_EQ(v.status, 0);
  EXPECT_NE(v.out.find("loading: a fresh load per image (the proof's image 3 of 5 ended the "
                       "process judging it: killed by signal 6 (SIGABRT))"),
            std::string::npos)
      << v.out;
  // The erased image itself costs the entry it is, as any crash does.
  file("lot/erased.bin", std::vector<uint8_t>(2903, 0xff));
  const outcome erased = otptool({"check", "--plugin", build, dir});
  EXPECT_EQ(erased.status, 2);
  EXPECT_NE(erased.out.find("erased.bin: unreadable: not judged: the worker judging it was killed "
                            "by signal 6 (SIGABRT)"),
            std::string::npos)
      << erased.out;
}

// The tool never loads the build in its own process, not even for one
// load kept for every image: a build whose constructor closes standard
// output, judged on one load, leaves the tool's output whole.
TEST_F(LotTest, TheBuildsConstructorsNeverRunInTheTool) {
  const std::string dir = lot("lot", 70);
  const std::string build = fs::canonical(PLANTED_CONSTRUCTOR).string();
  const outcome v = otptool({"--version", "--plugin", build});
  EXPECT_NE(v.out.find("loading: one load, "), std::string::npos) << v.out;
  for (const char* jobs : {"1", "3"}) {
    const outcome o = otptool({"check", "-j", jobs, "--plugin", build, dir});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("total: 70 entries, 70 images, 70 ok, 0 fail"), std::string::npos)
        << o.out;
  }
}

// A build whose own library keeps state between calls (a PDAF failure from
// its 21st image) is judged by fresh loads: one load's reset covers only the
// plug-in's own data, and --version says why. Every module is the sample's,
// as fresh loads judge it.
TEST_F(LotTest, ABuildThatKeepsStateInItsOwnLibraryIsJudgedByFreshLoads) {
  const std::string dir = lot("lot", 70);
  const std::string build = fs::canonical(PLANTED_STATEFUL).string();
  const outcome o = otptool({"check", "--plugin", build, dir});
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_NE(o.out.find("yield: 100.0 % (70 ok of 70 entries)"), std::string::npos) << o.out;
  const outcome v = otptool({"--version", "--plugin", build});
  EXPECT_NE(v.out.find("loading: a fresh load per image (it needs libstateful_helper.so, whose "
                       "state a reset of the plug-in's own data does not cover)"),
            std::string::npos)
      << v.out;
}

// A build that keeps a count where the reset does not reach (memory the
// loader made read-only, made writable by a bare system call: no import
// gives it away) fails PDAF from its 3rd image since loading. The proof
// judges each of its images on a fresh load and then on one kept load in
// turn, so the sample after the erased images meets the count: one load is
// not used, --version says which image showed it, and every module of the
// lot is the sample's, as fresh loads judge it.
TEST_F(LotTest, ABuildWhoseStateTheResetMissesIsRefusedByTheProof) {
  const std::string dir = lot("lot", 70);
  const std::string build = fs::canonical(PLANTED_UNRESET_STATE).string();
  const outcome v = otptool({"--version", "--plugin", build});
  EXPECT_NE(v.out.find("loading: a fresh load per image (the proof's image 4 of 5 was judged "
                       "differently)"),
            std::string::npos)
      << v.out;
  for (const char* jobs : {"1", "3"}) {
    const outcome o = otptool({"check", "-j", jobs, "--plugin", build, dir});
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_NE(o.out.find("yield: 100.0 % (70 ok of 70 entries)"), std::string::npos) << o.out;
  }
}

// What a build writes into the platform's properties judging one image is
// gone when it judges the next, on fresh loads and on one load alike: a
// build that fails PDAF when it finds the property it sets on every image
// passes every image of a lot.
TEST_F(LotTest, NoPropertyWrittenForOneImageIsThereForTheNext) {
  const std::string dir = lot("lot", 70);
  const std::string build = fs::canonical(PLANTED_PROPERTY_MEMORY).string();
  for (const std::vector<std::string>& how :
       {std::vector<std::string>{}, {"-j", "3"}, {"--fresh-load"}}) {
    std::vector<std::string> args = {"check", "--plugin", build};
    args.insert(args.end(), how.begin(), how.end());
    args.push_back(dir);
    const outcome o = otptool(args);
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_NE(o.out.find("yield: 100.0 % (70 ok of 70 entries)"), std::string::npos) << o.out;
  }
}

TEST_F(LotTest, APluginThatNeverReturnsAtAllIsNamedInOneLine) {
  const std::string ok = file("ok.bin", sample());
  const std::string hanging = fs::canonical(ALWAYS_HANGING_PLUGIN).string();
  const outcome o = otptool({"check", "--plugin", hanging, ok});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "otptool: cannot load plug-in " + hanging +
                       ": it did not return from judging an image within 10 s\n");
  EXPECT_EQ(o.out, "");
}

// Standard output's reader gone (`otptool check lot | head -1`): the tool
// stops quietly with status 2, as ripgrep does, not killed by SIGPIPE; a
// file output beside it is still written whole.
TEST_F(LotTest, AReaderThatGoesAwayEndsTheRunQuietly) {
  const std::string dir = lot("lot", 40);
  for (const char* format : {"--jsonl", "--json", "--log"}) {
    const outcome o = otptool({"check", format, dir}, {.out = stdout_to::closed_pipe});
    EXPECT_EQ(o.status, 2) << format;
    EXPECT_EQ(o.err, "") << format;
  }
  const outcome o =
      otptool({"check", dir, "--csv", path("lot.csv")}, {.out = stdout_to::closed_pipe});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "");
  std::ifstream csv(path("lot.csv"));
  size_t rows = 0;
  for (std::string line; std::getline(csv, line);)
    ++rows;
  EXPECT_EQ(rows, 41u);  // the header and every entry
}

// An output onto a file the run reads, however it is reached (standard
// input redirected from it, --limits -, the plug-in), or two outputs onto
// one file, are refused before anything is written: every input is left
// as it was.
TEST_F(LotTest, AnOutputOntoAnInputIsRefusedBeforeAnythingIsWritten) {
  const std::string image = file("x.bin", sample());
  const std::string limits_text = R"({"af.distance": [1, 5000]})";
  const std::string limits =
      file("limits.json", std::vector<uint8_t>(limits_text.begin(), limits_text.end()));
  const std::string description_text = R"({"module_info": {"module_id": 7}})";
  const std::string description =
      file("d.json", std::vector<uint8_t>(description_text.begin(), description_text.end()));
  const std::string build = path("p.so");
  fs::copy_file(PLUGIN_PATH, build);
  const std::string out = path("out.txt");
  const struct {
    std::vector<std::string> args;
    std::string stdin_from;  // "" none
    std::string says;
  } rows[] = {
      {{"check", "-", "--csv", image}, image, "is an input and the output of --csv"},
      {{"report", "-", "-o", image}, image, "is an input and the output of -o"},
      {{"check", "-", "--plot", image}, image, "is an input and the output of --plot"},
      {{"check", image, "--limits", "-", "--csv", limits},
       limits,
       "is an input and the output of --csv"},
      {{"make", "-", "-o", description}, description, "is the description and the output of -o"},
      {{"check", image, "--plugin", build, "--csv", build},
       "",
       "is an input and the output of --csv"},
      {{"check", image, "--csv", out, "--plot", out}, "", "is the output of --csv and of --plot"},
      {{"check", "-", "--limits", "-"}, image, "given as an image and as --limits"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.args[0] + " " + r.args[1] + " " + r.args[2] + " " + r.args[3]);
    const outcome o = otptool(r.args, {.input_path = r.stdin_from});
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find(r.says), std::string::npos) << o.err;
    EXPECT_EQ(o.err_lines(), 1u) << o.err;
    EXPECT_EQ(read_text(image), std::string(sample().begin(), sample().end()));
    EXPECT_EQ(read_text(limits), limits_text);
    EXPECT_EQ(read_text(description), description_text);
    EXPECT_EQ(fs::file_size(build), fs::file_size(PLUGIN_PATH));
    EXPECT_FALSE(fs::exists(out));
  }
}

// Long paths and large entries at once: a worker's tasks fill its pipe
// while its messages fill the other; neither side may wait on the other for
// ever (the harness's time limit ends a run that does).
TEST_F(LotTest, ALotOfLongPathsAndLargeEntriesRunsToItsEnd) {
  std::string dir = "lot";
  for (char c : {'d', 'e', 'f', 'g'})
    dir += "/" + std::string(200, c);
  for (int i = 0; i < 300; ++i)
    file(dir + "/" + std::string(200, 'x') + std::to_string(i) + ".bin", sample());
  const outcome o = otptool({"check", "-r", "--json", "--log", "-j", "2", path("lot")});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("\"entries\":300,"), std::string::npos);
}

// A pipe given by name (a FIFO a dumping tool writes into, a shell's
// <(...)) is read to its end as standard input is, and judged.
TEST_F(LotTest, APipeGivenByNameIsReadToItsEnd) {
  const std::string fifo = path("dump.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    std::ofstream(fifo, std::ios::binary)
        .write(reinterpret_cast<const char*>(sample().data()),
               static_cast<std::streamsize>(sample().size()));
  });
  const outcome o = otptool({"check", fifo});
  writer.join();
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("dump.fifo, 2903 bytes: ok"), std::string::npos) << o.out;
}

// A dump node that reports a size of 0 (procfs, sysfs, debugfs) is read to
// its end, as a stream is, not judged as an empty image.
TEST_F(LotTest, AFileThatReportsNoSizeIsReadToItsEnd) {
  ASSERT_EQ(fs::file_size("/proc/version"), 0u);
  const size_t length = read_text("/proc/version").size();
  ASSERT_GT(length, 0u);
  const outcome o = otptool({"check", "--jsonl", "/proc/version"});
  EXPECT_NE(o.out.find("\"bytes\":" + std::to_string(length) + ","), std::string::npos) << o.out;
}

TEST_F(LotTest, WriteErrorsOfEveryOutputAreReported) {
  const std::string ok = file("ok.bin", sample());
  struct {
    std::vector<std::string> args;
    stdout_to out;
    std::string says;
  } rows[] = {
      // Output files that cannot be opened are refused before the lot is judged.
      {{"report", ok, "-o", dir_.string()},
       stdout_to::pipe,
       "cannot write " + dir_.string() + ": Is a directory"},
      {{"check", ok, "--csv", dir_.string()},
       stdout_to::pipe,
       "cannot write " + dir_.string() + ": Is a directory"},
      {{"check", "--json", ok},
       stdout_to::dev_full,
       "cannot write standard output: No space left on device"},
      {{"check", ok}, stdout_to::closed, "cannot write standard output: Bad file descriptor"},
      {{"sample", "-o", "-"}, stdout_to::dev_full, "cannot write standard output: No space left"},
      {{"check", ok, "--plot", "/dev/full"},
       stdout_to::pipe,
       "cannot write /dev/full: No space left"},
      {{"check", ok, "--plot", "-"}, stdout_to::closed, "cannot write standard output: Bad file"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.args.back());
    const outcome o = otptool(r.args, {.out = r.out});
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find(r.says), std::string::npos) << o.err;
    EXPECT_EQ(o.err_lines(), 1u) << o.err;
  }
}

TEST_F(LotTest, DashIsStandardInputAndStandardOutput) {
  const outcome sample_out = otptool({"sample", "-o", "-"});
  EXPECT_EQ(sample_out.status, 0);
  EXPECT_EQ(sample_out.out, as_text(sample()));

  const outcome checked = otptool({"check", "--jsonl", "-"}, {.input = sample_out.out});
  EXPECT_EQ(checked.status, 0);
  const json entry = json::parse(lines(checked.out).front());
  EXPECT_EQ(entry["file"], "(standard input)");
  EXPECT_EQ(entry["bytes"], 2903);

  const outcome made = otptool({"make", "-", "-o", "-"}, {.input = R"({"af": "empty"})"});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out.size(), 2903u);
  const outcome made_checked = otptool({"check", "--jsonl", "-"}, {.input = made.out});
  EXPECT_EQ(json::parse(lines(made_checked.out).front())["sections"]["af"], "empty");

  const outcome plot = otptool({"check", "-", "--plot", "-"}, {.input = sample_out.out});
  EXPECT_EQ(plot.status, 0);
  EXPECT_EQ(plot.out.rfind("<svg xmlns=", 0), 0u);  // stdout carries the SVG alone
  EXPECT_EQ(plot.out.substr(plot.out.size() - 7), "</svg>\n");
}

TEST_F(LotTest, JsonKeysMeanWhatTheTextShows) {
  const std::string ok = file("ok.bin", sample());
  const outcome o = otptool({"check", "--json", ok});
  const json awb = json::parse(o.out)["images"][0]["calibration"]["awb"];
  // The sample's codes: r/g 561, b/g 636, gr/gb 1025; golden 570, 628, 1024.
  // A code stands for (code - 0.5) / 1023 at single precision.
  const struct {
    const char* key;
    double ratio;
    const char* text;
  } ratios[] = {
      // The text shows each at single precision, as the JSON does.
      {"r_over_g", 560.5 / 1023, "r/g 0.54789835 "},
      {"b_over_g", 635.5 / 1023, "b/g 0.6212121 "},
      {"gr_over_gb", 1024.5 / 1023, "gr/gb 1.0014663;"},
      {"golden_r_over_g", 569.5 / 1023, "golden 0.556696 "},
      {"golden_b_over_g", 627.5 / 1023, " 0.613392 "},
      {"golden_gr_over_gb", 1023.5 / 1023, " 1.0004888;"},
  };
  const std::string text = otptool({ok}).out;
  for (const auto& r : ratios) {
    SCOPED_TRACE(r.key);
    EXPECT_EQ(static_cast<float>(awb[r.key].get<double>()), static_cast<float>(r.ratio));
    // Every ratio at the same, single, precision: its shortest form.
    EXPECT_LE(awb[r.key].dump().size(), 10u) << awb[r.key].dump();
    EXPECT_NE(text.find(r.text), std::string::npos) << text;
  }
  EXPECT_EQ(awb["codes"]["gr_over_gb"], 1025);
  // The record stores the reciprocal of gr/gb under a name of its own.
  EXPECT_EQ(static_cast<float>(awb["record_gr_over_gb"].get<double>()),
            1.0f / static_cast<float>(1024.5 / 1023));
  EXPECT_EQ(static_cast<float>(awb["record_r_over_g"].get<double>()),
            static_cast<float>(560.5 / 1023));
}

TEST_F(LotTest, DatesShowAsDatesAndImpossibleOnesAreWarnedAbout) {
  struct {
    unsigned year, month, day;
    const char* date;
    std::vector<std::string> warnings;
  } rows[] = {
      {24, 11, 18, "2024-11-18", {}},
      {5,
       0,
       0,
       "2005-00-00",
       {"module_info: month 0 is not 1..12", "module_info: day 0 is not 1..31"}},
      {255,
       13,
       32,
       "2255-13-32",
       {"module_info: month 13 is not 1..12", "module_info: day 32 is not 1..31"}},
      {99, 12, 31, "2099-12-31", {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.date);
    otpimage::otp_values v = otpimage::sample_values();
    v.module_info.year = static_cast<uint8_t>(r.year);
    v.module_info.month = static_cast<uint8_t>(r.month);
    v.module_info.day = static_cast<uint8_t>(r.day);
    const std::string img = image(v);
    const outcome o = otptool({"check", "--json", img});
    EXPECT_EQ(o.status, 0);  // the verdict is the plug-in's
    const json e = json::parse(o.out)["images"][0];
    EXPECT_EQ(e["calibration"]["module_info"]["date"], r.date);
    EXPECT_EQ(e["warnings"], json(r.warnings));
    const outcome t = otptool({img});
    EXPECT_NE(t.out.find(std::string("date ") + r.date + "\n"), std::string::npos) << t.out;
    for (const std::string& w : r.warnings)
      EXPECT_NE(t.out.find("  warning      " + w + "\n"), std::string::npos) << t.out;
  }
}

TEST_F(LotTest, APluginPathIsAPathAndIsNamedOnce) {
  fs::copy_file(PLUGIN_PATH, dir_ / "notlib.so");
  const std::string ok = file("ok.bin", sample());
  const outcome o =
      otptool({"check", "--json", "--plugin", "notlib.so", ok}, {.cwd = dir_.string()});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(json::parse(o.out)["plugin"], (dir_ / "notlib.so").string());

  const outcome missing = otptool({"--plugin", "libc.so.6", ok}, {.cwd = dir_.string()});
  EXPECT_EQ(missing.status, 2);  // not looked up on the library path
  EXPECT_EQ(missing.err, "otptool: cannot load plug-in libc.so.6: No such file or directory\n");

  const std::string not_plugin = file("image.so", sample());
  const outcome bad = otptool({"--plugin", not_plugin, ok});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err.find(not_plugin), bad.err.rfind(not_plugin)) << bad.err;  // named once
}

// A lot's directory is where engineers run the tool; a file there named as
// one of the tool's libraries is never loaded in its place.
TEST_F(LotTest, TheWorkingDirectoryNeverSuppliesALibrary) {
  const std::string ok = file("ok.bin", sample());
  for (const char* name :
       {"libc.so.6", "libm.so.6", "libdl.so.2", "libstdc++.so.6", "libgcc_s.so.1", "liblog.so",
        "libcutils.so", "libmmcamera_eeprom_util.so"})
    text_file(name, "not ELF");
  const outcome o = otptool({"check", "ok.bin"}, {.cwd = dir_.string()});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_NE(o.out.find("ok.bin, 2903 bytes: ok"), std::string::npos) << o.out;
}

TEST_F(LotTest, DescriptionMessagesAreOneShortLine) {
  const std::string nested = [] {
    std::string s = "{\"lsc\": ";
    for (int i = 0; i < 50000; ++i)
      s += "{\"state\": ";
    s += "\"valid\"";
    s += std::string(50001, '}');
    return s;
  }();
  const std::string long_number = "{\"awb\": {\"r_over_g\": " + std::string(600000, '9') + "}}";
  const std::string long_key = "{\"awb\": {\"" + std::string(600000, 'k') + "\": 1}}";
  struct {
    const char* fault;
    std::string desc;
    const char* says;
  } rows[] = {
      {"deep nesting", nested, "nested more than 3 levels deep"},
      {"an object as a state", R"({"lsc": {"state": {"state": "valid"}}})",
       "lsc.state: must be \"valid\", \"empty\" or \"corrupt\", not {\"state\":\"valid\"}"},
      {"a huge value", long_number,
       "invalid JSON: number overflow parsing '99999999999999999999999999999999...'"},
      {"a huge key", long_key, "awb.kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk...: unknown field"},
      {"a huge string", "{\"awb\": {\"r_over_g\": \"" + std::string(600000, 's') + "\"}}",
       "awb.r_over_g: must be an integer, not \"sssssssssssssssssssssssssssssss..."},
      {"a syntax error", "{\"awb\": ", "invalid JSON: parse error at line 1, column 9"},
      {"size beyond the image", R"({"size": 3000})", "size: 3000 is out of range 0..2903"},
      {"a negative size", R"({"size": -1})", "size: -1 is out of range 0..2903"},
      {"a size of 70000", R"({"size": 70000})", "size: 70000 is out of range 0..2903"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.fault);
    const std::string desc = text_file("desc.json", r.desc);
    const outcome o = otptool({"make", desc, "-o", path("x.bin")}, {.time_limit = 20});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err.rfind("otptool: " + desc + ": ", 0), 0u) << o.err.substr(0, 300);
    EXPECT_NE(o.err.find(r.says), std::string::npos) << o.err.substr(0, 300);
    EXPECT_EQ(o.err_lines(), 1u);
    EXPECT_LT(o.err.size(), 250u) << o.err.substr(0, 300);
    EXPECT_EQ(o.err.find("json.exception"), std::string::npos) << o.err;
  }
  const std::string huge = text_file("huge.json", std::string((1 << 20) + 1, ' '));
  const outcome o = otptool({"make", huge, "-o", path("x.bin")});
  EXPECT_EQ(o.err, "otptool: " + huge +
                       ": 1048577 bytes is too large for a description (at most 1 MiB)\n");
}

TEST_F(LotTest, CommandLineConventions) {
  const outcome version = otptool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("otptool ", 0), 0u);
  EXPECT_NE(version.out.find("\nplug-in " + fs::canonical(PLUGIN_PATH).string() + "\n"),
            std::string::npos)
      << version.out;

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"check", "--help"}}) {
    const outcome help = otptool(args);
    EXPECT_EQ(help.status, 0);
    for (const char* says : {"FILE|DIR|-", "-j,--jobs N", "--plot FILE",
                             "Exit status:", "at least 32 images", "Examples:", "-r,--recursive"}) {
      EXPECT_NE(help.out.find(says), std::string::npos) << says << "\n" << help.out;
    }
  }

  // -r descends; without it the subdirectory is noted and left out.
  lot("tree/a", 1);
  lot("tree/b/c", 2, 1);
  const outcome flat = otptool({path("tree")});
  EXPECT_EQ(flat.status, 2);  // no image file directly in it
  const outcome deep = otptool({"-r", path("tree")});
  EXPECT_EQ(deep.status, 0);
  EXPECT_EQ(deep.out,
            path("tree/a/000.bin") + ": ok, 2903 bytes\n" + path("tree/b/c/000.bin") +
                ": ok, 2903 bytes\n" + path("tree/b/c/001.bin") + ": ok, 2903 bytes\n" +
                "total: 3 entries, 3 images, 3 ok, 0 fail, 0 rejected, 0 unreadable, 0 warned\n"
                "yield: 100.0 % (3 ok of 3 entries)\n");

  // A file that looks like a command is a file when it exists.
  file("chek", sample());
  EXPECT_EQ(otptool({"chek"}, {.cwd = dir_.string()}).status, 0);
}

// Each odd character on its own, in valid UTF-8: a line break alone forces
// quoting in text and on stderr, so a name cannot forge a line; in CSV a
// line break alone quotes the field, and every row ends in CRLF; in SVG a
// control character cannot break the XML.
TEST_F(LotTest, EachOddCharacterIsQuotedOnItsOwn) {
  const std::string forged = file("a\nb.bin: ok, 2903 bytes", sample());
  const std::string plain = file("c.bin", module_image(3));
  const outcome t = otptool({forged, plain, path("gone\n.bin")});
  EXPECT_EQ(t.status, 2);
  EXPECT_EQ(lines(t.out).size(), 5u) << t.out;  // three entries, the total and the yield
  EXPECT_EQ(t.out.rfind("\"" + dir_.string() + "/a\\nb.bin: ok, 2903 bytes\": ok, 2903 bytes\n", 0),
            0u)
      << t.out;
  EXPECT_EQ(t.err, "otptool: \"" + dir_.string() + "/gone\\n.bin\": No such file or directory\n");

  const outcome csv = otptool({"check", "--csv", "-", forged, plain});
  EXPECT_NE(csv.out.find("\r\n\"" + dir_.string() + "/a\nb.bin: ok, 2903 bytes\","),
            std::string::npos)
      << csv.out;
  // Three rows, each ending in CRLF; the only other line break is the
  // quoted one inside the name.
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 4);
  size_t crlf = 0;
  for (size_t at = csv.out.find("\r\n"); at != std::string::npos; at = csv.out.find("\r\n", at + 2))
    ++crlf;
  EXPECT_EQ(crlf, 3u);

  const std::string control = file("bell\x07.bin", sample());
  const outcome svg = otptool({"check", control, "--plot", "-"});
  EXPECT_EQ(svg.status, 0);
  EXPECT_EQ(svg.out.find('\x07'), std::string::npos);
  EXPECT_NE(svg.out.find("bell\xef\xbf\xbd.bin"), std::string::npos);  // U+FFFD in its place
  const std::string svg_file = text_file("plot.svg", svg.out);
  const std::string parse =
      "python3 -c 'import sys, xml.dom.minidom; "
      "xml.dom.minidom.parse(sys.argv[1])' " +
      svg_file;
  EXPECT_EQ(std::system(parse.c_str()), 0) << parse;
}

// A lot's exit status is its worst entry's: a rejected image alone is 1.
TEST_F(LotTest, ARejectedImageAloneExitsOne) {
  EXPECT_EQ(otptool({file("empty.bin", {})}).status, 1);
  EXPECT_EQ(otptool({"check", "--json", path("empty.bin")}).status, 1);
}

// The page of a lot larger than the scatter holds: every module thinned
// alike; the table says how many ok ones it leaves
// out; heatmaps stop at 200, and the page says so.
// A lot of more production dates than the chart draws bars (1,100 here,
// one module each, and five on the last date, two of them failing): every
// date is counted, the bars are months, and the worst date is still named,
// though it sorts past the first thousand.
TEST_F(LotTest, EveryProductionDateIsCountedHoweverManyThereAre) {
  int n = 0;
  auto module = [&](uint8_t year, uint8_t month, uint8_t day, bool failing) {
    otpimage::otp_values v = otpimage::sample_values();
    v.module_info.year = year;
    v.module_info.month = month;
    v.module_info.day = day;
    if (failing)
      v.awb.r_over_g = 700;  // outside the tolerance
    char name[32];
    std::snprintf(name, sizeof name, "lot/%05d.bin", n++);
    file(name, otpimage::image_writer(v).build());
  };
  // 2000-01-01 onwards, 28 days a month: 40 months, and 2009-12.
  for (int k = 0; k < 1099; ++k)
    module(static_cast<uint8_t>(k / 336), static_cast<uint8_t>(k / 28 % 12 + 1),
           static_cast<uint8_t>(k % 28 + 1), false);
  for (int k = 0; k < 5; ++k)
    module(9, 12, 31, k < 2);
  const outcome o = otptool({"report", path("lot"), "-o", "-", "-j", "2"});
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_NE(o.out.find("1100 production dates, drawn by month (41 months); the lowest yield, of "
                       "the dates with 5 modules or more: 2009-12-31, 60.0 % of 5."),
            std::string::npos)
      << o.out.substr(o.out.find("By production date"), 2000);
  EXPECT_EQ(o.out.find("no readable date"), std::string::npos);
}

TEST_F(LotTest, ReportOfALargeLotIsBounded) {
  for (int i = 0; i < 2100; ++i) {  // copies: files of their own, one calibration
    char name[32];
    std::snprintf(name, sizeof name, "lot/%05d.bin", i);
    file(name, sample());
  }
  file("lot/awb.bin", otpimage::image_writer(otpimage::sample_values())
                          .state(otpimage::section_id::awb, otpimage::section_state::corrupt)
                          .build());
  otpimage::otp_values far = otpimage::sample_values();
  far.awb.r_over_g = 700;  // outside the tolerance: failing, and drawn
  file("lot/far.bin", otpimage::image_writer(far).build());
  const outcome o = otptool({"report", path("lot"), "-o", "-", "-j", "4"});
  EXPECT_EQ(o.status, 1) << o.err;
  const std::string& page = o.out;
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  // The copies share the sample's calibration: all warned, all in the table.
  // 2101 modules with white balance (awb.bin has none), thinned alike to
  // one in 2: 1051 points, far.bin the last of them and a cross.
  EXPECT_NE(page.find("2101 modules with white balance; 1 outside the plug-in&apos;s \u00b115 % "
                      "tolerance (crosses). Drawn: 1051 of them (one in 2, thinned alike)."),
            std::string::npos);
  EXPECT_NE(page.find("Heatmaps are included for the first 200 of these modules; 1901 more"),
            std::string::npos);
  EXPECT_EQ(std::count(page.begin(), page.end(), '\n') > 2100, true);
  size_t heatmaps = 0;
  for (size_t at = page.find("<script type=\"text/plain\" id=\"hm-"); at != std::string::npos;
       at = page.find("<script type=\"text/plain\" id=\"hm-", at + 1))
    ++heatmaps;
  EXPECT_EQ(heatmaps, 200u);
}

}  // namespace

namespace otptool_test {
namespace {

class ShapeTest : public scratch {};

// A name holding a bare line feed is one quoted CSV field, and a name
// holding a backslash stays valid JSON, its bytes as they are.
TEST_F(ShapeTest, NamesWithALineFeedOrABackslashKeepTheirShapeInCsvAndJson) {
  const std::string feed = file("a\nb.bin", sample());
  const std::string slash = file("c\\d.bin", sample());
  const outcome csv = otptool({"check", feed, slash, "--csv", "-"});
  EXPECT_EQ(csv.status, 0) << csv.err;
  // The field, quoted, its line feed inside the quotes.
  EXPECT_NE(csv.out.find("\r\n\"" + dir_.string() + "/a\nb.bin\","), std::string::npos) << csv.out;
  EXPECT_NE(csv.out.find("\r\n" + dir_.string() + "/c\\d.bin,"), std::string::npos) << csv.out;
  const outcome j = otptool({"check", feed, slash, "--json"});
  const json doc = json::parse(j.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << j.out;
  EXPECT_EQ(doc["images"][0]["file"], dir_.string() + "/a\nb.bin");
  EXPECT_EQ(doc["images"][1]["file"], dir_.string() + "/c\\d.bin");
  EXPECT_NE(j.out.find("/c\\\\d.bin\""), std::string::npos);  // the backslash escaped
}

// The limits file is an input however it is named: through a symbolic
// link, a hard link or "./", no output may be written over it.
TEST_F(ShapeTest, TheLimitsFileReachedAnotherWayIsNoOutput) {
  const std::string image = file("x.bin", sample());
  const std::string text = R"({"af.distance": [1, 5000]})";
  const std::string limits = text_file("limits.json", text);
  fs::create_symlink(limits, dir_ / "soft.json");
  fs::create_hard_link(limits, dir_ / "hard.json");
  for (const std::string& other :
       {path("soft.json"), path("hard.json"), std::string("./limits.json")}) {
    SCOPED_TRACE(other);
    const outcome o =
        otptool({"check", image, "--limits", limits, "--csv", other}, {.cwd = dir_.string()});
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("is an input and the output of --csv"), std::string::npos) << o.err;
    EXPECT_EQ(read_text(limits), text);
  }
}

// An empty section's flag byte is data of its reason, judged alone or by
// workers: in the JSON a worker writes, and in the database row the parent
// writes from the record the worker sent.
TEST_F(ShapeTest, AnEmptySectionsFlagIsKeptSeriallyAndThroughWorkers) {
  const uint8_t flags[] = {0x00, 0x02, 0xff};
  std::vector<std::string> one;
  for (int i = 0; i < 72; ++i) {
    std::vector<uint8_t> bytes = module_image(i);
    bytes[0] = flags[i % 3];  // the module information's flag
    char name[32];
    std::snprintf(name, sizeof name, "lot/%03d.bin", i);
    one.push_back(file(name, bytes));
  }
  const std::string db = path("line.db");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"check", "--json", one[0], one[1], one[2]},
        std::vector<std::string>{"check", "--json", "-j", "2", path("lot"), "--db", db}}) {
    SCOPED_TRACE(args[2]);
    const outcome o = otptool(args);
    const json doc = json::parse(o.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << o.err;
    const json& images = doc["images"];
    ASSERT_GE(images.size(), 3u);
    for (size_t i = 0; i < images.size(); ++i) {
      const json& why = images[i]["reason_data"]["module_info"];
      EXPECT_EQ(why["kind"], "empty") << i;
      EXPECT_EQ(why["flag_offset"], 0) << i;
      EXPECT_EQ(why["flag"], flags[i % 3]) << i;
    }
  }
  const std::string rows = path("rows.txt");
  ASSERT_EQ(std::system(("sqlite3 " + db +
                         " 'SELECT module_info_reason_data FROM entries ORDER BY seq' > " + rows)
                            .c_str()),
            0);
  std::istringstream in(read_text(rows));
  std::string line;
  for (int i = 0; std::getline(in, line); ++i) {
    EXPECT_EQ(json::parse(line, nullptr, false),
              json({{"kind", "empty"}, {"flag_offset", 0}, {"flag", flags[i % 3]}}))
        << i << ": " << line;
  }
}

// The page names the date of the lowest yield: of 2024-01-10 (5 of 5 ok),
// 2024-01-11 (2 of 5) and 2024-01-12 (4 of 5), the 11th.
TEST_F(ShapeTest, ThePageNamesTheWorstDate) {
  const int ok_of[] = {5, 2, 4};
  int n = 0;
  for (int d = 0; d < 3; ++d) {
    for (int m = 0; m < 5; ++m, ++n) {
      otpimage::otp_values v = otpimage::sample_values();
      v.module_info.module_id = static_cast<uint8_t>(n);
      v.module_info.year = 24;
      v.module_info.month = 1;
      v.module_info.day = static_cast<uint8_t>(10 + d);
      v.awb.gr_over_gb = static_cast<uint16_t>(900 + n);
      v.lsc.planes[0][0] = static_cast<uint16_t>(100 + n);
      auto image = otpimage::image_writer(v).build();
      if (m >= ok_of[d])
        image[2000] ^= 1;  // a PDAF byte: its checksum fails
      char name[32];
      std::snprintf(name, sizeof name, "lot/%02d.bin", n);
      file(name, image);
    }
  }
  const std::string page = path("lot.html");
  const outcome o = otptool({"report", path("lot"), "-o", page});
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_NE(read_text(page).find(
                "the lowest yield, of the dates with 5 modules or more: 2024-01-11, 40.0 % of 5"),
            std::string::npos);
}

// The deadline of 10 s covers an image's run, not what follows it: a lot
// whose last entry takes 16 s to read (a FIFO written slowly) after the
// others are judged ends well; 70 images, so that one load judges them in
// the worker that then reads the FIFO, the last of them handed to it with
// the FIFO (its deadline running from theirs). Run without the harness's own
// alarm, which the tool would take over and so hide an alarm left armed.
TEST_F(ShapeTest, ARunLastingPastTheDeadlineAfterAnImageEndsWell) {
  for (int i = 0; i < 70; ++i)
    file("lot/" + std::to_string(100 + i) + ".bin", module_image(i));
  const std::string slow = path("slow");
  ASSERT_EQ(mkfifo(slow.c_str(), 0600), 0);
  // A reader gone (a worker killed) is a failed write here, not the end of
  // the test's process.
  const auto pipe_before = std::signal(SIGPIPE, SIG_IGN);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const int fd = open(slow.c_str(), O_WRONLY);
    const std::vector<uint8_t>& bytes = sample();
    const size_t half = bytes.size() / 2;
    [[maybe_unused]] ssize_t n = write(fd, bytes.data(), half);
    std::this_thread::sleep_for(std::chrono::seconds(9));
    n = write(fd, bytes.data() + half, 1);  // each wait within the FIFO's 10 s
    std::this_thread::sleep_for(std::chrono::seconds(4));
    n = write(fd, bytes.data() + half + 1, bytes.size() - half - 1);
    close(fd);
  });
  const outcome o = otptool({"check", path("lot"), slow}, {.time_limit = 0});
  writer.join();
  std::signal(SIGPIPE, pipe_before);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find(slow + ": ok, 2903 bytes"), std::string::npos) << o.out;
}

}  // namespace
}  // namespace otptool_test
