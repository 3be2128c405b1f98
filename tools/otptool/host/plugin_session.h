// Runs the plug-in on one image exactly as the camera host does: load it,
// open it, format through the descriptor's slot, then ask for the
// calibration items, so every image is judged by the plug-in as it is right
// after loading.
//
// Two ways give that state. A fresh load per image (dlopen, run, dlclose),
// always right. Or one load whose writable data is put back before each
// image as it was right after loading: taken where the plug-in qualifies
// (one writable segment, no thread-local storage, no allocator, threads or
// exit handlers among its imports) and where a proof at open holds: a few
// images judged both ways, one after the other (on fresh loads the plain
// way: liblog formats every line and the markers are found in its text; on
// the kept load the fast way), give the same log lines, markers,
// properties, items and record bytes. Otherwise, and when asked, each image
// gets a fresh load, and loading() says why. A 32-bit ARM plug-in is judged
// by the ARM host under qemu-arm instead; the way is chosen once, at open
// (host/judging.h).
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "eeprom_ctrl.h"
#include "host/log_call.h"
#include "io/result.h"

namespace otptool {

struct elf_file;
struct step_answer;
struct watched_outcome;
struct scan_state;
class judging;

struct item_words {
  uint32_t is_wbc = 0;
  uint32_t is_afc = 0;
  uint32_t is_lsc = 0;
  uint32_t others = 0;  // the three words the plug-in always sets to 0, ORed
};

// Where a log line came from: its priority (Android's, ANDROID_LOG_ERROR is
// 6) and its tag ("mm-camera").
struct log_origin {
  int priority = 0;
  std::string tag;
  bool operator==(const log_origin&) const = default;
};

// logcat's letter for a priority: 'E' for 6; '?' for one it has none for.
char priority_letter(int priority);

struct session_result {
  std::vector<std::string> log;         // message texts, in order (with log_text only)
  std::vector<log_origin> log_origins;  // each line's, beside `log` or `log_calls`
  // With capture_settings::log_calls, where the logger hands over each
  // line's format and arguments: the lines as calls, in place of `log`.
  call_log log_calls;
  uint64_t markers_seen = 0;                      // bit i: the session's marker i was in some line
  std::map<std::string, std::string> properties;  // written during the run
  item_words items;
  std::unique_ptr<eeprom_ctrl> record;  // as the run left it
  // Every property write of the run, in order (a key may come twice).
  std::vector<std::pair<std::string, std::string>> property_writes;
  // The record's bytes as the target's 32-bit layout holds them, when the
  // run was on a 32-bit ARM build (host/record_view.h); else empty.
  std::vector<uint8_t> target_record;
  // The image's address as the plug-in saw it (the caller's buffer, or the
  // one an empty image is given): a log line that prints it tells of the
  // process that ran it, not of the plug-in.
  uint64_t image_address = 0;
  // The image as the run left it, where the plug-in wrote into it (the
  // run's own copy: the caller's bytes are never handed to the plug-in);
  // none where it did not.
  std::optional<std::vector<uint8_t>> image_after;
  // With session_options::descriptor: the descriptor as the open entry
  // returned it.
  struct descriptor_view {
    // What each of the five function slots points to: a symbol's name,
    // "(null)", or "(an address in no library's symbols)".
    std::array<std::string, 5> slots;
    std::vector<uint32_t> words;  // the settings, from offset 20 of the target's layout
  };
  std::optional<descriptor_view> descriptor;
  // What the build wrote to its standard output and error during the run,
  // in a confined process (host/sandbox.h); never part of the tool's output.
  std::string output;
};

// The names of the descriptor's function slots, in order.
inline constexpr std::array<const char*, 5> kDescriptorSlots = {
    "get_calibration_items", "format_calibration_data", "autofocus_calibration",
    "whitebalance_calibration", "lensshading_calibration"};

inline constexpr char kImageWriteWarning[] = "the plug-in wrote into the image it was given";
// "the plug-in wrote into the image it was given: 1 byte changed, the first
// at offset 1 (0x2a to 0x99); the host hands that buffer on", or "" where
// it did not.
std::string image_write_finding(std::span<const uint8_t> image, const session_result& run);

// Where the plug-in's log lines are read from.
enum class log_source {
  logger_hook,  // __android_log_set_logger of our liblog stand-in
  stderr_text,  // another liblog (Debian's Android 10 one): parsed from stderr
};

// How a run's log is taken (host/run_capture.h).
struct capture_settings {
  bool log_text = true;            // every line's text kept in the result
  bool markers_from_text = false;  // markers found in each line's formatted text
  // With log_text: each line kept as its format and arguments where the
  // logger hands them over (session_result::log_calls), formatted when
  // asked; as text otherwise.
  bool log_calls = false;
};

// How one run is taken: its log, and whether the descriptor is kept as the
// open entry returned it.
struct run_settings {
  capture_settings capture;
  bool descriptor = false;
};

struct session_options {
  // Every log line's text, formatted as the platform formats it. Without
  // it, and with our liblog, lines are not formatted: the markers are found
  // from each line's format and arguments (host/marker_scan.h), exactly.
  bool log_text = true;
  // The markers found in each line's formatted text, the lines formatted by
  // liblog itself (the plain path), rather than from each line's format and
  // arguments.
  bool markers_from_text = false;
  // With log_text: lines kept as calls where they can be, for compare,
  // which formats only the lines that differ (capture_settings::log_calls).
  bool log_calls = false;
  // Texts to look for in the log lines (at most 64).
  std::vector<std::string> markers;
  // One load for every image, where the plug-in qualifies and the proof
  // holds; the proof judges these images both ways.
  bool reuse = false;
  std::vector<std::vector<uint8_t>> proof_images;
  // Each run keeps what its descriptor held when the open entry returned
  // it (session_result::descriptor), for compare.
  bool descriptor = false;
};

class plugin_session {
 public:
  // `plugin_path` is a path, never a name looked up on the library search
  // path; it is resolved first, and path() is the result. One run on an
  // empty image then proves that the plug-in loads, that its open entry
  // returns a descriptor and that both slots are set; on failure the
  // message says so: "cannot load plug-in 'x.so': why".
  static result<plugin_session> open(const std::string& plugin_path,
                                     const session_options& options = {});
  // The same in two steps: begun, the build is screened and its proof
  // started in its child process, which runs while the caller goes on (a
  // lot's walk); finish() waits for the proof and gives what open() does.
  class opening {
   public:
    opening(opening&&) noexcept;
    opening& operator=(opening&&) noexcept;
    ~opening();  // a proof not finished with is ended
    result<plugin_session> finish();

   private:
    friend class plugin_session;
    struct state;
    explicit opening(std::unique_ptr<state> s);
    std::unique_ptr<state> state_;
  };
  static opening begin_open(const std::string& plugin_path, const session_options& options = {});
  plugin_session(plugin_session&&) noexcept;
  plugin_session& operator=(plugin_session&&) noexcept;
  ~plugin_session();

  const std::string& path() const { return path_; }
  log_source source() const { return source_; }
  // "x86-64" for a plug-in this process loads; "32-bit ARM" for one judged
  // in otptool-arm-host under qemu-arm.
  const std::string& machine() const { return machine_; }
  bool on_arm() const { return on_arm_; }
  // The signal that ended the ARM host during the last run, if one did (the
  // plug-in crashed there); 0 otherwise.
  int crash_signal() const;
  // How images are judged: "one load, 15.9 KB of data reset before each
  // image" or "a fresh load per image (why)".
  const std::string& loading() const { return loading_; }
  bool reused() const { return reused_; }

  // One formatting call and one items call on the plug-in as it is right
  // after loading. Fails when the plug-in no longer loads or its entries
  // are missing (the message says why, without the path).
  result<session_result> run(std::span<const uint8_t> image) const;
  // The image the next run() will be given, where it is known: on the ARM
  // host it is judged while this side takes the coming run's answer.
  void judge_next(std::span<const uint8_t> image) const;
  // The same on a fresh load, whatever loading() says.
  result<session_result> run_fresh(std::span<const uint8_t> image) const;

 private:
  plugin_session(std::string path, log_source source, const session_options& options);
  static result<plugin_session> open_in_arm_host(plugin_session session, const elf_file& elf,
                                                 const session_options& options);
  // The proofs at open, as steps for a watched child process: the run on
  // an empty image, then (with `facts`: the plug-in qualifies for one load)
  // each proof image judged on a fresh load, the load kept, and each proof
  // image judged on it. A step that stops says kCannotLoad or kFreshLoads.
  static constexpr int kCannotLoad = 1, kFreshLoads = 2;
  std::vector<std::function<step_answer()>> proof_steps(const session_options& options,
                                                        const std::optional<elf_file>& facts);
  // Why the proof of `steps` steps did not hold, or "".
  static std::string proof_failure(const watched_outcome& proved, size_t steps);

  std::string path_;
  // The same file named from the root, which a process whose directory the
  // build changed still loads.
  std::string load_path_;
  log_source source_ = log_source::logger_hook;
  run_settings how_;
  // Before the ways of judging, which hold on to it.
  std::unique_ptr<scan_state> scan_;
  // How run() judges, chosen at open; and run_fresh(), where that is not
  // a fresh load (the load is kept), the fresh loads.
  std::unique_ptr<judging> way_, fresh_;
  bool reused_ = false;
  bool on_arm_ = false;
  std::string loading_;
  std::string machine_ = "x86-64";
};

// The plug-in built beside this program.
std::string default_plugin_path();

}  // namespace otptool
