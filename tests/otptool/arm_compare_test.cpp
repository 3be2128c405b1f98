// otptool with the 32-bit ARM build of the plug-in (judged under qemu-arm in
// otptool-arm-host, from the arm preset's build), and `otptool compare`.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/otptool/run_otptool.h"
#include "tools/otpimage/otp_image_writer.h"
#include "tools/otpimage/sample.h"

namespace {

using namespace otptool_test;
using json = nlohmann::json;

const std::string kArmPlugin =
    std::string(ARM_BUILD_DIR) + "/lib/libmmcamera_lumdo_s5k3m3_ondrel_eeprom.so";
const std::string kArmCrashing =
    std::string(ARM_BUILD_DIR) + "/lib/libbroken_plugin_crash_on_777.so";

// The ARM build is made by the arm preset (scripts/test-all builds it first).
bool arm_built() {
  return fs::exists(kArmPlugin) && fs::exists(std::string(ARM_BUILD_DIR) + "/bin/otptool-arm-host");
}

#define NEEDS_ARM_BUILD()                                  \
  if (!arm_built())                                        \
  GTEST_SKIP() << "no ARM build in " ARM_BUILD_DIR         \
                  " (cmake --preset arm && cmake --build " \
                  "--preset arm)"

// What differs between a host run and an ARM run of the same lot by nature:
// the plug-in's path where an output names it, the machine beside it, and
// the addresses the plug-in prints ("Buff pointer 0x...").
std::string comparable(std::string text) {
  for (const std::string& path :
       {kArmPlugin, fs::canonical(PLUGIN_PATH).string(), std::string(PLUGIN_PATH)}) {
    for (size_t at = text.find(path); at != std::string::npos; at = text.find(path, at))
      text.replace(at, path.size(), "PLUGIN");
  }
  for (size_t at = text.find("pointer 0x"); at != std::string::npos;
       at = text.find("pointer 0x", at + 1)) {
    size_t end = at + 10;
    while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end])))
      ++end;
    text.replace(at, end - at, "pointer 0x...");
  }
  for (size_t at = text.find("E/mm-camera("); at != std::string::npos;
       at = text.find("E/mm-camera(", at + 1)) {
    const size_t close = text.find(')', at);
    text.replace(at, close - at, "E/mm-camera(pid");
  }
  return text;
}

class ArmTest : public scratch {
 protected:
  // A lot of every kind: valid modules, cut short, empty, one bad section,
  // and an odd name; 70 entries, enough for the one-load path.
  std::string mixed_lot() {
    for (int i = 0; i < 66; ++i) {
      char f[64];
      std::snprintf(f, sizeof f, "lot/%03d.bin", i);
      file(f, module_image(i));
    }
    const auto& s = otpimage::sample_image();
    file("lot/cut.bin", std::vector<uint8_t>(s.begin(), s.begin() + 1000));
    file("lot/empty.bin", {});
    file("lot/awb-corrupt.bin",
         bytes(otpimage::image_writer(otpimage::sample_values())
                   .state(otpimage::section_id::awb, otpimage::section_state::corrupt)
                   .build()));
    file("lot/odd\n\xff.bin", module_image(90));
    return path("lot");
  }
  static std::vector<uint8_t> bytes(const otpimage::image_bytes& b) {
    return std::vector<uint8_t>(b.begin(), b.end());
  }
};

TEST_F(ArmTest, EveryOutputIsTheHostBuildsApartFromThePluginNamed) {
  NEEDS_ARM_BUILD();
  const std::string lot = mixed_lot();
  for (const std::vector<std::string>& format : {std::vector<std::string>{"check"},
                                                 {"check", "--json"},
                                                 {"check", "--jsonl"},
                                                 {"check", "--csv", "-"},
                                                 {"check", "--log"},
                                                 {"check", "-j", "3", "--jsonl"},
                                                 {"report", "-o", "-"}}) {
    std::vector<std::string> host = format, arm = format;
    host.push_back(lot);
    arm.insert(arm.end(), {"--plugin", kArmPlugin, lot});
    const outcome h = otptool(host), a = otptool(arm, {.time_limit = 300});
    std::string shown;
    for (const std::string& f : format)
      shown += f + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(a.status, h.status);
    EXPECT_EQ(a.err, h.err);
    std::string host_out = comparable(h.out), arm_out = comparable(a.out);
    // The page says when it was made, and which machine judged.
    for (std::string* page : {&host_out, &arm_out}) {
      if (const size_t made = page->find("Made 20"); made != std::string::npos)
        page->erase(made, page->find('Z', made) - made);
    }
    for (const char* machine : {" (x86-64)", " (32-bit ARM)", "\"x86-64\"", "\"32-bit ARM\""}) {
      for (std::string* out : {&host_out, &arm_out}) {
        for (size_t at = out->find(machine); at != std::string::npos; at = out->find(machine))
          out->erase(at, std::strlen(machine));
      }
    }
    EXPECT_EQ(arm_out, host_out);
  }
}

TEST_F(ArmTest, OutputsSayWhichMachineJudged) {
  NEEDS_ARM_BUILD();
  const std::string image = file("one.bin", otpimage::sample_image());
  const outcome version = otptool({"--version", "--plugin", kArmPlugin});
  EXPECT_NE(version.out.find("machine: 32-bit ARM"), std::string::npos) << version.out;
  EXPECT_NE(version.out.find("in otptool-arm-host under qemu-arm"), std::string::npos)
      << version.out;
  const json doc = json::parse(otptool({"check", "--json", "--plugin", kArmPlugin, image}).out);
  EXPECT_EQ(doc["plugin_machine"], "32-bit ARM");
  const json host = json::parse(otptool({"check", "--json", image}).out);
  EXPECT_EQ(host["plugin_machine"], "x86-64");
}

TEST_F(ArmTest, ACrashInTheArmHostCostsOneEntry) {
  NEEDS_ARM_BUILD();
  for (int i = 0; i < 70; ++i)
    file("lot/" + std::to_string(100 + i) + ".bin", module_image(i));
  file("lot/133.bin", std::vector<uint8_t>(777, 0));
  const outcome o =
      otptool({"check", "-j", "2", "--plugin", kArmCrashing, path("lot")}, {.time_limit = 300});
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.out.find("133.bin: unreadable: not judged: the worker judging it was killed by "
                       "signal 6 (SIGABRT)\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("total: 70 entries, 69 images, 0 ok, 0 fail, 69 rejected, 1 unreadable"),
            std::string::npos)
      << o.out;
}

// The ARM host is sent each image once, the next one while this one's
// answer is read: every image of the lot is judged there exactly once.
TEST_F(ArmTest, EachImageIsJudgedOnceOnTheArmHost) {
  NEEDS_ARM_BUILD();
  // Six images of one size, each of its own bytes: told apart by their sums.
  std::map<unsigned long, int> sums;
  for (int i = 0; i < 6; ++i) {
    std::vector<uint8_t> image = module_image(i);
    image[100] = static_cast<uint8_t>(i);
    unsigned long sum = 0;
    for (uint8_t b : image)
      sum += b;
    ASSERT_TRUE(sums.emplace(sum, 0).second) << i;
    file("lot/" + std::to_string(i) + ".bin", image);
  }
  fs::create_directories(dir_ / "calls");
  const std::string counting = std::string(ARM_BUILD_DIR) + "/lib/libbroken_plugin_counts_calls.so";
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(jobs);
    fs::remove(path("calls/calls"));
    const outcome o = otptool({"check", "-j", jobs, "--plugin", counting, path("lot")},
                              {.time_limit = 300, .env = {{"OTPTOOL_TEST_PIDS", path("calls")}}});
    EXPECT_NE(o.out.find("total: 6 entries"), std::string::npos) << o.out << o.err;
    std::map<unsigned long, int> judged = sums;
    std::istringstream calls(read_text(path("calls/calls")));
    for (std::string line; std::getline(calls, line);) {
      const unsigned long sum = std::stoul(line.substr(line.find(' ') + 1));
      if (judged.count(sum))
        ++judged[sum];  // (the proof's own images are not the lot's)
    }
    for (const auto& [sum, times] : judged)
      EXPECT_EQ(times, 1) << "the image of sum " << sum;
  }
}

TEST_F(ArmTest, AnArmPluginThatNeverReturnsCostsOneEntry) {
  NEEDS_ARM_BUILD();
  for (int i = 0; i < 3; ++i)
    file("lot/" + std::to_string(100 + i) + ".bin", module_image(i));
  file("lot/101x.bin", std::vector<uint8_t>(777, 0));
  // The second blocks its alarm in the ARM host: the worker ends the host.
  for (const char* build : {"hang_on_777", "block_alarm_on_777"}) {
    SCOPED_TRACE(build);
    // A copy of this test's own, so that the hosts counted below are its.
    const std::string plugin = path(std::string("own_") + build + ".so");
    fs::copy_file(std::string(ARM_BUILD_DIR) + "/lib/libbroken_plugin_" + build + ".so", plugin);
    const outcome o = otptool({"check", "--plugin", plugin, path("lot")});
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.out.find("101x.bin: unreadable: not judged: the plug-in did not return from "
                         "judging it within 10 s\n"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("total: 4 entries, 3 images, 0 ok, 0 fail, 3 rejected, 1 unreadable"),
              std::string::npos)
        << o.out;
    // No ARM host is left behind, spinning for no one: one its worker's end
    // has killed is gone within moments (the kernel ends it as it can).
    auto hosts_left = [&] {
      size_t left = 0;
      for (const process_line& p : processes()) {
        left += p.cmdline.find("otptool-arm-host") != std::string::npos &&
                p.cmdline.find(plugin) != std::string::npos;
      }
      return left;
    };
    size_t left = hosts_left();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (left > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      left = hosts_left();
    }
    EXPECT_EQ(left, 0u);
  }
}

// An ELF header alone: 64 bytes, of the class, byte order and machine given.
std::vector<uint8_t> elf_header(uint8_t elf_class, uint8_t order, uint16_t machine) {
  std::vector<uint8_t> h(64, 0);
  h[0] = 0x7f;
  h[1] = 'E';
  h[2] = 'L';
  h[3] = 'F';
  h[4] = elf_class;
  h[5] = order;
  h[6] = 1;
  const bool big = order == 2;
  auto u16 = [&](size_t at, uint16_t v) {
    h[at + (big ? 1 : 0)] = static_cast<uint8_t>(v);
    h[at + (big ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
  };
  u16(16, 3);  // a shared object
  u16(18, machine);
  return h;
}

TEST_F(ArmTest, ObjectsOfOtherMachinesAndForeignLibrariesAreRefusedInOneLine) {
  const std::string image = file("one.bin", otpimage::sample_image());
  struct {
    std::string plugin;
    std::string says;
  } cases[] = {
      {file("arm64.so", elf_header(2, 1, 183)),
       "it is a 64-bit ARM shared object; otptool judges x86-64 plug-ins and, under qemu-arm, "
       "32-bit ARM ones"},
      {file("armeb.so", elf_header(1, 2, 40)),
       "it is a big-endian 32-bit ARM shared object; otptool judges x86-64 plug-ins and, under "
       "qemu-arm, 32-bit ARM ones"},
  };
  for (const auto& c : cases) {
    const outcome o = otptool({"check", "--plugin", c.plugin, image});
    EXPECT_EQ(o.status, 2) << c.plugin;
    EXPECT_EQ(o.err, "otptool: cannot load plug-in " + c.plugin + ": " + c.says + "\n");
    EXPECT_EQ(o.out, "");
  }
  if (!arm_built())
    return;
  const std::string not_ours = std::string(ARM_BUILD_DIR) + "/lib/liblog.so";
  const outcome o = otptool({"check", "--plugin", not_ours, image}, {.time_limit = 120});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "otptool: cannot load plug-in " + fs::canonical(not_ours).string() +
                       ": no lumdo_s5k3m3_ondrel_eeprom_open_lib: not this module's plug-in\n");
}

// As for the host build (LotTest): the ARM host loads nothing from the
// directory it is run in.
TEST_F(ArmTest, TheWorkingDirectoryNeverSuppliesALibrary) {
  NEEDS_ARM_BUILD();
  file("ok.bin", bytes(otpimage::image_writer(otpimage::sample_values()).build()));
  for (const char* name : {"libc.so.6", "libm.so.6", "libdl.so.2", "ld-linux-armhf.so.3",
                           "liblog.so", "libcutils.so", "libmmcamera_eeprom_util.so"})
    text_file(name, "not ELF");
  const outcome o = otptool({"check", "--plugin", kArmPlugin, "ok.bin"}, {.cwd = dir_.string()});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_NE(o.out.find("ok.bin, 2903 bytes: ok"), std::string::npos) << o.out;
}

TEST_F(ArmTest, WhatIsMissingToJudgeArmIsNamedInOneLine) {
  NEEDS_ARM_BUILD();
  const std::string image = file("one.bin", otpimage::sample_image());
  const outcome no_qemu =
      otptool({"check", "--plugin", kArmPlugin, image}, {.env = {{"PATH", path("empty")}}});
  EXPECT_EQ(no_qemu.status, 2);
  EXPECT_EQ(no_qemu.err, "otptool: cannot load plug-in " + fs::canonical(kArmPlugin).string() +
                             ": it is a 32-bit ARM plug-in, judged under qemu-arm, which is not "
                             "installed (Debian: apt install qemu-user)\n");
  const outcome no_host = otptool({"check", "--plugin", kArmPlugin, image},
                                  {.env = {{"OTPTOOL_ARM_HOST", path("no-such-host")}}});
  EXPECT_EQ(no_host.status, 2);
  EXPECT_NE(no_host.err.find("judged by otptool-arm-host, which is not built"), std::string::npos)
      << no_host.err;
  EXPECT_EQ(no_host.err_lines(), 1u);
}

class CompareTest : public scratch {};

TEST_F(CompareTest, ABuildAgainstItselfAndTheArmBuildAgainstTheHostBuildAreTheSame) {
  const outcome self = otptool({"compare", "--json", PLUGIN_PATH, PLUGIN_PATH, "--count", "20"});
  EXPECT_EQ(self.status, 0) << self.out << self.err;
  const json doc = json::parse(self.out);
  EXPECT_EQ(doc["total"]["differ"], 0);
  EXPECT_EQ(doc["total"]["same"], doc["total"]["images"]);
  EXPECT_EQ(doc["images"], json::array());
  // Every kind of the corpus is there.
  for (const char* kind : {"section states", "lengths", "field values", "random"})
    EXPECT_GT(doc["corpus"]["kinds"][kind], 0) << kind;
  EXPECT_EQ(doc["corpus"]["kinds"]["random"], 20);
  // Each section alone in each of its five states, and all empty or corrupt.
  EXPECT_EQ(doc["corpus"]["kinds"]["section states"], 5 * 5 + 2);
  if (!arm_built())
    GTEST_SKIP() << "no ARM build in " ARM_BUILD_DIR;
  const outcome arm = otptool({"compare", PLUGIN_PATH, kArmPlugin}, {.time_limit = 600});
  EXPECT_EQ(arm.status, 0) << arm.out;
  EXPECT_NE(arm.out.find(" 0 differ "), std::string::npos) << arm.out;
}

// A new build that never returns from an image costs that image.
// The corpus cuts the image at every section boundary of the byte map,
// and one byte short of each and one past: the sections start at 0, 43,
// 82, 105 and 1876, and the image ends at 2903.
TEST_F(CompareTest, TheCorpusCutsTheImageAtEachBoundaryAndOneEitherSide) {
  const outcome o = otptool(
      {"compare", PLUGIN_PATH, PLUGIN_PATH, "--corpus-out", path("corpus"), "--count", "0"});
  ASSERT_EQ(o.status, 0) << o.err;
  std::set<uintmax_t> lengths;
  for (const auto& e : fs::directory_iterator(path("corpus")))
    lengths.insert(fs::file_size(e.path()));
  for (const uintmax_t n :
       {0, 1, 42, 43, 44, 81, 82, 83, 104, 105, 106, 1875, 1876, 1877, 2902, 2903})
    EXPECT_TRUE(lengths.count(n)) << n;
}

TEST_F(CompareTest, ABuildThatNeverReturnsCostsTheImage) {
  file("lot/a.bin", module_image(1));
  file("lot/b.bin", std::vector<uint8_t>(777, 0));
  const outcome o = otptool({"compare", PLUGIN_PATH, HANGING_PLUGIN, path("lot")});
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.out.find("b.bin: unreadable: not judged: the plug-in did not return from judging "
                       "it within 10 s\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("compare: 2 images, 0 the same, 1 differ"), std::string::npos) << o.out;
}

// A build that writes into the image it is given judges a copy of its
// own: the values check shows are the file's, the write is itself a
// finding, and compare tells the two builds apart the same way in either
// order, neither seeing what the other wrote.
TEST_F(CompareTest, ABuildThatWritesIntoItsImageIsFoundAndReachesNothingElse) {
  const std::string image = file("module.bin", otpimage::sample_image());
  const outcome one = otptool({"check", "--plugin", PLANTED_WRITES_IMAGE, image});
  EXPECT_EQ(one.status, 0);
  EXPECT_NE(one.out.find("module_info  valid     id 0x2a, date 2024-11-18"), std::string::npos)
      << one.out;
  EXPECT_NE(one.out.find("warning      the plug-in wrote into the image it was given: 1 byte "
                         "changed, the first at offset 1 (0x2a to 0x99); the host hands that "
                         "buffer on"),
            std::string::npos)
      << one.out;
  const struct {
    const char *old_build, *new_build, *shown;
  } orders[] = {{PLUGIN_PATH, PLANTED_WRITES_IMAGE, "  image byte 1: old 0x2a, new 0x99\n"},
                {PLANTED_WRITES_IMAGE, PLUGIN_PATH, "  image byte 1: old 0x99, new 0x2a\n"}};
  for (const auto& o : orders) {
    const outcome c = otptool({"compare", o.old_build, o.new_build, image});
    EXPECT_EQ(c.status, 1);
    EXPECT_NE(c.out.find(o.shown), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("(verdict 0, mask 0, items 0, properties 0, log 0, record 0, image 1, "
                         "descriptor 0, output 0)"),
              std::string::npos)
        << c.out;
  }
}

// A line the host would see at another priority or under another tag is a
// difference though its text is the same; --log shows each line as logcat
// does, with its own priority letter and tag.
TEST_F(CompareTest, ALinesPriorityAndTagAreComparedAndShown) {
  const std::string image = file("module.bin", otpimage::sample_image());
  const outcome c = otptool({"compare", PLUGIN_PATH, PLANTED_LOG_ORIGIN, image});
  EXPECT_EQ(c.status, 1);
  EXPECT_NE(c.out.find("  log line 3:\n    old E/mm-camera <SENSOR><ERROR> "), std::string::npos)
      << c.out;
  EXPECT_NE(c.out.find("    new E/mm-camera2 <SENSOR><ERROR> "), std::string::npos) << c.out;
  const outcome log = otptool({"check", "--log", "--plugin", PLANTED_LOG_ORIGIN, image});
  EXPECT_NE(log.out.find("\nE/mm-camera2("), std::string::npos) << log.out;
  EXPECT_NE(log.out.find("Total bytes in OTP buffer: 2903"), std::string::npos);
  size_t debug = log.out.find("\nD/mm-camera(");
  ASSERT_NE(debug, std::string::npos) << log.out;
  EXPECT_NE(log.out.substr(debug, log.out.find('\n', debug + 1) - debug).find("Module ID"),
            std::string::npos);
  EXPECT_NE(log.out.find("\nE/mm-camera("), std::string::npos);  // every other line
}

TEST_F(CompareTest, EachPlantedDifferenceIsFoundAndNamed) {
  struct {
    const char* plugin;
    const char* kind;
    const char* image;  // one of the corpus's images it shows in
    std::string shown;  // its line in the text
  } cases[] = {
      {PLANTED_LOG_LINE, "log", "section states/module_info-valid", "Module ID : 0x2a (planted)"},
      {PLANTED_RECORD_FIELD, "record", "section states/af-valid",
       "record macro_dac (offset 412): old 863, new 864"},
      {PLANTED_PROPERTY_ORDER, "properties", "section states/awb-corrupt",
       "properties write 1: old persist.camera.otp.aux.status=fail, new "
       "persist.camera.otp.aux.status.value="},
      // One write more, one fewer: each named by its place among the writes.
      {PLANTED_EXTRA_PROPERTY, "properties", "section states/module_info-valid",
       "properties write 2: old (none), new persist.camera.otp.aux.planted=1"},
      {PLANTED_FEWER_PROPERTY, "properties", "section states/module_info-empty-0x00",
       "properties write 2: old persist.camera.otp.aux.status.value=1, new (none)"},
      {PLANTED_VERDICT, "verdict", "section states/pdaf-empty-0x02", "verdict: old fail, new ok"},
      {PLANTED_WRITES_IMAGE, "image", "section states/module_info-valid",
       "image byte 1: old 0x2a, new 0x99"},
      {PLANTED_DESCRIPTOR, "descriptor", "section states/module_info-valid",
       "descriptor word at offset 440: old 4954, new 4955"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plugin);
    const outcome text = otptool({"compare", PLUGIN_PATH, c.plugin, "--count", "0"});
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find(c.shown), std::string::npos) << text.out.substr(0, 2000);
    EXPECT_EQ(otptool({"compare", "-j", "3", PLUGIN_PATH, c.plugin, "--count", "0"}).out,
              text.out);  // workers give the serial output
    const json doc =
        json::parse(otptool({"compare", "--json", PLUGIN_PATH, c.plugin, "--count", "0"}).out);
    EXPECT_GT(doc["total"]["by_kind"][c.kind], 0);
    // Only the planted kind differs.
    for (const auto& [kind, n] : doc["total"]["by_kind"].items()) {
      // A verdict changes its mask, properties and log; the mask is read from
      // the value's property, so one not written is a mask the run has not.
      const bool follows = (std::string(c.kind) == "verdict" &&
                            (kind == "mask" || kind == "properties" || kind == "log")) ||
                           (std::string(c.plugin) == PLANTED_FEWER_PROPERTY && kind == "mask");
      if (kind != c.kind && !follows)
        EXPECT_EQ(n, 0) << kind;
    }
    const std::string image = std::string(c.image).substr(std::string(c.image).find('/') + 1);
    bool found = false;
    for (const json& i : doc["images"])
      found = found || i["image"] == image;
    EXPECT_TRUE(found) << image;
  }
  // The verdict was changed for one kind of image only.
  const json doc =
      json::parse(otptool({"compare", "--json", PLUGIN_PATH, PLANTED_VERDICT, "--count", "0"}).out);
  ASSERT_EQ(doc["images"].size(), 1u);
  EXPECT_EQ(doc["images"][0]["image"], "pdaf-empty-0x02");
  EXPECT_EQ(
      doc["images"][0]["differences"][1],
      (json{{"kind", "mask"}, {"where", ""}, {"at", nullptr}, {"old", "0x20"}, {"new", "(none)"}}));
}

TEST_F(CompareTest, FilesTheCorpusWrittenOutAndBadInput) {
  const std::string image = file("one.bin", otpimage::sample_image());
  const outcome files = otptool({"compare", PLUGIN_PATH, PLUGIN_PATH, image});
  EXPECT_EQ(files.status, 0);
  EXPECT_NE(files.out.find("compare: 1 images, 1 the same, 0 differ"), std::string::npos)
      << files.out;
  EXPECT_EQ(files.out.find("corpus:"), std::string::npos);

  const outcome written = otptool(
      {"compare", PLUGIN_PATH, PLUGIN_PATH, "--corpus-out", path("corpus"), "--count", "3"});
  EXPECT_EQ(written.status, 0) << written.err;
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(path("corpus")))
    ++n;
  const json doc =
      json::parse(otptool({"compare", "--json", PLUGIN_PATH, PLUGIN_PATH, "--count", "3"}).out);
  EXPECT_EQ(n, doc["corpus"]["images"].get<size_t>());
  // A lab's reference corpus judged as files: the same counts.
  const outcome again = otptool({"compare", PLUGIN_PATH, PLUGIN_PATH, path("corpus")});
  EXPECT_NE(again.out.find("compare: " + std::to_string(n) + " images, " + std::to_string(n) +
                           " the same"),
            std::string::npos)
      << again.out;
  // Written once: no file is replaced.
  const outcome twice = otptool(
      {"compare", PLUGIN_PATH, PLUGIN_PATH, "--corpus-out", path("corpus"), "--count", "3"});
  EXPECT_EQ(twice.status, 2);
  EXPECT_EQ(twice.err_lines(), 1u);
  EXPECT_NE(twice.err.find("exists; --corpus-out writes only new files"), std::string::npos);
  // A link where a file would go, even one that points nowhere yet, is not
  // written through.
  fs::create_directories(dir_ / "linked");
  fs::create_symlink(dir_ / "elsewhere.bin", dir_ / "linked/0000-module_info-valid.bin");
  const outcome linked = otptool(
      {"compare", PLUGIN_PATH, PLUGIN_PATH, "--corpus-out", path("linked"), "--count", "3"});
  EXPECT_EQ(linked.status, 2);
  EXPECT_NE(linked.err.find("exists; --corpus-out writes only new files"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere.bin"));

  const outcome missing = otptool({"compare", PLUGIN_PATH, path("none.so"), image});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err,
            "otptool: cannot load plug-in " + path("none.so") + ": No such file or directory\n");
  const outcome unreadable = otptool({"compare", PLUGIN_PATH, PLUGIN_PATH, path("gone.bin")});
  EXPECT_EQ(unreadable.status, 2);
  // A number that is no whole number below 2^64 is refused, never read as
  // 0 or clamped.
  for (const char* seed : {"", "18446744073709551616", "1e23", "-1", "0x10"}) {
    const outcome o = otptool({"compare", PLUGIN_PATH, PLUGIN_PATH, "--seed", seed});
    EXPECT_EQ(o.status, 2) << seed;
    EXPECT_EQ(o.err_lines(), 1u) << seed << ": " << o.err;
    EXPECT_NE(o.err.find("--seed: a whole number"), std::string::npos) << o.err;
  }

  // A build that crashes costs the image it was judging, with or without -j.
  const std::string crash = file("777.bin", std::vector<uint8_t>(777, 0));
  for (const char* jobs : {"1", "2"}) {
    const outcome o = otptool({"compare", "-j", jobs, PLUGIN_PATH, CRASHING_PLUGIN, crash, image});
    EXPECT_EQ(o.status, 2) << jobs;
    EXPECT_NE(o.out.find("777.bin: unreadable: not judged: the worker judging it was killed by "
                         "signal 6 (SIGABRT)\n"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("compare: 2 images, 0 the same, 1 differ (verdict 1,"), std::string::npos)
        << o.out;
    EXPECT_EQ(o.err_lines(), 1u) << o.err;
  }
}

}  // namespace
