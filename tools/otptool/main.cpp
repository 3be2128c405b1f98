// otptool: checks OTP images on a computer exactly as the camera host would.
//
//   otptool [check] [IMAGE|DIR...] [--log] [--json] [--plot FILE.svg] [-j N] [--plugin PATH]
//   otptool sample -o FILE
//   otptool make DESC.json -o IMAGE
//
// Exit status: 0 when every image is "ok", 1 when any is not, 2 on bad input.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tools/otpimage/sample.h"
#include "tools/otptool/image_description.h"
#include "tools/otptool/image_report.h"
#include "tools/otptool/plugin_session.h"
#include "tools/otptool/svg_plot.h"

namespace {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr size_t kMaxImageBytes = 1 << 20;  // no OTP memory of this module is near that
constexpr char kSampleName[] = "(built-in sample)";

// Bad input: one line on stderr, exit status 2.
struct usage_error {
  std::string message;
};

struct image_input {
  std::string name;
  std::vector<uint8_t> bytes;
};

// Four system calls per image (open, fstat, read, close): in a batch they
// cost as much as a light formatting call.
std::vector<uint8_t> read_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw usage_error{path + ": " + std::strerror(errno)};
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int e = errno;
    close(fd);
    throw usage_error{path + ": " + std::strerror(e)};
  }
  std::string problem;
  if (S_ISDIR(st.st_mode)) {
    problem = "is a directory, not an image file";
  } else if (!S_ISREG(st.st_mode)) {
    problem = "not a regular file";
  } else if (static_cast<size_t>(st.st_size) > kMaxImageBytes) {
    problem = std::to_string(st.st_size) + " bytes is too large for an OTP image (at most 1 MiB)";
  }
  std::vector<uint8_t> bytes(problem.empty() ? static_cast<size_t>(st.st_size) : 0);
  for (size_t done = 0; problem.empty() && done < bytes.size();) {
    const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      problem = n < 0 ? std::strerror(errno) : "file shrank while being read";
    done += n > 0 ? static_cast<size_t>(n) : 0;
  }
  close(fd);
  if (!problem.empty())
    throw usage_error{path + ": " + problem};
  return bytes;
}

void write_file(const std::string& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out)
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  if (!out)
    throw usage_error{path + ": cannot write: " + std::strerror(errno)};
}

// Files as given; directories contribute their regular files, sorted.
std::vector<image_input> gather(const std::vector<std::string>& paths) {
  std::vector<image_input> images;
  for (const std::string& path : paths) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      std::vector<std::string> files;
      for (const auto& entry : fs::directory_iterator(path, ec)) {
        if (entry.is_regular_file())
          files.push_back(entry.path().string());
      }
      if (ec)
        throw usage_error{path + ": " + ec.message()};
      std::sort(files.begin(), files.end());
      for (const auto& f : files)
        images.push_back({f, read_file(f)});
    } else {
      images.push_back({path, read_file(path)});
    }
  }
  return images;
}

// One image's outcome, rendered in every form the output may need.
struct rendered {
  std::string status;
  std::string line;
  std::string text;
  std::vector<std::string> log;
  ordered_json json;
  std::string svg;
};

// Which renderings the output needs: building the others would only cost.
struct wanted {
  bool line, text, json, svg, log;
};

rendered render(otptool::plugin_session& session, const image_input& image, const wanted& want) {
  std::optional<otptool::session_result> run = session.run(image.bytes);
  if (!run)
    throw usage_error{"cannot load plug-in " + session.path() + ": " + session.error()};
  const otptool::image_report report =
      otptool::make_report(image.name, image.bytes.size(), std::move(*run));
  rendered r;
  r.status = report.status;
  if (want.line)
    r.line = otptool::summary_line(report);
  if (want.text)
    r.text = otptool::summary_text(report);
  if (want.json)
    r.json = otptool::to_json(report);
  if (want.svg)
    r.svg = otptool::calibration_svg(report);
  if (want.log)
    r.log = report.run.log;
  return r;
}

// Batches spread over `jobs` processes, each with its own loads of the
// plug-in; results come back as one JSON document per image.
std::vector<rendered> render_all(otptool::plugin_session& session,
                                 const std::vector<image_input>& images, unsigned jobs,
                                 const wanted& want) {
  std::vector<rendered> out(images.size());
  // A process costs about as much as a few dozen images: fork only for more.
  constexpr size_t kImagesPerWorker = 32;
  jobs = static_cast<unsigned>(std::min<size_t>(jobs, images.size() / kImagesPerWorker));
  if (jobs <= 1) {
    for (size_t i = 0; i < images.size(); ++i)
      out[i] = render(session, images[i], want);
    return out;
  }
  std::vector<std::pair<pid_t, int>> workers;
  for (unsigned w = 0; w < jobs; ++w) {
    int fds[2];
    if (pipe(fds) != 0)
      throw usage_error{std::string("pipe: ") + std::strerror(errno)};
    std::cout.flush();
    const pid_t pid = fork();
    if (pid < 0)
      throw usage_error{std::string("fork: ") + std::strerror(errno)};
    if (pid == 0) {
      close(fds[0]);
      std::string text;
      for (size_t i = w; i < images.size(); i += jobs) {
        rendered r = render(session, images[i], want);
        ordered_json j = {{"i", i},         {"status", r.status}, {"line", r.line},
                          {"text", r.text}, {"log", r.log},       {"json", r.json}};
        text += j.dump() + "\n";
      }
      for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(fds[1], text.data() + done, text.size() - done);
        if (n <= 0)
          _exit(3);
        done += static_cast<size_t>(n);
      }
      _exit(0);
    }
    close(fds[1]);
    workers.emplace_back(pid, fds[0]);
  }
  for (auto [pid, fd] : workers) {
    std::string text;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
      text.append(buf, static_cast<size_t>(n));
    close(fd);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) {
      throw usage_error{"a worker process failed"};
    }
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);) {
      const ordered_json j = ordered_json::parse(l);
      rendered& r = out[j["i"].get<size_t>()];
      r.status = j["status"];
      r.line = j["line"];
      r.text = j["text"];
      r.log = j["log"].get<std::vector<std::string>>();
      r.json = j["json"];
    }
  }
  return out;
}

// logcat's brief format.
void print_log(const std::vector<std::string>& log) {
  const int pid = static_cast<int>(getpid());
  for (std::string l : log) {
    if (!l.empty() && l.back() == '\n')
      l.pop_back();
    std::printf("E/%-8s(%5d): %s\n", "mm-camera", pid, l.c_str());
  }
}

struct check_options {
  std::vector<std::string> images;
  bool log = false;
  bool json = false;
  std::string plot;
  unsigned jobs = 1;
  std::string plugin;
};

int check(const check_options& o) {
  std::vector<image_input> images;
  const bool sample = o.images.empty();
  if (sample) {
    const auto& s = otpimage::sample_image();
    images.push_back({kSampleName, std::vector<uint8_t>(s.begin(), s.end())});
  } else {
    images = gather(o.images);
  }
  if (!o.plot.empty() && images.size() != 1) {
    throw usage_error{"--plot draws one image; " + std::to_string(images.size()) + " given"};
  }
  otptool::plugin_session session(o.plugin.empty() ? otptool::default_plugin_path() : o.plugin);
  if (!session.error().empty()) {
    throw usage_error{"cannot load plug-in " + session.path() + ": " + session.error()};
  }

  const bool single = images.size() == 1;
  const wanted want{!o.json && !single, !o.json && single, o.json, !o.plot.empty(), o.log};
  const std::vector<rendered> results = render_all(session, images, o.jobs, want);
  size_t ok = 0, failed = 0, rejected = 0;
  for (const rendered& r : results) {
    (r.status == "ok" ? ok : r.status == "rejected" ? rejected : failed)++;
  }
  if (!o.plot.empty()) {
    const std::string& svg = results[0].svg;
    write_file(o.plot, {reinterpret_cast<const uint8_t*>(svg.data()), svg.size()});
  }

  if (o.json) {
    ordered_json doc;
    doc["plugin"] = session.path();
    doc["log_source"] =
        session.source() == otptool::log_source::logger_hook ? "logger hook" : "stderr";
    doc["images"] = ordered_json::array();
    for (const rendered& r : results)
      doc["images"].push_back(r.json);
    doc["total"] = {
        {"images", results.size()}, {"ok", ok}, {"fail", failed}, {"rejected", rejected}};
    std::cout << doc.dump(2) << "\n";
  } else {
    if (sample)
      std::cout << "No image given: checking the built-in sample.\n";
    if (results.size() == 1) {
      std::cout << results[0].text;
      if (o.log)
        print_log(results[0].log);
    } else {
      for (const rendered& r : results) {
        std::cout << r.line << "\n";
        if (o.log)
          print_log(r.log);
      }
      std::cout << "total: " << results.size() << " images, " << ok << " ok, " << failed
                << " fail, " << rejected << " rejected\n";
    }
    if (!o.plot.empty())
      std::cout << "plot: " << o.plot << "\n";
  }
  return ok == results.size() ? 0 : 1;
}

// `otptool` and `otptool IMAGE...` mean `otptool check ...`.
std::vector<std::string> with_default_command(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  static const char* const kCommands[] = {"check", "sample", "make", "-h", "--help"};
  const bool named = !args.empty() && std::find(std::begin(kCommands), std::end(kCommands),
                                                args[0]) != std::end(kCommands);
  if (!named)
    args.insert(args.begin(), "check");
  std::reverse(args.begin(), args.end());  // CLI11 takes them last first
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Checks OTP images of the s5k3m3 module exactly as the camera host would."};
  app.name("otptool");
  app.require_subcommand(1, 1);

  check_options co;
  CLI::App* check_cmd =
      app.add_subcommand("check", "Judge images (or the built-in sample) with the plug-in");
  check_cmd->add_option("IMAGE", co.images, "Image files, or directories of them");
  check_cmd->add_flag("--log", co.log, "Show the plug-in's log lines (logcat brief format)");
  check_cmd->add_flag("--json", co.json, "One JSON document for the whole run");
  check_cmd->add_option("--plot", co.plot, "Write an SVG of the lens-shading and PDAF maps");
  check_cmd->add_option("-j,--jobs", co.jobs, "Spread a large batch over N processes")
      ->check(CLI::Range(1u, 256u));
  check_cmd->add_option("--plugin", co.plugin, "Plug-in to load instead of the one built here");

  std::string sample_out;
  CLI::App* sample_cmd = app.add_subcommand("sample", "Write the built-in sample image");
  sample_cmd->add_option("-o,--output", sample_out, "Image file to write")->required();

  std::string desc_path, make_out;
  CLI::App* make_cmd = app.add_subcommand("make", "Build an image from a JSON description");
  make_cmd->add_option("DESC", desc_path, "JSON description of the sections")->required();
  make_cmd->add_option("-o,--output", make_out, "Image file to write")->required();

  try {
    app.parse(with_default_command(argc, argv));
    if (*sample_cmd) {
      write_file(sample_out, otpimage::sample_image());
      return 0;
    }
    if (*make_cmd) {
      const std::vector<uint8_t> text = read_file(desc_path);
      write_file(make_out, otptool::image_from_description(std::string(text.begin(), text.end())));
      return 0;
    }
    return check(co);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << "otptool: " << e.what() << "\n";
    return 2;
  } catch (const usage_error& e) {
    std::cerr << "otptool: " << e.message << "\n";
    return 2;
  } catch (const otptool::description_error& e) {
    std::cerr << "otptool: " << desc_path << ": " << e.what() << "\n";
    return 2;
  }
}
