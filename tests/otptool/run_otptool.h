// Runs otptool as a user does, in a child process, and collects what it
// says. A run that outlives its time limit is killed by SIGALRM, so a hang
// fails the test (status 128 + 14) instead of stalling the suite.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "tools/otpimage/otp_image_writer.h"
#include "tools/otpimage/sample.h"

namespace otptool_test {

namespace fs = std::filesystem;

struct outcome {
  int status;  // exit status, or 128 + signal
  std::string out;
  std::string err;
  size_t err_lines() const { return static_cast<size_t>(std::count(err.begin(), err.end(), '\n')); }
};

// closed_pipe: a pipe whose reader has gone (`| head -1` after its line).
enum class stdout_to { pipe, dev_full, closed, closed_pipe };

struct run_options {
  std::string input;       // standard input (empty: /dev/null)
  std::string input_path;  // else standard input redirected from this file
  stdout_to out = stdout_to::pipe;
  std::string cwd;
  unsigned time_limit = 60;                              // seconds
  std::vector<std::pair<std::string, std::string>> env;  // set in its environment
};

inline std::string slurp(int fd) {
  std::string text;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0)
    text.append(buf, static_cast<size_t>(n));
  return text;
}

// Every process and its command line as far as they can be read now: one
// that ends between the listing of /proc and the read is passed over, never
// an error (another test's processes come and go all the time), and a
// zombie's command line is empty.
struct process_line {
  pid_t pid;
  std::string cmdline;
};
inline std::vector<process_line> processes() {
  std::vector<process_line> found;
  std::error_code listed;
  for (fs::directory_iterator it("/proc", listed), end; !listed && it != end;
       it.increment(listed)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const int fd = open((it->path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      continue;
    found.push_back({static_cast<pid_t>(std::stol(name)), slurp(fd)});
    close(fd);
  }
  return found;
}

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline outcome otptool(std::vector<std::string> args, const run_options& opt = {}) {
  args.insert(args.begin(), OTPTOOL_PATH);
  const std::string tag = std::to_string(getpid());
  const fs::path err_file = fs::temp_directory_path() / ("otptool_err_" + tag);
  const fs::path in_file = fs::temp_directory_path() / ("otptool_in_" + tag);
  std::ofstream(in_file, std::ios::binary) << opt.input;
  int out_pipe[2];
  if (pipe(out_pipe) != 0)
    std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(!opt.input_path.empty() ? opt.input_path.c_str()
                        : opt.input.empty()     ? "/dev/null"
                                                : in_file.c_str(),
                        O_RDONLY);
    dup2(in, 0);
    const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    if (opt.out == stdout_to::pipe) {
      dup2(out_pipe[1], 1);
    } else if (opt.out == stdout_to::dev_full) {
      dup2(open("/dev/full", O_WRONLY), 1);
    } else if (opt.out == stdout_to::closed_pipe) {
      int gone[2];
      if (pipe(gone) != 0)
        _exit(125);
      close(gone[0]);
      dup2(gone[1], 1);
    } else {
      close(1);
    }
    close(out_pipe[0]);
    close(out_pipe[1]);
    if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0)
      _exit(126);
    for (const auto& [name, value] : opt.env)
      setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    alarm(opt.time_limit);  // survives exec
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  outcome o;
  o.out = slurp(out_pipe[0]);
  close(out_pipe[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  o.err = read_text(err_file);
  fs::remove(err_file);
  fs::remove(in_file);
  return o;
}

// The sample with white-balance codes and lens shading of its own: module
// `i` of a lot (0 .. 99), so that no two share a calibration.
inline std::vector<uint8_t> module_image(int i) {
  otpimage::otp_values v = otpimage::sample_values();
  v.awb.gr_over_gb = static_cast<uint16_t>(900 + i);    // the sample's is 1025
  v.lsc.planes[0][0] = static_cast<uint16_t>(100 + i);  // the sample's is 490
  const auto image = otpimage::image_writer(v).build();
  return std::vector<uint8_t>(image.begin(), image.end());
}

// A scratch directory per test.
class scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("otptool_test_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string file(const std::string& name, std::span<const uint8_t> bytes) {
    const fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    return p.string();
  }
  std::string text_file(const std::string& name, const std::string& text) {
    return file(name, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

}  // namespace otptool_test
