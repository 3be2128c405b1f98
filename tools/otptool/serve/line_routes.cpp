/*
 * Answers the paths of the line's web service from a database opened for reading, as HTML pages
 * or, under /api, as JSON. A request's path picks the route, its parameters are checked before the
 * database is touched, and the rows read are shaped into a page or a JSON body. Each serving
 * thread keeps its own connection, while the alarms of the front page are shared between threads
 * under a lock. Refused parameters are thrown and become a 400; a tool_error becomes a 503 and
 * drops the thread's connection.
 */
#include "serve/line_routes.h"

#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>

#include "io/calendar_day.h"
#include "io/names.h"
#include "io/printf_string.h"
#include "io/utc_now.h"
#include "line/history_rows.h"
#include "line/trend_view.h"
#include "output/json_writer.h"
#include "report/line_page.h"
#include "run/recorded_lot.h"
#include "run/tool_error.h"
#include "store/history.h"
#include "store/line_state.h"
#include "store/schema.h"

namespace otptool {

namespace {

constexpr size_t kMaxParameter = 256;  // bytes of a parameter's value
constexpr int64_t kPageRows = 200;     // rows of a page of runs or judgements
// Rows before the offset are read and thrown away, so this bounds the work one request can ask
// for.
constexpr int64_t kMaxOffset = 1'000'000;

// A request's parameter refused: the 400's line.
struct bad_request {
  std::string line;
};

// The request's parameters, each checked: none it does not know, none
// empty or too long.
struct parameters {
  // A reference, not a copy: the request must outlive this object.
  const http_request& r;
  std::set<std::string> known;
  // All checks run here, so merely constructing the object refuses a bad query, even on routes
  // that read no parameter afterwards. The unknown key is cut to 64 bytes before it is quoted
  // back.
  parameters(const http_request& request, std::set<std::string> k)
      : r(request), known(std::move(k)) {
    for (const auto& [key, value] : r.query) {
      if (known.count(key) == 0)
        throw bad_request{"unknown parameter " + quoted_name(key.substr(0, 64))};
      if (value.empty())
        throw bad_request{"the parameter " + key + " is empty"};
      if (value.size() > kMaxParameter)
        throw bad_request{"the parameter " + key + " is longer than " +
                          std::to_string(kMaxParameter) + " bytes"};
    }
  }
  std::optional<std::string> text(const std::string& key) const {
    const auto v = r.query.find(key);
    return v == r.query.end() ? std::nullopt : std::optional(v->second);
  }
  std::optional<std::string> day(const std::string& key) const {
    std::optional<std::string> v = text(key);
    if (v && !is_day(*v))
      throw bad_request{"the parameter " + key + " is not a day (YYYY-MM-DD): " + quoted_name(*v)};
    return v;
  }
  // Gives the fallback when the parameter is absent. The tests run in order: at most 9 characters,
  // then digits alone, then the value, so std::stoll meets neither text it would throw on nor a
  // number too large. With a limit of 1000000, "200" gives 200, while "-1", "1000001" and any
  // ten-digit text are refused.
  int64_t whole(const std::string& key, int64_t fallback, int64_t most) const {
    const std::optional<std::string> v = text(key);
    if (!v)
      return fallback;
    if (v->size() > 9 || v->find_first_not_of("0123456789") != std::string::npos ||
        std::stoll(*v) > most)
      throw bad_request{"the parameter " + key + " is not a number from 0 to " +
                        std::to_string(most) + ": " + quoted_name(*v)};
    return std::stoll(*v);
  }
  // Leaves a field unset when its parameter is absent.
  run_filter filter() const {
    run_filter f;
    f.since = day("since");
    f.until = day("until");
    f.station = text("station");
    f.lot = text("lot");
    return f;
  }
};

http_response json_response(std::string body) {
  return {200, "application/json", std::move(body)};
}

// The day in UTC, matching time_of, which also reads times as UTC.
std::string day_of(std::time_t t) {
  char buf[16];
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// Reads the first 19 characters as UTC and ignores what follows, such as a fraction or a zone.
// Text that is too short or does not parse gives 0, the epoch, which makes a station look last
// seen decades ago and so never live.
std::time_t time_of(const std::string& iso) {
  std::tm tm{};
  if (iso.size() < 19 || !strptime(iso.substr(0, 19).c_str(), "%Y-%m-%dT%H:%M:%S", &tm))
    return 0;
  return timegm(&tm);
}

}  // namespace

// The fields after the lock are shared by the serving threads and are read and written only while
// it is held; the options are set once, in the constructor.
struct line_service::state {
  line_service_options o;
  // The alarms `/` lists, from the trend of the last days, made at most once
  // a minute (a trend reads every entry of its days).
  std::mutex alarms_lock;
  std::string alarms_of;
  std::vector<line_alarm_row> alarms;
  std::chrono::steady_clock::time_point alarms_made{};
  // Needed beside alarms_made because the steady clock may count from boot: its zero could be less
  // than 60 seconds ago, which would pass for a fresh trend.
  bool alarms_ever = false;
  bool making = false;  // a request is making the trend
};

line_service::line_service(line_service_options o) : s_(std::make_unique<state>()) {
  s_->o = std::move(o);
}

// Defined here, where state is a complete type, as its unique_ptr needs in order to delete it.
line_service::~line_service() = default;

namespace {

// Each serving thread's own connection, opened read-only at its first
// request and opened again after a failure.
thread_local std::unique_ptr<database> t_db;
// The target t_db was opened for; a service with another target on the same thread gets a new
// connection.
thread_local std::string t_db_for;

// The reference stays good until this thread's connection is reset or replaced, so it must not be
// kept beyond the request or handed to another thread.
database& connection(const line_service_options& o) {
  if (!t_db || t_db_for != o.url.target) {
    // The old connection goes first and the new one is stored only after every step has succeeded.
    // If a step throws, t_db stays null and the next request on this thread starts over.
    t_db.reset();
    std::unique_ptr<database> db = value_or_raise(open_database(o.url, db_access::read));
    value_or_raise(open_schema(*db, false, kToolVersion, ""));
    raise_if_failed(db->limit_statements(o.statement_milliseconds));
    t_db = std::move(db);
    t_db_for = o.url.target;
  }
  return *t_db;
}

struct station_view {
  std::vector<station_row> rows;
  std::string read_at;
};

// Works out each station's state by comparing when it was last seen with one reading of the clock,
// taken before the query and also shown as read_at, so that all rows are judged against the same
// moment.
station_view stations_now(database& db, const line_service_options& o) {
  station_view v;
  v.read_at = utc_now();
  const std::time_t now = time_of(v.read_at);
  for (const station_state& s : value_or_raise(station_states(db))) {
    station_row r;
    r.station = s.station ? *s.station : "(none)";
    r.run_id = s.run_id;
    r.lot = s.lot ? *s.lot : "";
    r.started_at = s.started_at;
    r.last_file = s.last_file ? *s.last_file : "";
    r.entries = s.entries;
    r.ok = s.ok;
    r.fail = s.fail;
    r.rejected = s.rejected;
    r.unreadable = s.unreadable;
    // Without entries there is no yield to give, and it stays unset instead of dividing by zero;
    // 95 ok of 100 entries give 0.95.
    if (s.entries > 0)
      r.yield = static_cast<double>(s.ok) / static_cast<double>(s.entries);
    // A run with no recorded sighting counts as last seen when it started.
    const std::string seen = s.seen_at ? *s.seen_at : s.started_at;
    const long long ago = static_cast<long long>(now - time_of(seen));
    // The order of the cases matters: a finished run is ended however recently it was seen, and a
    // quiet one is judged by its command only after it has failed the age test. With a limit of 60
    // seconds, an unfinished run seen 60 seconds ago is live; at 61 it is stale if its command is
    // watch, otherwise interrupted.
    if (s.finished) {
      r.state = "ended";
      r.state_words = "ended at " + (s.ended_at ? *s.ended_at : seen);
    } else if (ago <= o.stale_after_seconds) {
      r.state = "live";
      // The last sighting can lie after read_at, as when clocks differ or a write lands between
      // the clock reading and the query; a negative age is shown as 0.
      r.state_words = printf_string("live, seen %lld s ago", std::max(0LL, ago));
    } else if (s.command == "watch") {
      r.state = "stale";
      r.state_words = printf_string(
          "stale: not seen for %lld s (killed, cut off or hung); last seen %s", ago, seen.c_str());
    } else {
      r.state = "interrupted";
      r.state_words = "interrupted: unfinished, last seen " + seen;
    }
    v.rows.push_back(std::move(r));
  }
  return v;
}

void write_station(json_writer& w, const station_row& r) {
  w.begin_object().key("station");
  if (r.station == "(none)")
    w.null();
  else
    w.value(utf8_text(r.station));
  w.key("state").value(r.state).key("state_words").value(utf8_text(r.state_words));
  w.key("run_id").value(r.run_id).key("lot");
  if (r.lot.empty())
    w.null();
  else
    w.value(utf8_text(r.lot));
  w.key("started_at").value(r.started_at).key("last_file");
  if (r.last_file.empty())
    w.null();
  else
    w.value(utf8_text(r.last_file));
  w.key("entries").value(r.entries).key("ok").value(r.ok).key("fail").value(r.fail);
  w.key("rejected").value(r.rejected).key("unreadable").value(r.unreadable).key("yield");
  if (r.yield)
    w.number(*r.yield);
  else
    w.null();
  w.end_object();
}

}  // namespace

// Each body is built whole in memory before it is returned, so a failure halfway still yields a
// plain error status and not a cut-off page. Exceptions other than the two caught below pass to
// the caller.
http_response line_service::answer(const http_request& r) {
  const line_service_options& o = s_->o;
  try {
    const std::string& p = r.path;
    const bool api = p.rfind("/api/", 0) == 0;
    // Dropping four characters keeps the slash: "/api/runs" becomes "/runs", so both forms share
    // the branches below. "/api/" becomes "/", which the front page's test excludes, and it ends
    // as a 404.
    const std::string route = api ? p.substr(4) : p;
    if (route == "/" && !api) {
      // The empty set means that this route takes no parameters; any given is refused here.
      parameters q(r, {});
      database& db = connection(o);
      station_view v = stations_now(db, o);
      line_page_context c{kToolVersion, o.db_shown, v.read_at, std::move(v.rows), "", {}};
      // The trend is made again at most once a minute, by one request at
      // a time; the others meanwhile show the one made before.
      bool make = false;
      {
        // The lock is held only to decide who makes the trend, not while it is read, so other
        // requests for the page are not held up by a slow trend.
        std::lock_guard<std::mutex> hold(s_->alarms_lock);
        const auto now = std::chrono::steady_clock::now();
        // A trend made 60 seconds ago is still used; past that, the first request to arrive makes
        // a new one. The steady clock keeps this right when the system time is changed.
        if (!s_->making && (!s_->alarms_ever || now - s_->alarms_made > std::chrono::seconds(60))) {
          s_->making = true;
          make = true;
        }
      }
      if (make) {
        std::vector<line_alarm_row> made;
        trend_request t;
        t.db_shown = o.db_shown;
        // Counts back in whole days of 86400 seconds: with trend_days at 7, a request on
        // 2024-05-10 reads from 2024-05-03.
        t.filter.since = day_of(std::time(nullptr) - 86400 * o.trend_days);
        try {
          const std::unique_ptr<trend_view> tv = read_trend(db, t);
          for (const trend_alarm& a : alarms_in_order(tv->analysis)) {
            // Alarms marked as by chance are left off the front page.
            if (a.alarm->by_chance)
              continue;
            const trend_series& s = tv->analysis.series[a.series];
            made.push_back({s.station ? *s.station : "", s.charts[a.chart].name,
                            alarm_line(s.charts[a.chart], *a.alarm, s, trend_by::day),
                            group_name(*s.groups[a.alarm->first]), a.cause != nullptr});
          }
        } catch (...) {
          // Without clearing the flag no later request would ever make the trend again.
          // alarms_made is left as it was, so the next request may try at once, and the error goes
          // on to the handlers below.
          std::lock_guard<std::mutex> hold(s_->alarms_lock);
          s_->making = false;
          throw;
        }
        std::lock_guard<std::mutex> hold(s_->alarms_lock);
        // The list, its description and its time change under one hold of the lock, so a reader
        // never sees new alarms with an old description.
        s_->alarms = std::move(made);
        s_->alarms_of = "the trend of the days since " + *t.filter.since + ", made " + utc_now();
        s_->alarms_made = std::chrono::steady_clock::now();
        s_->alarms_ever = true;
        s_->making = false;
      }
      {
        // Copied out, so that the page is rendered without the lock. Requests that arrive while
        // the very first trend is being made find both fields empty.
        std::lock_guard<std::mutex> hold(s_->alarms_lock);
        c.alarms_of = s_->alarms_of;
        c.alarms = s_->alarms;
      }
      return {200, "text/html; charset=utf-8", line_page(c)};
    }
    if (route == "/line" && api) {
      parameters q(r, {});
      const station_view v = stations_now(connection(o), o);
      std::string body;
      json_writer w(body);
      w.begin_object().key("database").value(utf8_text(o.db_shown));
      w.key("read_at")
          .value(v.read_at)
          .key("stale_after_seconds")
          .value(static_cast<int64_t>(o.stale_after_seconds));
      w.key("stations").begin_array();
      for (const station_row& s : v.rows)
        write_station(w, s);
      w.end_array().end_object();
      return json_response(body + "\n");
    }
    if (route == "/trend") {
      parameters q(r, {"since", "until", "station", "lot", "by", "baseline_until"});
      trend_request t;
      t.db_shown = o.db_shown;
      t.filter = q.filter();
      const std::optional<std::string> by = q.text("by");
      if (by && *by != "day" && *by != "lot" && *by != "station")
        throw bad_request{"the parameter by is day, lot or station, not " + quoted_name(*by)};
      // Without the parameter the trend is grouped by day. The test above has already refused
      // other words, so the last case can only be station.
      t.by = !by || *by == "day" ? trend_by::day : *by == "lot" ? trend_by::lot : trend_by::station;
      t.baseline_until = q.day("baseline_until");
      const std::unique_ptr<trend_view> v = read_trend(connection(o), t);
      if (api) {
        std::string body;
        write_trend_json(*v, [&](std::string_view text) { body.append(text); });
        return json_response(body);
      }
      return {200, "text/html; charset=utf-8",
              trend_page_of(*v, kToolVersion, utc_now(), "/runs/{id}")};
    }
    if (route == "/runs" || route == "/modules") {
      // Runs and judgements share this branch: they differ in the parameters known, the query and
      // the columns, but page and print alike.
      const bool module = route == "/modules";
      parameters q(r, module ? std::set<std::string>{"file", "digest", "station", "since", "until",
                                                     "lot", "offset"}
                             : std::set<std::string>{"station", "since", "until", "lot", "offset"});
      history_filter f;
      // Assigns just the run_filter part of f; file and digest stay unset until read below.
      static_cast<run_filter&>(f) = q.filter();
      if (module) {
        f.file = q.text("file");
        f.digest = q.text("digest");
        if (!f.file && !f.digest)
          throw bad_request{"/modules takes file=NAME or digest=SHA256"};
        if (f.digest) {
          // Digests are compared in lower case, so capitals are accepted and folded first. The
          // cast to unsigned char is needed because std::tolower is undefined for negative values.
          for (char& ch : *f.digest)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          if (f.digest->size() != 64 ||
              f.digest->find_first_not_of("0123456789abcdef") != std::string::npos)
            throw bad_request{"the parameter digest is not a SHA-256 (64 hex digits)"};
        }
      }
      const int64_t offset = q.whole("offset", 0, kMaxOffset);
      const std::vector<std::string>& columns = module ? judgement_columns() : run_columns();
      std::vector<db_row> rows;
      bool more = false;
      int64_t seen = 0;
      // Called for each row in turn; returning false asks for no more. With offset 200, rows 1 to
      // 200 are skipped and 201 to 400 are kept. Row 401, if there is one, is not kept but sets
      // more, which tells a full last page from one with a successor without counting the rows.
      const history_row take = [&](const db_row& row) {
        if (seen++ < offset)
          return true;
        if (static_cast<int64_t>(rows.size()) == kPageRows) {
          more = true;
          return false;
        }
        rows.push_back(row);
        return true;
      };
      database& db = connection(o);
      raise_if_failed(module ? list_judgements(db, f, take) : list_runs(db, f, take));
      if (api) {
        std::string body;
        json_writer w(body);
        w.begin_object().key("database").value(utf8_text(o.db_shown));
        w.key("offset").value(offset).key(module ? "judgements" : "runs").begin_array();
        for (const db_row& row : rows)
          write_row_object(w, columns, row);
        w.end_array().key("more").value(more).end_object();
        return json_response(body + "\n");
      }
      rows_page_context c;
      c.tool_version = kToolVersion;
      c.database = o.db_shown;
      c.columns = columns;
      for (const db_row& row : rows) {
        std::vector<std::string> cells;
        for (const db_value& v : row)
          cells.push_back(cell_text(v));
        // The link is built from the first cell, so the first column of both listings must be the
        // run's number.
        c.links.push_back("/runs/" + cell_text(row[0]));
        c.rows.push_back(std::move(cells));
      }
      c.heading = module ? "Judgements of " + (f.file ? "file " + *f.file : "digest " + *f.digest)
                         : std::string("Runs, newest first");
      c.title = c.heading + ": " + last_part(o.db_shown);
      c.note = printf_string("Rows %lld to %lld.", static_cast<long long>(offset + 1),
                             static_cast<long long>(offset + static_cast<int64_t>(rows.size())));
      if (more) {
        std::string next = route + "?";
        for (const auto& [k, v] : r.query) {
          if (k != "offset")
            next += k + "=" + v + "&";
        }
        c.next = next + "offset=" + std::to_string(offset + kPageRows);
      }
      return {200, "text/html; charset=utf-8", rows_page(c)};
    }
    if (route.rfind("/runs/", 0) == 0) {
      const std::string id = route.substr(6);
      parameters q(r, {});
      // At most 18 digits always fit in 64 bits, so the std::stoll below cannot overflow or meet
      // text it would throw on.
      if (id.empty() || id.size() > 18 || id.find_first_not_of("0123456789") != std::string::npos)
        throw bad_request{"a run's address is /runs/ID, ID its number"};
      recorded_selection s;
      s.run = std::stoll(id);
      database& db = connection(o);
      if (api) {
        history_filter f;
        f.run = s.run;
        std::optional<db_row> found;
        // The filter names a single run, so the first row is kept and the listing stopped; no row
        // at all leaves found unset and gives the 404.
        raise_if_failed(list_runs(db, f, [&](const db_row& row) {
          found = row;
          return false;
        }));
        if (!found)
          return http_error(404, "no run " + id);
        std::string body;
        json_writer w(body);
        write_row_object(w, run_columns(), *found);
        return json_response(body + "\n");
      }
      // Settles whether the run exists before the page is written, so that an unknown number gets
      // a 404.
      if (!value_or_raise(newest_recorded_run(db, s)))
        return http_error(404, "no run " + id);
      std::string body, runs;
      write_recorded_page(
          db, s, {o.db_shown, false, std::nullopt, ""},
          [&](std::string_view text) { body.append(text); }, runs);
      return {200, "text/html; charset=utf-8", std::move(body)};
    }
    // Reached by any path no branch took, including "/line" without its /api prefix. The path is
    // cut to 200 bytes before it is quoted back.
    return http_error(404, "no such page: " + quoted_name(p.substr(0, 200)));
  } catch (const bad_request& b) {
    return http_error(400, b.line);
  } catch (const tool_error& e) {
    // The database failed (gone, a statement stopped at its limit): the
    // connection is made again at the next request.
    t_db.reset();
    return http_error(503, one_line(e.message));
  }
}

}  // namespace otptool
