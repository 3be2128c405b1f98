// What one formatting call costs, against the floor it cannot go below: the
// mandatory log lines formatted alone. Ratios, not absolute times, are the
// figures that matter on a shared machine; each comes from the same run.
//
//   format     one formatting call and the items call; the log sink formats
//              every line into 1024 bytes, as the platform does, and drops it
//   log_floor  the same lines with the same arguments, formatted by vsnprintf
//              into 1024 bytes with no decoding at all
//   decode     the formatting call with a sink that does not format
//   batch      `otptool check` of 1000 images (valid, empty, corrupt, short),
//              per image
//
// This program is the plug-in's logging platform: it defines
// __android_log_print itself, so the sink can be switched per benchmark.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "eeprom_lib_descriptor.h"
#include "platform/properties.h"
#include "plugin/calibration_state.h"
#include "tools/otpimage/otp_image_writer.h"
#include "tools/otpimage/sample.h"

extern char** environ;

namespace {

enum class sink { format, none, record };
sink g_sink = sink::format;

// One log line as the plug-in issued it: its format and its arguments. Every
// line's arguments after the function name and line number are all of one
// kind (integers, doubles, or a pointer), which lets them be replayed through
// vsnprintf's own path with no type erasure.
struct recorded_line {
  std::string format;
  std::string function;
  int line;
  char kind;  // 'i' integers, 'd' doubles, 'p' a pointer and an integer, '-' none
  std::vector<int> ints;
  std::vector<double> doubles;
  const void* pointer = nullptr;
};
std::vector<recorded_line> g_recorded;

// What the platform's liblog does with each line: format it into 1024 bytes.
void format_as_platform(const char* fmt, va_list ap) {
  char text[1024];
  vsnprintf(text, sizeof text, fmt, ap);
  benchmark::DoNotOptimize(text);
}

void record(const char* fmt, va_list ap) {
  recorded_line r{fmt, "", 0, '-', {}, {}, nullptr};
  bool first_string = true, first_int = true;
  for (const char* p = fmt; *p; ++p) {
    if (*p != '%')
      continue;
    ++p;
    if (*p == '%')
      continue;
    while (*p && std::strchr("0123456789.-+ #l", *p))
      ++p;
    switch (*p) {
      case 's':
        if (first_string)
          r.function = va_arg(ap, const char*);
        first_string = false;
        break;
      case 'd':
      case 'x':
      case 'u':
        if (first_int && !first_string) {
          r.line = va_arg(ap, int);
          first_int = false;
        } else {
          if (r.kind != 'p')
            r.kind = 'i';
          r.ints.push_back(va_arg(ap, int));
        }
        break;
      case 'f':
        r.kind = 'd';
        r.doubles.push_back(va_arg(ap, double));
        break;
      case 'p':
        r.kind = 'p';
        r.pointer = va_arg(ap, const void*);
        break;
    }
  }
  g_recorded.push_back(std::move(r));
}

}  // namespace

extern "C" int __android_log_print(int, const char*, const char* fmt, ...) {
  switch (g_sink) {
    case sink::none:
      return 1;
    case sink::format: {
      va_list ap;
      va_start(ap, fmt);
      format_as_platform(fmt, ap);
      va_end(ap);
      return 1;
    }
    case sink::record: {
      va_list ap;
      va_start(ap, fmt);
      record(fmt, ap);
      va_end(ap);
      return 1;
    }
  }
  return 1;
}

extern "C" void __android_log_set_logger(void*) {}

namespace {

void platform_format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  format_as_platform(fmt, ap);
  va_end(ap);
}

template <typename T, size_t... I>
void replay(const recorded_line& r, const std::vector<T>& v, std::index_sequence<I...>) {
  platform_format(r.format.c_str(), r.function.c_str(), r.line, static_cast<T>(v[I])...);
}

template <typename T, size_t... N>
void replay_n(const recorded_line& r, const std::vector<T>& v, std::index_sequence<N...>) {
  // Dispatch on the argument count at run time, to a call with that many.
  (void)((v.size() == N ? (replay<T>(r, v, std::make_index_sequence<N>{}), true) : false) || ...);
}

void replay(const recorded_line& r) {
  switch (r.kind) {
    case 'i':
      replay_n(r, r.ints, std::make_index_sequence<18>{});
      break;
    case 'd':
      replay_n(r, r.doubles, std::make_index_sequence<18>{});
      break;
    case 'p':
      platform_format(r.format.c_str(), r.function.c_str(), r.line, r.pointer,
                      r.ints.empty() ? 0 : r.ints[0]);
      break;
    default:
      platform_format(r.format.c_str(), r.function.c_str(), r.line);
  }
}

struct image_case {
  const char* name;
  otpimage::image_bytes bytes;
  size_t size;
};

std::vector<image_case> images() {
  using otpimage::image_writer;
  using otpimage::section_state;
  const auto& v = otpimage::sample_values();
  return {{"valid", otpimage::sample_image(), otp_map::image_size},
          {"empty", image_writer(v).all(section_state::empty).build(), otp_map::image_size},
          {"corrupt", image_writer(v).all(section_state::corrupt).build(), otp_map::image_size},
          {"short", otpimage::sample_image(), 1876}};
}

struct host {
  eeprom_ctrl* ctrl = new eeprom_ctrl{};
  eeprom_lib_descriptor* d = lumdo_s5k3m3_ondrel_eeprom_open_lib();
  void attach(const image_case& c) {
    ctrl->otp_buffer = const_cast<uint8_t*>(c.bytes.data());
    ctrl->otp_num_bytes = static_cast<uint32_t>(c.size);
  }
  void call() {
    d->format_calibration_data(ctrl);
    d->get_calibration_items(ctrl);
  }
};

void BM_format(benchmark::State& state, image_case c, sink s) {
  calibration_state = {};
  host h;
  h.attach(c);
  g_sink = s;
  for (auto _ : state)
    h.call();
  g_sink = sink::format;
}

void BM_log_floor(benchmark::State& state, image_case c) {
  calibration_state = {};
  host h;
  h.attach(c);
  g_recorded.clear();
  g_sink = sink::record;
  h.call();
  g_sink = sink::format;
  const std::vector<recorded_line> lines = g_recorded;
  for (auto _ : state) {
    for (const recorded_line& r : lines)
      replay(r);
  }
  state.counters["lines"] = static_cast<double>(lines.size());
}

// The verdict's publication on the "fail" path, as the driver does it: not a
// log line, but as mandatory (the text buffer, its decimal, two properties).
void BM_publish(benchmark::State& state) {
  for (auto _ : state) {
    char text[PROP_VALUE_MAX];
    std::memset(text, 0, sizeof text);
    std::snprintf(text, sizeof text, "%d", 107);
    property_set("persist.camera.otp.aux.status", "fail");
    property_set("persist.camera.otp.aux.status.value", text);
    benchmark::DoNotOptimize(text);
  }
}

// The four kinds of image in turn: the mix the batch holds.
void BM_format_mix(benchmark::State& state) {
  const std::vector<image_case> cases = images();
  host h;
  g_sink = sink::format;
  size_t i = 0;
  for (auto _ : state) {
    h.attach(cases[i++ % cases.size()]);
    h.call();
  }
}

constexpr int kBatchImages = 1000;

std::filesystem::path make_batch() {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("otp_bench_batch_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::vector<image_case> cases = images();
  for (int i = 0; i < kBatchImages; ++i) {
    const image_case& c = cases[static_cast<size_t>(i) % cases.size()];
    char name[32];
    std::snprintf(name, sizeof name, "%04d.bin", i);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<long>(c.size));
  }
  return dir;
}

void BM_batch(benchmark::State& state) {
  const std::filesystem::path dir = make_batch();
  const std::string dir_arg = dir.string();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(OTPTOOL_PATH), const_cast<char*>("check"),
                    const_cast<char*>(dir_arg.c_str()), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, OTPTOOL_PATH, &actions, nullptr, argv, environ) != 0) {
      state.SkipWithError("cannot start otptool");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds / kBatchImages);
  }
  std::filesystem::remove_all(dir);
}

// Keeps each benchmark's median time per iteration, to print the ratios last.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        times[r.run_name.function_name] = r.GetAdjustedRealTime();
      }
    }
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  // Medians of repetitions: a shared machine's noise moves single runs.
  constexpr int kRepetitions = 7;
  for (const image_case& c : images()) {
    if (std::string(c.name) != "valid" && std::string(c.name) != "empty")
      continue;
    const std::string n = c.name;
    benchmark::RegisterBenchmark(("format/" + n).c_str(), BM_format, c, sink::format)
        ->Repetitions(kRepetitions)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark(("log_floor/" + n).c_str(), BM_log_floor, c)
        ->Repetitions(kRepetitions)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark(("decode/" + n).c_str(), BM_format, c, sink::none)
        ->Repetitions(kRepetitions)
        ->ReportAggregatesOnly(true);
  }
  benchmark::RegisterBenchmark("publish", BM_publish)
      ->Repetitions(kRepetitions)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("format/mix", BM_format_mix)
      ->Repetitions(kRepetitions)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("batch/mix", BM_batch)
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(5)
      ->ReportAggregatesOnly(true);

  benchmark::Initialize(&argc, argv);
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  auto ratio = [&](const std::string& a, const std::string& b) {
    const auto x = reporter.times.find(a);
    const auto y = reporter.times.find(b);
    return x == reporter.times.end() || y == reporter.times.end() ? -1.0 : x->second / y->second;
  };
  std::printf("\n");
  for (const char* n : {"valid", "empty"}) {
    std::printf("format/log_floor %.3f  (%s image; target at most 1.05)\n",
                ratio(std::string("format/") + n, std::string("log_floor/") + n), n);
  }
  {
    // An all-empty image fails, so its run also publishes "fail" and the
    // mask: work the driver must do beside its log lines.
    const double floor = reporter.times["log_floor/empty"] + reporter.times["publish"];
    std::printf("format/(log_floor+publish) %.3f  (empty image)\n",
                reporter.times["format/empty"] / floor);
  }
  std::printf("batch/format %.3f  (mix of valid, empty, corrupt, short; target at most 2)\n",
              ratio("batch/mix", "format/mix"));
  benchmark::Shutdown();
  return 0;
}
