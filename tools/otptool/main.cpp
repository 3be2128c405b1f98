// otptool: checks OTP images on a computer exactly as the camera host would.
// This file holds the command line; each step of a check lives in its own
// file: inputs (walking and reading), batch (worker processes, ordering),
// image_report (the per-image model), one file per output.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/otpimage/sample.h"
#include "tools/otptool/check_command.h"
#include "tools/otptool/checked_output.h"
#include "tools/otptool/diff_command.h"
#include "tools/otptool/image_description.h"
#include "tools/otptool/inputs.h"
#include "tools/otptool/names.h"
#include "tools/otptool/plugin_session.h"

namespace {

using namespace otptool;

constexpr char kVersion[] = "otptool " OTPTOOL_VERSION;
constexpr size_t kMaxDescriptionBytes = 1 << 20;

// Bad input: one line on stderr, exit status 2.
struct usage_error {
  std::string message;
};

// Writes `bytes` to `path` ("-": standard output), every write checked.
void write_output(const std::string& path, std::string_view bytes) {
  checked_output out = checked_output::file(path);
  out.write(bytes);
  const std::string error = out.finish();
  if (!error.empty())
    throw usage_error{"cannot write " + error};
}

size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1] ? 1 : 0)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

const std::vector<std::string> kCommands = {"check", "report", "diff", "sample", "make"};

// `otptool` and `otptool PATH...` mean `otptool check ...`. A first word
// that names no command, no file and looks like neither a path nor an
// option, but is close to a command, is taken for a mistyped command.
std::vector<std::string> with_default_command(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool named =
      !args.empty() && (std::find(kCommands.begin(), kCommands.end(), args[0]) != kCommands.end() ||
                        args[0] == "-h" || args[0] == "--help");
  if (!named && !args.empty()) {
    const std::string& word = args[0];
    struct stat st;
    const bool path_like = word.find_first_of("/.-") != std::string::npos;
    if (!path_like && lstat(word.c_str(), &st) != 0) {
      for (const std::string& c : kCommands) {
        if (edit_distance(word, c) <= 2) {
          throw usage_error{"'" + quoted_name(word) +
                            "' is not a command or a file; did you mean '" + c + "'?"};
        }
      }
    }
  }
  if (!named)
    args.insert(args.begin(), "check");
  std::reverse(args.begin(), args.end());  // CLI11 takes them last first
  return args;
}

// --version before any "--": the tool's version and the plug-in it loads.
bool wants_version(int argc, char** argv, std::string& plugin) {
  bool version = false;
  plugin = default_plugin_path();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--")
      break;
    if (a == "--version" || a == "-V")
      version = true;
    if (a == "--plugin" && i + 1 < argc)
      plugin = argv[++i];
    else if (a.rfind("--plugin=", 0) == 0)
      plugin = a.substr(9);
  }
  return version;
}

// What `check` and `report` share: the lot, the limits, the workers and the
// plug-in.
void add_lot_options(CLI::App* cmd, check_options& o) {
  cmd->add_option("PATH", o.inputs, "Image files, directories of them, or - for stdin")
      ->type_name("FILE|DIR|-");
  cmd->add_flag("-r,--recursive", o.recursive, "Descend into subdirectories of a DIR");
  cmd->add_option("--limits", o.limits, "Warn of metrics outside the bounds in FILE.json")
      ->type_name("FILE");
  cmd->add_flag("--fail-on-warning", o.fail_on_warning,
                "Count an entry with a warning as a failure (exit status 1)");
  cmd->add_option("-j,--jobs", o.jobs, "Spread a lot over up to N processes")
      ->type_name("N")
      ->check(CLI::Range(1u, 256u));
  cmd->add_option("--plugin", o.plugin, "Plug-in to load instead of the one built here")
      ->type_name("FILE");
}

// The plug-in built beside this program unless --plugin names one.
const check_options& with_plugin(const CLI::App* cmd, check_options& o) {
  if (cmd->count("--plugin") == 0)
    o.plugin = default_plugin_path();
  else if (o.plugin.empty())
    throw usage_error{"--plugin \"\": an empty path names no plug-in"};
  return o;
}

constexpr char kFooter[] = R"(Paths:
  FILE is an image, DIR gives its image files (sorted; -r also those of its
  subdirectories), - is standard input. Entries a directory leaves out are
  noted on stderr. With no path, the built-in sample is checked.

Exit status:
  0  every image is "ok"
  1  an image is "fail" or "rejected" (with --fail-on-warning: or warned),
     and nothing worse; for diff: the images differ
  2  bad input: an entry that cannot be read, a bad option or description,
     a plug-in that does not load, output that cannot be written

-j N spreads a lot over up to N processes, each taking at least 32 images:
a lot of fewer than 64 images is judged in this process.

Examples:
  otptool                            check the built-in sample
  otptool check dump.bin --log       one image in full, with the plug-in's log
  otptool check lot/ -j 8 --jsonl    a lot, one JSON object per line
  otptool check dump.bin --plot -    the calibration as SVG, to stdout
  otptool check lot/ --limits l.json --csv lot.csv
  otptool report lot/ -o lot.html -j 8
  otptool diff good.bin bad.bin
  otptool make desc.json -o - | otptool check -
)";

}  // namespace

int main(int argc, char** argv) {
  std::string version_plugin;
  if (wants_version(argc, argv, version_plugin)) {
    char resolved[PATH_MAX];
    const bool found = realpath(version_plugin.c_str(), resolved) != nullptr;
    std::printf("%s\nplug-in %s%s\n", kVersion,
                quoted_name(found ? resolved : version_plugin).c_str(),
                found ? "" : " (not found)");
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 2;
  }

  CLI::App app{"Checks OTP images of the s5k3m3 module exactly as the camera host would."};
  app.name("otptool");
  app.require_subcommand(1, 1);
  app.footer(kFooter);
  app.set_version_flag("-V,--version", kVersion);

  check_options co;
  co.tool_version = kVersion;
  CLI::App* check_cmd =
      app.add_subcommand("check", "Judge images (or the built-in sample) with the plug-in");
  check_cmd->footer(kFooter);
  add_lot_options(check_cmd, co);
  check_cmd->add_flag("--log", co.log, "Show the plug-in's log lines (in JSON too)");
  CLI::Option* json = check_cmd->add_flag("--json", co.json, "One JSON document for the whole lot");
  CLI::Option* jsonl = check_cmd->add_flag("--jsonl", co.jsonl,
                                           "One JSON object per entry per line, then the total");
  json->excludes(jsonl);
  check_cmd
      ->add_option("--plot", co.plot, "Write an SVG of the lens-shading and PDAF maps (- stdout)")
      ->type_name("FILE");
  check_cmd->add_option("--csv", co.csv, "Also write a CSV row per entry (- stdout)")
      ->type_name("FILE");

  std::string sample_out;
  CLI::App* sample_cmd = app.add_subcommand("sample", "Write the built-in sample image");
  sample_cmd->add_option("-o,--output", sample_out, "Image file to write (- stdout)")
      ->type_name("FILE")
      ->required();

  std::string desc_path, make_out;
  CLI::App* make_cmd = app.add_subcommand("make", "Build an image from a JSON description");
  make_cmd->add_option("DESC", desc_path, "JSON description of the sections (- stdin)")
      ->type_name("FILE")
      ->required();
  make_cmd->add_option("-o,--output", make_out, "Image file to write (- stdout)")
      ->type_name("FILE")
      ->required();

  check_options ro;
  ro.tool_version = kVersion;
  CLI::App* report_cmd = app.add_subcommand(
      "report", "Write one self-contained HTML page of a lot (plots, failures, a table)");
  report_cmd->add_option("-o,--output", ro.report, "The HTML page to write (- stdout)")
      ->type_name("FILE")
      ->required();
  add_lot_options(report_cmd, ro);

  diff_options dopt;
  CLI::App* diff_cmd = app.add_subcommand(
      "diff", "Compare two images section by section (exit 0 identical, 1 differ, 2 bad input)");
  diff_cmd->add_option("A", dopt.a, "First image (- stdin)")->type_name("FILE")->required();
  diff_cmd->add_option("B", dopt.b, "Second image (- stdin)")->type_name("FILE")->required();
  diff_cmd->add_flag("--json", dopt.json, "One JSON document");

  try {
    app.parse(with_default_command(argc, argv));
    if (*diff_cmd)
      return run_diff(dopt);
    if (*report_cmd)
      return run_check(with_plugin(report_cmd, ro));
    if (*sample_cmd) {
      const auto& image = otpimage::sample_image();
      write_output(sample_out, {reinterpret_cast<const char*>(image.data()), image.size()});
      return 0;
    }
    if (*make_cmd) {
      std::vector<uint8_t> text;
      const std::string problem =
          read_input(desc_path, kMaxDescriptionBytes, "a description", text);
      if (!problem.empty())
        throw usage_error{quoted_name(desc_path) + ": " + problem};
      const std::vector<uint8_t> image =
          image_from_description(std::string(text.begin(), text.end()));
      write_output(make_out, {reinterpret_cast<const char*>(image.data()), image.size()});
      return 0;
    }
    return run_check(with_plugin(check_cmd, co));
  } catch (const CLI::CallForHelp&) {
    const std::vector<CLI::App*> named = app.get_subcommands();
    write_output("-", named.empty() ? app.help("", CLI::AppFormatMode::All) : named[0]->help());
    return 0;
  } catch (const CLI::ParseError& e) {
    say(e.what());
    return 2;
  } catch (const usage_error& e) {
    say(e.message);
    return 2;
  } catch (const check_error& e) {
    say(e.message);
    return 2;
  } catch (const description_error& e) {
    say(quoted_name(desc_path == "-" ? kStandardInputName : desc_path) + ": " + e.what());
    return 2;
  }
}
