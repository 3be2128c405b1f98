// Builds that misbehave on one image (of 777 bytes) in the ways the tool
// must hold: whatever such a build does costs that image alone; every other
// verdict is right, the outputs are whole, the database stays a database,
// the run ends and nothing the build started outlives it.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/otptool/run_otptool.h"

namespace {

using namespace otptool_test;
using nlohmann::json;

class SandboxTest : public scratch {
 protected:
  // 70 entries, relative to the scratch folder: 69 samples and, as the 34th,
  // a 777-byte image.
  void make_lot() {
    for (int i = 0; i < 70; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "lot/%03d.bin", i);
      if (i == 33)
        file(name, std::vector<uint8_t>(777, 0));
      else
        file(name, {otpimage::sample_image().begin(), otpimage::sample_image().end()});
    }
  }
};

TEST_F(SandboxTest, WhatABuildDoesOnOneImageCostsThatImageAlone) {
  make_lot();
  // A sanitizer build keeps its standard error and sets no memory limit.
  const bool sanitized =
      otptool({"--version"}).out.find("(a sanitizer build)") != std::string::npos;
  fs::create_directories(dir_ / "pids");
  const struct {
    const char* plugin;
    const char* costs;  // how the 777-byte entry ends ("" judged as the others)
  } builds[] = {
      {CHDIR_PLUGIN, "033.bin: not judged: the build tried to change its directory"},
      // It wrote into the worker's own pipe too: that answer is lost (or,
      // where the pipe took its bytes while the tool was not reading, it
      // costs its image its deadline).
      {WRITING_PLUGIN, "033.bin: not judged: "},
      // Forbidden to start a process at all: nothing outlives the image.
      {GRANDCHILD_PLUGIN, "033.bin: not judged: the build tried to create a process"},
      {FORK_ABORT_PLUGIN, "033.bin: not judged: the build tried to create a process"},
      {FILE_OPENING_PLUGIN, "033.bin: not judged: the build tried to open a file for writing"},
      {SOCKET_PLUGIN, "033.bin: not judged: the build tried to open a socket"},
      {EXEC_PLUGIN, "033.bin: not judged: the build tried to run a program"},
      // Refused the memory: its own abort (a sanitizer's report, in those
      // builds).
      {ALLOCATING_PLUGIN, "033.bin: not judged: "},
  };
  for (const auto& b : builds) {
    if (sanitized && b.plugin == std::string(ALLOCATING_PLUGIN))
      continue;
    for (const char* jobs : {"1", "3"}) {
      SCOPED_TRACE(std::string(b.plugin) + " -j " + jobs);
      const std::string db = path("line.db");
      fs::remove(db);
      const outcome o = otptool(
          {"check", "lot", "--jsonl", "-j", jobs, "--plugin", b.plugin, "--db", db},
          {.cwd = dir_.string(), .time_limit = 60, .env = {{"OTPTOOL_TEST_PIDS", path("pids")}}});
      // No image waited for its deadline (but, at worst, the writing
      // build's): each is told by its own end.
      if (b.plugin != std::string(WRITING_PLUGIN))
        EXPECT_EQ(o.err.find("did not return from judging it"), std::string::npos) << o.err;
      // Every line is the tool's: JSON, one per entry and the total.
      size_t entries = 0, rejected = 0;
      std::istringstream lines(o.out);
      for (std::string line; std::getline(lines, line);) {
        const json j = json::parse(line, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << line;
        if (!j.contains("file"))
          continue;
        ++entries;
        EXPECT_NE(j["file"], "forged.bin");
        if (j["file"] != "lot/033.bin" || *b.costs == '\0') {
          // The build publishes no verdict: each of the others is rejected,
          // judged from its file, whatever directory the build moved to.
          EXPECT_EQ(j["status"], "rejected") << line;
          rejected += j["status"] == "rejected";
        }
      }
      EXPECT_EQ(entries, 70u);
      EXPECT_EQ(rejected, *b.costs == '\0' ? 70u : 69u);
      if (*b.costs != '\0')
        EXPECT_NE(o.err.find(b.costs), std::string::npos) << o.err;
      if (!sanitized)
        EXPECT_EQ(o.err.find("forged"), std::string::npos) << o.err;
      // The database is whole and holds every entry.
      const outcome h = otptool({"history", db});
      EXPECT_EQ(h.status, 0) << h.err;
      EXPECT_NE(h.out.find(*b.costs == '\0' ? ": 70 entries, 0 ok, 0 fail, 70 rejected"
                                            : ": 70 entries, 0 ok, 0 fail, 69 rejected"),
                std::string::npos)
          << h.out << o.err;
    }
  }
  // Given no limit (as a sanitizer build sets none), the 20 GB are given (never touched), and the
  // image is judged as the others are.
  const outcome unlimited =
      otptool({"check", "lot", "--plugin", ALLOCATING_PLUGIN, "--memory-limit", "0"},
              {.cwd = dir_.string()});
  EXPECT_NE(unlimited.out.find("total: 70 entries, 70 images, 0 ok, 0 fail, 70 rejected"),
            std::string::npos)
      << unlimited.out;
  // What a build started was ended with the run that judged it.
  std::vector<int> left;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    left.clear();
    for (const auto& e : fs::directory_iterator(dir_ / "pids")) {
      if (e.path().filename() == "written")
        continue;
      const int pid = std::stoi(e.path().filename().string());
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      // Gone, or a zombie no one has reaped yet: ended either way.
      const size_t paren = text.rfind(')');
      if (paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z')
        left.push_back(pid);
    }
    if (!left.empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (!left.empty() && std::chrono::steady_clock::now() < deadline);
  EXPECT_TRUE(left.empty()) << left.size() << " processes a build started outlived the run";
  EXPECT_FALSE(fs::exists(dir_ / "pids" / "written"));
}

// What a build prints is its own: never in the tool's output, shown as the
// build's where --log asks (each image's beside its own entry), and a
// difference of its own between two builds.
TEST_F(SandboxTest, WhatABuildPrintsIsShownAsItsOwnOutputAndCompared) {
  const bool sanitized =
      otptool({"--version"}).out.find("(a sanitizer build)") != std::string::npos;
  file("lot/a.bin", std::vector<uint8_t>(777, 0));
  file("lot/b.bin", {otpimage::sample_image().begin(), otpimage::sample_image().end()});
  file("lot/c.bin", std::vector<uint8_t>(777, 0xff));
  const std::string printed =
      sanitized ? "format: 777 bytes\n" : "format: 777 bytes\nno checksum\n";

  const outcome quiet = otptool({"check", path("lot/a.bin"), "--plugin", PRINTING_PLUGIN});
  EXPECT_EQ(quiet.out.find("format: 777"), std::string::npos) << quiet.out;
  EXPECT_EQ(quiet.out.find("build output"), std::string::npos) << quiet.out;

  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    const outcome text =
        otptool({"check", path("lot"), "--log", "-j", jobs, "--plugin", PRINTING_PLUGIN});
    // a.bin's output after a.bin's line, none after b.bin's, c.bin's after c.bin's.
    const size_t a = text.out.find("lot/a.bin"), b = text.out.find("lot/b.bin"),
                 c = text.out.find("lot/c.bin");
    ASSERT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos)
        << text.out;
    const std::string first = sanitized ? "build output: format: 777 bytes\n"
                                        : "build output: format: 777 bytes\n"
                                          "build output: no checksum\n";
    EXPECT_NE(text.out.substr(a, b - a).find(first), std::string::npos) << text.out;
    EXPECT_EQ(text.out.substr(b, c - b).find("build output"), std::string::npos) << text.out;
    EXPECT_NE(text.out.substr(c).find(first), std::string::npos) << text.out;

    const outcome lines = otptool(
        {"check", path("lot"), "--jsonl", "--log", "-j", jobs, "--plugin", PRINTING_PLUGIN});
    std::istringstream in(lines.out);
    size_t entries = 0;
    for (std::string line; std::getline(in, line);) {
      const json j = json::parse(line);
      if (!j.contains("file"))
        continue;
      ++entries;
      EXPECT_EQ(j["output"], j["file"] == path("lot/b.bin") ? "" : printed) << line;
    }
    EXPECT_EQ(entries, 3u);
  }

  // Against a build that judges alike and prints nothing (the allocating
  // one, given its 20 GB): they differ in their output alone.
  const outcome cmp = otptool({"compare", "--json", ALLOCATING_PLUGIN, PRINTING_PLUGIN,
                               path("lot/a.bin"), "--memory-limit", "0"});
  EXPECT_EQ(cmp.status, 1) << cmp.err;
  const json j = json::parse(cmp.out);
  ASSERT_EQ(j["images"].size(), 1u) << cmp.out;
  const json& d = j["images"][0]["differences"];
  ASSERT_EQ(d.size(), 1u) << cmp.out;
  EXPECT_EQ(d[0]["kind"], "output");
  EXPECT_EQ(d[0]["where"], "line 1");
  EXPECT_EQ(d[0]["old"], "(none)");
  EXPECT_EQ(d[0]["new"], "format: 777 bytes");
  EXPECT_EQ(j["total"]["by_kind"]["output"], 1);
}

// The processes whose command line holds `marker`, as far as /proc tells
// now.
std::vector<pid_t> processes_naming(const std::string& marker) {
  std::vector<pid_t> found;
  for (const process_line& p : processes()) {
    if (p.cmdline.find(marker) != std::string::npos)
      found.push_back(p.pid);
  }
  return found;
}

// The tool killed while the build hangs in the proof's child and in its
// workers: none of the processes it started outlives it.
TEST_F(SandboxTest, NothingTheToolStartedOutlivesItWhenItIsKilled) {
  make_lot();
  // A copy of this test's own, so that the processes counted are its.
  const std::string plugin = path("own_hanging.so");
  fs::copy_file(ALWAYS_HANGING_PLUGIN, plugin);
  const std::string lot = path("lot");
  const char* argv[] = {OTPTOOL_PATH, "check", "--plugin",  plugin.c_str(),
                        "-j",         "2",     lot.c_str(), nullptr};
  posix_spawn_file_actions_t io;
  posix_spawn_file_actions_init(&io);
  posix_spawn_file_actions_addopen(&io, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&io, 2, "/dev/null", O_WRONLY, 0);
  pid_t tool = 0;
  ASSERT_EQ(posix_spawn(&tool, OTPTOOL_PATH, &io, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&io);
  // Running: the tool and what it started (the proof's child, the workers).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (processes_naming(plugin).size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const size_t started = processes_naming(plugin).size();
  kill(tool, SIGKILL);
  int status = 0;
  waitpid(tool, &status, 0);
  EXPECT_GE(started, 2u);
  // Each is ended by the kernel as its parent goes: gone within moments.
  std::vector<pid_t> left = processes_naming(plugin);
  const auto gone_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!left.empty() && std::chrono::steady_clock::now() < gone_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left = processes_naming(plugin);
  }
  EXPECT_TRUE(left.empty()) << left.size() << " processes outlived the tool";
  for (const pid_t p : left)
    kill(p, SIGKILL);
}

// What `otptool args` writes to a terminal on its standard error (its
// standard output a pipe, or the same terminal), and its exit status.
std::pair<std::string, int> on_a_terminal(const std::vector<std::string>& args, bool output_too) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
    return {"", -1};
  int out[2];
  if (pipe(out) != 0)
    return {"", -1};
  std::vector<char*> argv;
  std::vector<std::string> all = {OTPTOOL_PATH};
  all.insert(all.end(), args.begin(), args.end());
  for (std::string& a : all)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t io;
  posix_spawn_file_actions_init(&io);
  posix_spawn_file_actions_addopen(&io, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&io, output_too ? slave : out[1], 1);
  posix_spawn_file_actions_adddup2(&io, slave, 2);
  posix_spawn_file_actions_addclose(&io, master);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, OTPTOOL_PATH, &io, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&io);
  close(slave);
  close(out[1]);
  std::string told;
  if (spawned == 0) {
    // Read as it comes (the terminal holds little), until the tool ends
    // and the terminal has nothing more.
    pollfd p[2] = {{master, POLLIN, 0}, {out[0], POLLIN, 0}};
    for (bool open = true; open;) {
      if (poll(p, 2, 60'000) <= 0)
        break;
      char buf[4096];
      if (p[0].revents != 0) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n > 0)
          told.append(buf, static_cast<size_t>(n));
        else
          open = false;  // EIO: every writer gone
      }
      if (p[1].revents != 0 && read(out[0], buf, sizeof buf) <= 0)
        p[1].fd = -1;
    }
  }
  int status = -1;
  if (spawned == 0)
    waitpid(pid, &status, 0);
  close(master);
  close(out[0]);
  return {told, spawned == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// A lot that runs past a second tells its progress on a terminal, its line
// cleared before the next line said there and at the end; not where each
// entry's line goes to the same terminal, nor into a pipe (every other test).
TEST_F(SandboxTest, ALongLotShowsItsProgressOnATerminal) {
  file("lot/a.bin", {otpimage::sample_image().begin(), otpimage::sample_image().end()});
  file("lot/b.bin", std::vector<uint8_t>(777, 0));  // the build takes 2 s over it
  // After them, an entry that cannot be read: its line said in its place.
  const std::vector<std::string> args = {"--plugin", SLOW_PLUGIN, path("lot"), path("none.bin")};
  std::vector<std::string> json = {"check", "--json"};
  json.insert(json.end(), args.begin(), args.end());
  const auto [told, status] = on_a_terminal(json, false);
  EXPECT_EQ(status, 2) << told;
  // "check: 1 of 3 entries (33 %)", or 0 where the worker still holds the
  // first answer to send with others.
  const size_t shown = told.find("\r\033[Kcheck: ");
  ASSERT_NE(shown, std::string::npos) << told;
  EXPECT_NE(told.find(" of 3 entries (", shown), std::string::npos) << told;
  // Cleared before the line said there, which stands alone, and at the end.
  const size_t said = told.find("otptool: " + path("none.bin") + ": ");
  ASSERT_NE(said, std::string::npos) << told;
  EXPECT_LT(shown, said) << told;
  EXPECT_EQ(told.rfind("\r\033[K", said), said - 4) << told;
  EXPECT_EQ(told.find("\033[K", said), std::string::npos) << told;
  // Each entry's line on the terminal: no progress.
  std::vector<std::string> text = {"check"};
  text.insert(text.end(), args.begin(), args.end());
  const auto [plain, plain_status] = on_a_terminal(text, true);
  EXPECT_EQ(plain_status, 2);
  EXPECT_EQ(plain.find("\033[K"), std::string::npos) << plain;
}

}  // namespace
