/*
 * Works on the raw arguments ahead of the parser. One function settles which command is meant and
 * hands back the reversed list; the other scans separately for a version request and the plug-in
 * path. Neither changes argv.
 */
#include "cli/arguments.h"

#include <sys/stat.h>

#include <algorithm>

#include "host/plugin_session.h"
#include "io/names.h"

namespace otptool {

namespace {

// Levenshtein distance kept in one row: "chekc" to "check" takes two substitutions, so 2.
size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // The old value is saved before it is overwritten, as the next column needs it as its
      // diagonal.
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1] ? 1 : 0)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

}  // namespace

std::vector<std::string> with_default_command(int argc, char** argv,
                                              std::span<const command> commands) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto is_command = [&](const std::string& word) {
    return std::any_of(commands.begin(), commands.end(),
                       [&](const command& c) { return word == c.name; });
  };
  const bool named =
      !args.empty() && (is_command(args[0]) || args[0] == "-h" || args[0] == "--help");
  if (!named && !args.empty()) {
    const std::string& word = args[0];
    struct stat st;
    const bool path_like = word.find_first_of("/.-") != std::string::npos;
    // lstat does not follow links, so a dangling symlink still counts as a file.
    if (!path_like && lstat(word.c_str(), &st) != 0) {
      for (const command& c : commands) {
        // Takes the first command in table order within distance 2, not the nearest.
        if (edit_distance(word, c.name) <= 2) {
          throw tool_error{"'" + quoted_name(word) +
                           "' is not a command or a file; did you mean '" + c.name + "'?"};
        }
      }
    }
  }
  if (!named)
    args.insert(args.begin(), "check");
  std::reverse(args.begin(), args.end());
  return args;
}

bool wants_version(int argc, char** argv, std::string& plugin) {
  bool version = false;
  plugin = default_plugin_path();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--")
      break;
    if (a == "--version" || a == "-V")
      version = true;
    // Skipping the value keeps it from being read as an option; a later --plugin replaces an
    // earlier one.
    if (a == "--plugin" && i + 1 < argc)
      plugin = argv[++i];
    else if (a.rfind("--plugin=", 0) == 0)
      plugin = a.substr(9);
  }
  return version;
}

}  // namespace otptool
