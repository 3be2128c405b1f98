// What one formatting call costs, against the floor it cannot go below: the
// mandatory log lines formatted alone. Ratios, not absolute times, are the
// figures that matter on a shared machine: each comes from rounds in which
// its two sides run in turn, so the machine's drift between blocks cannot
// move it; the absolute medians come first, for reading each side alone.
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
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/log_replay.h"
#include "eeprom_lib_descriptor.h"
#include "platform/properties.h"
#include "plugin/calibration_state.h"
#include "tools/otpimage/otp_image_writer.h"
#include "tools/otpimage/sample.h"

extern char** environ;

namespace {

enum class sink { format, none, record };
sink g_sink = sink::format;

std::vector<bench::recorded_line> g_recorded;

}  // namespace

extern "C" int __android_log_print(int, const char*, const char* fmt, ...) {
  switch (g_sink) {
    case sink::none:
      return 1;
    case sink::format: {
      va_list ap;
      va_start(ap, fmt);
      bench::format_as_platform(fmt, ap);
      va_end(ap);
      return 1;
    }
    case sink::record: {
      va_list ap;
      va_start(ap, fmt);
      g_recorded.push_back(bench::record(fmt, ap));
      va_end(ap);
      return 1;
    }
  }
  return 1;
}

extern "C" void __android_log_set_logger(void*) {}

namespace {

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

// The log lines of one call on image `c`, recorded with their arguments;
// `h` is left attached to it, the sink formatting again.
std::vector<bench::recorded_line> lines_of(host& h, const image_case& c) {
  calibration_state = {};
  h.attach(c);
  g_recorded.clear();
  g_sink = sink::record;
  h.call();
  g_sink = sink::format;
  return g_recorded;
}

void BM_log_floor(benchmark::State& state, image_case c) {
  host h;
  const std::vector<bench::recorded_line> lines = lines_of(h, c);
  for (auto _ : state) {
    for (const bench::recorded_line& r : lines)
      bench::replay(r);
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

// One `otptool check` of the batch, output discarded: its wall seconds, or
// a negative number if it could not start.
double batch_seconds(const std::string& dir) {
  const auto start = std::chrono::steady_clock::now();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(OTPTOOL_PATH), const_cast<char*>("check"),
                  const_cast<char*>(dir.c_str()), nullptr};
  pid_t pid;
  const int started = posix_spawn(&pid, OTPTOOL_PATH, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0)
    return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_batch(benchmark::State& state) {
  const std::filesystem::path dir = make_batch();
  for (auto _ : state) {
    const double seconds = batch_seconds(dir.string());
    if (seconds < 0) {
      state.SkipWithError("cannot start otptool");
      break;
    }
    state.SetIterationTime(seconds / kBatchImages);
  }
  std::filesystem::remove_all(dir);
}

// The ratios, each from rounds in which its two sides run in turn (a, b;
// then b, a), so that the machine's drift hits both alike: the median of
// the per-round ratios, with the 10th and 90th percentiles.
struct spread {
  double median = -1, p10 = -1, p90 = -1;
  size_t rounds = 0;
  // Too wide to judge a change of a few per cent by.
  bool wide() const { return median <= 0 || (p90 - p10) / median > 0.10; }
};

spread spread_of(std::vector<double> v) {
  spread s;
  if (v.empty())
    return s;
  std::sort(v.begin(), v.end());
  auto at = [&](double q) {
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
  };
  s.median = at(0.5);
  s.p10 = at(0.1);
  s.p90 = at(0.9);
  s.rounds = v.size();
  return s;
}

template <typename F>
double seconds_of(F&& f, int n) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i)
    f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <typename A, typename B>
spread interleaved(A&& a, B&& b, int rounds, int n) {
  std::vector<double> ratios;
  for (int r = 0; r < rounds; ++r) {
    double ta, tb;
    if (r % 2 == 0) {
      ta = seconds_of(a, n);
      tb = seconds_of(b, n);
    } else {
      tb = seconds_of(b, n);
      ta = seconds_of(a, n);
    }
    ratios.push_back(ta / tb);
  }
  return spread_of(ratios);
}

// Calls of `f` that take about `seconds`.
template <typename F>
int calls_for(F&& f, double seconds) {
  const double one = seconds_of(f, 20) / 20;
  return std::max(1, static_cast<int>(seconds / one));
}

void print(const char* name, const spread& s, const char* about) {
  std::printf("%s %.3f  [p10 %.3f, p90 %.3f; %zu rounds]  (%s)%s\n", name, s.median, s.p10, s.p90,
              s.rounds, about,
              s.wide() ? "  SPREAD TOO WIDE TO JUDGE (p90 - p10 above 10 % of the median)" : "");
}

void print_load(const char* when) {
  double load[3] = {-1, -1, -1};
  getloadavg(load, 3);
  std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

// The ratios interleaved: format against its floor for the valid and the
// all-empty image, and the batch against the formatting call over the mix.
void ratios() {
  std::printf("\n");
  print_load("at the start of the ratios");
  // On one core, with the otptool runs it starts (its worker too): where
  // the kernel would place them, and a side moved to another core (another
  // clock, cold caches), would move a round's ratio.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  sched_setaffinity(0, sizeof one, &one);

  for (const image_case& c : images()) {
    const std::string n = c.name;
    if (n != "valid" && n != "empty")
      continue;
    host h;
    const std::vector<bench::recorded_line> lines = lines_of(h, c);
    auto call = [&] { h.call(); };
    auto floor = [&] {
      for (const bench::recorded_line& r : lines)
        bench::replay(r);
    };
    const int calls = calls_for(call, 0.002);
    print("format/log_floor", interleaved(call, floor, 301, calls),
          (n + " image; target at most 1.05").c_str());
    if (n == "empty") {
      // An all-empty image fails, so its run also publishes "fail" and the
      // mask: work the driver must do beside its log lines.
      auto published = [&] {
        floor();
        char text[PROP_VALUE_MAX];
        std::snprintf(text, sizeof text, "%d", 107);
        property_set("persist.camera.otp.aux.status", "fail");
        property_set("persist.camera.otp.aux.status.value", text);
      };
      print("format/(log_floor+publish)", interleaved(call, published, 301, calls), "empty image");
    }
  }
  {
    const std::filesystem::path dir = make_batch();
    const std::vector<image_case> cases = images();
    host h;
    g_sink = sink::format;
    size_t i = 0;
    auto mix = [&] {
      h.attach(cases[i++ % cases.size()]);
      h.call();
    };
    // A round: three batch runs and three blocks of as many calls, in turn;
    // its ratio is that of their shortest times, which a burst of the
    // machine's other work (frequent on a shared machine, and long beside
    // a run of a few hundred milliseconds) lengthens least.
    std::vector<double> per_round;
    for (int r = 0; r < 21; ++r) {
      double batch = 1e9, format = 1e9;
      for (int k = 0; k < 6; ++k) {
        if ((k + r) % 2 == 0)
          batch = std::min(batch, batch_seconds(dir.string()));
        else
          format = std::min(format, seconds_of(mix, kBatchImages));
      }
      if (batch < 0)
        break;
      per_round.push_back(batch / format);
    }
    std::filesystem::remove_all(dir);
    print("batch/format", spread_of(per_round),
          "mix of valid, empty, corrupt, short, per image; target at most 2");
  }
  print_load("at the end");
}

}  // namespace

int main(int argc, char** argv) {
  // Absolute times: medians of repetitions, for reading each side alone.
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
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The ratios last: the figures to read.
  ratios();
  return 0;
}
