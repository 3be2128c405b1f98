/*
 * Keeps one lot's run in a database. Opening gathers a header (plug-in and limits digests,
 * options, lot name, host) and begins the run; entries are then added in turn and the run is
 * closed with its exit status. The first failure while adding or flushing is said once and sets
 * lost_, which turns every later add and flush into nothing and the final status into 2. Failures
 * while opening raise instead, before any object exists.
 */
#include "commands/lot_recording.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <nlohmann/json.hpp>

#include "cli/command.h"
#include "commands/lot_command.h"
#include "host/plugin_session.h"
#include "io/names.h"
#include "io/say.h"
#include "io/utc_now.h"
#include "model/sha256.h"
#include "store/schema.h"

namespace otptool {

namespace {

std::string host_name() {
  // The buffer starts zeroed and its last byte is withheld from gethostname, so a name cut short
  // still ends in a zero.
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0)
    return "";
  return buf;
}

// The lot a run is of, unless --lot names it: the directory given, or the
// one the first file given is in.
std::optional<std::string> lot_name(const lot_options& o) {
  if (!o.lot.empty())
    return o.lot;
  if (o.inputs.empty() || o.inputs.front() == "-")
    return std::nullopt;
  const std::string& first = o.inputs.front();
  std::string dir = first;
  struct stat st;
  // A path that stat cannot reach is taken as a file. The slash is kept so that "/x.bin" gives "/"
  // and not an empty path: "lots/A12/x.bin" gives "lots/A12/", and "x.bin" gives ".".
  if (stat(first.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    const size_t slash = first.rfind('/');
    dir = slash == std::string::npos ? "." : first.substr(0, slash + 1);
  }
  // "." carries no name of its own, so the working directory's full path stands in for it.
  if (dir == "." || dir == "./") {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr)
      return std::nullopt;
    dir = cwd;
  }
  const std::string name = last_part(dir);
  if (name.empty() || name == "/")
    return std::nullopt;
  return utf8_text(name);
}

// What the run was asked, as the command line gave it.
std::string options_json(const lot_options& o) {
  nlohmann::ordered_json j;
  std::vector<std::string> inputs;
  for (const std::string& i : o.inputs)
    inputs.push_back(utf8_text(i));
  j["inputs"] = inputs;
  j["recursive"] = o.recursive;
  j["globs"] = o.globs;
  // An option not given is recorded as JSON null, distinct from any text.
  j["limits"] = o.limits.empty() ? nullptr : nlohmann::ordered_json(utf8_text(o.limits));
  j["fail_on_warning"] = o.fail_on_warning;
  j["jobs"] = o.jobs;
  j["fresh_load"] = o.fresh_load;
  j["log"] = o.log;
  j["json"] = o.json;
  j["jsonl"] = o.jsonl;
  j["csv"] = o.csv.empty() ? nullptr : nlohmann::ordered_json(utf8_text(o.csv));
  j["report"] = o.report.empty() ? nullptr : nlohmann::ordered_json(utf8_text(o.report));
  j["station"] = o.station.empty() ? nullptr : nlohmann::ordered_json(o.station);
  j["lot"] = o.lot.empty() ? nullptr : nlohmann::ordered_json(o.lot);
  // The globs, station and lot go in without utf8_text, and dump's default handler throws on bytes
  // that are not UTF-8; replace writes U+FFFD for them instead.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::vector<output_file> database_outputs(const db_url& url) {
  if (url.kind != db_kind::sqlite)
    return {};
  // SQLite in WAL mode keeps these two companions beside the database file, so an output onto
  // either must be refused as well.
  return {{"--db", url.target}, {"--db", url.target + "-wal"}, {"--db", url.target + "-shm"}};
}

std::unique_ptr<lot_recording> lot_recording::open(const lot_options& o, const db_url& url,
                                                   const plugin_session& session,
                                                   const std::optional<std::string>& limits_text,
                                                   const std::string& command) {
  std::unique_ptr<database> db = value_or_raise(open_database(url, true));
  say(value_or_raise(open_schema(*db, true, kToolVersion, utc_now())));
  run_header h;
  h.started_at = utc_now();
  h.command = command;
  h.tool_version = kToolVersion;
  h.plugin_path = utf8_text(session.path());
  h.plugin_sha256 = value_or_raise(file_sha256(session.path()), quoted_name(session.path()) + ": ");
  h.plugin_machine = session.machine();
  if (limits_text) {
    h.limits = utf8_text(*limits_text);
    // The digest is of the bytes as read, not of the text utf8_text returned for h.limits, so it
    // can be compared with the file itself.
    h.limits_sha256 = sha256_hex(
        std::span(reinterpret_cast<const uint8_t*>(limits_text->data()), limits_text->size()));
  }
  h.options = options_json(o);
  if (!o.station.empty())
    h.station = o.station;
  h.lot = lot_name(o);
  h.host = host_name();
  run_recorder recorder = value_or_raise(run_recorder::begin(*db, h));
  // Moving the unique_ptr leaves the database object at its address, where the recorder was begun
  // on it. Plain new is used because make_unique cannot reach the private constructor.
  std::unique_ptr<lot_recording> r(new lot_recording(std::move(db), std::move(recorder)));
  r->station_ = h.station;
  return r;
}

void lot_recording::add(size_t index, const entry_record& r) {
  if (lost_)
    return;
  if (const result<void> added = recorder_.add(index, r); !added) {
    say(added.error() + "; run " + std::to_string(recorder_.id()) + " stays unfinished");
    lost_ = true;
  }
}

void lot_recording::flush() {
  if (lost_)
    return;
  if (const result<void> done = recorder_.flush(); !done) {
    say(done.error() + "; run " + std::to_string(recorder_.id()) + " stays unfinished");
    lost_ = true;
  }
}

// The file is hashed as it is now, so a changed image under an old path does not match. A file
// that cannot be read, or a query that fails, answers false, the same as never recorded.
bool lot_recording::recorded(const std::string& path) {
  const result<std::string> digest = file_sha256(path);
  if (!digest)
    return false;
  const db_value params[] = {db_value::of(utf8_text(path)), db_value::of(*digest),
                             station_ ? db_value::of(*station_) : db_value{}};
  bool found = false;
  // In SQL, NULL = NULL is not true, so a run without a station needs the IS NULL branch and
  // matches only runs that have none. The casts give $3 a type, which PostgreSQL cannot infer from
  // IS NULL alone.
  const result<void> asked = db_->run(
      "SELECT 1 FROM entries e JOIN runs r ON r.id = e.run_id WHERE e.file = $1 AND "
      "e.image_sha256 = $2 AND (r.station = CAST($3 AS TEXT) OR (CAST($3 AS TEXT) IS NULL AND "
      "r.station IS NULL)) LIMIT 1",
      params, [&](const db_row&) {
        found = true;
        return false;
      });
  return asked && found;
}

// The caller's status passes through unchanged only when the whole recording succeeded; otherwise
// 2 replaces it, even where the lot itself earned 0 or 1.
int lot_recording::finish(int status) {
  if (lost_)
    return 2;
  if (const result<void> done = recorder_.finish(utc_now(), status); !done) {
    say(done.error() + "; run " + std::to_string(recorder_.id()) + " stays unfinished");
    return 2;
  }
  return status;
}

}  // namespace otptool
