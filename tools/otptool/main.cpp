// otptool: checks OTP images on a computer exactly as the camera host would.
// This file holds the table of commands, each in its own file under
// commands/, and the one place where a command's error becomes a line on
// stderr and exit status 2. The layers below are described in the README.
#include <limits.h>
#include <stdlib.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/command.h"
#include "commands/commands.h"
#include "host/elf_file.h"
#include "host/plugin_session.h"
#include "host/sandbox.h"
#include "io/checked_output.h"
#include "io/names.h"
#include "io/say.h"
#include "lot/lot_run.h"

namespace otptool {

// The 32 and 64 are written out by hand: they restate kImagesPerWorker in lot/workers.h and twice
// that, the fewest images that give two workers a full share. A change of the constant needs one
// here too.
const char* const kUsageFooter = R"(Paths:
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

}  // namespace otptool

namespace {

using namespace otptool;

// In the order `otptool --help` lists them.
const command kCommands[] = {
    {"check", "Judge images (or the built-in sample) with the plug-in", attach_check},
    {"sample", "Write the built-in sample image", attach_sample},
    {"make", "Build an image from a JSON description", attach_make},
    {"report", "Write one self-contained HTML page of a lot (plots, failures, a table)",
     attach_report},
    {"diff", "Compare two images section by section (exit 0 identical, 1 differ, 2 bad input)",
     attach_diff},
    {"compare",
     "Judge images with two plug-in builds and name each difference (exit 0 same, 1 differ, 2 "
     "bad input)",
     attach_compare},
    {"history", "List the runs a database keeps, or one module's judgements across them",
     attach_history},
    {"watch", "Judge each dump as it lands in a folder, keep the history and the shift's page",
     attach_watch},
    {"trend", "Chart a line's drift across recorded runs: control charts and run rules",
     attach_trend},
    {"serve", "Serve the line from its database over HTTP, read only: stations, alarms, runs",
     attach_serve},
};

// The tool's version, the plug-in it would load and how it would judge.
int print_version(const std::string& plugin) {
  // Filled only when realpath succeeds, so it is read only where `found` is true; otherwise the
  // path is shown as it was given.
  char resolved[PATH_MAX];
  const bool found = realpath(plugin.c_str(), resolved) != nullptr;
  std::printf("%s\nplug-in %s%s\n", kToolVersion, quoted_name(found ? resolved : plugin).c_str(),
              found ? "" : " (not found)");
  if (found) {
    // A file that does not read as ELF just leaves this line out; the loading line below still
    // tells what opening it gives.
    if (const result<elf_file> elf = read_elf(resolved); elf) {
      std::printf("machine: %s, %s-endian\n", machine_name(*elf).c_str(),
                  elf->little_endian ? "little" : "big");
    }
    // The plug-in is really opened here, so the lines below report what this session found on this
    // machine, and a load that fails prints its error instead of them.
    const result<plugin_session> session =
        plugin_session::open(resolved, lot_session_options(true, false, false));
    if (!session) {
      std::printf("loading: %s\n", session.error().c_str());
    } else {
      std::printf(
          "loading: %s (lots of %zu images or more; below, and with --fresh-load, a "
          "fresh load per image)\n",
          session->loading().c_str(), kReuseFrom);
      std::printf("log: %s\n", session->source() == log_source::logger_hook
                                   ? "formatted for --log only; each section's check is read "
                                     "from its line's format and arguments"
                                   : "every line formatted (another liblog, read from stderr)");
      // An empty text means that nothing is missing and the filter applies; any other text is
      // printed as it stands. A session on qemu-arm is asked about first, because its calls are
      // not filtered whatever this says.
      const char* missing = filter_missing();
      std::printf("sandbox: each image judged in a worker of its own descriptors, %s, %s\n",
                  sanitized_build()
                      ? "its standard error kept and no memory limit (a sanitizer build)"
                      : (std::to_string(kJudgeMemoryBytes >> 20) + " MiB of data at most").c_str(),
                  session->on_arm() ? "its system calls not filtered (qemu-arm runs the build)"
                  : *missing == '\0'
                      ? "its system calls filtered (seccomp: no process, program, socket, file "
                        "written, directory, id or limit changed, trace or signal to another)"
                      : missing);
    }
  }
  // printf only fills a buffer, so a full disk or a closed pipe may show no sooner than the flush;
  // ferror also catches a write that failed earlier. Either one gives exit status 2.
  return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe is a write error each output reports (quietly, exit 2),
  // not a signal that ends the tool mid-line.
  std::signal(SIGPIPE, SIG_IGN);
  // Answered before the parser is built, so that print_version can tell about the plug-in as well;
  // the version flag set below knows only kToolVersion.
  if (std::string plugin; wants_version(argc, argv, plugin))
    return print_version(plugin);

  CLI::App app{"Checks OTP images of the s5k3m3 module exactly as the camera host would."};
  app.name("otptool");
  app.require_subcommand(1, 1);
  app.set_version_flag("-V,--version", kToolVersion);
  // Each command's run, kept beside the subcommand it belongs to, so that after parsing the one
  // that was named can be found and called.
  std::vector<std::pair<CLI::App*, command_run>> runs;
  for (const command& c : kCommands) {
    CLI::App* sub = app.add_subcommand(c.name, c.summary);
    // attach() declares the command's options on `sub` and returns what to run. Nothing runs yet:
    // the options have their values only after the parse.
    runs.emplace_back(sub, c.attach(*sub));
  }
  // After the commands, which would take it on otherwise: check and
  // report set it themselves.
  app.footer(kUsageFooter);

  // The commands run inside this try as well, so a tool_error thrown anywhere below run() ends as
  // one line and exit status 2.
  try {
    app.parse(with_default_command(argc, argv, kCommands));
    for (const auto& [sub, run] : runs) {
      // A CLI::App converts to true once it was met on the command line; require_subcommand(1, 1)
      // lets one through at most, so the first match is the only one.
      if (*sub)
        return run();
    }
    // Not expected to be reached, since parse() throws when no subcommand is given.
    return 2;
  } catch (const CLI::CallForHelp&) {
    // The subcommands met before the help flag: `otptool check --help` prints the help of check
    // alone, `otptool --help` finds none here and prints that of every command. CallForHelp is
    // itself a ParseError, so this handler has to stand before the next one.
    const std::vector<CLI::App*> named = app.get_subcommands();
    // Help goes out through the checked writer, so a stdout that cannot be written gives exit
    // status 2 here too.
    const result<void> written =
        write_whole("-", named.empty() ? app.help("", CLI::AppFormatMode::All) : named[0]->help());
    if (!written)
      say(written.error());
    return written ? 0 : 2;
  } catch (const CLI::ParseError& e) {
    // A bad option or a missing argument: the parser's own message, without the usage text.
    say(e.what());
    return 2;
  } catch (const tool_error& e) {
    say(e.message);
    return 2;
  }
}
