// `otptool history DB`: the runs a database keeps, newest first, with their
// counts and yield; with --file or --digest, one module's judgements across
// runs. Text, --json, --jsonl or --csv, one row at a time as the database
// gives them, each column under its name in docs/database.md.
#include "store/history.h"

#include "cli/shared_options.h"
#include "commands/commands.h"
#include "io/checked_output.h"
#include "io/names.h"
#include "io/number_text.h"
#include "line/history_rows.h"
#include "output/csv_field.h"
#include "output/json_writer.h"
#include "store/schema.h"

namespace otptool {

namespace {

struct history_options {
  std::string db;
  // A file or a digest set here switches the whole command from listing runs to listing one
  // module's judgements.
  history_filter filter;
  bool json = false, jsonl = false, csv = false;
};

// The row as the text output tells it. Columns as run_columns() and
// judgement_columns() order them.
// A text the database holds, printed raw unless it holds a control byte,
// which would break or forge a line: then quoted as a name is.
std::string unforged(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f)
      return quoted_name(text);
  }
  return text;
}

// Names the database holds (a station's, a lot's) are printed as file
// names are: one line, control bytes escaped.
std::string run_line(const db_row& r) {
  std::string line =
      "run " + cell_text(r[0]) + ", " + quoted_name(r[1].text) + ", " + quoted_name(r[5].text);
  if (!r[6].null())
    line += ", station " + quoted_name(r[6].text);
  if (!r[7].null())
    line += ", lot " + quoted_name(r[7].text);
  if (!r[17].null())
    line += ", resumes run " + cell_text(r[17]);
  const std::string counts = cell_text(r[10]) + " entries, " + cell_text(r[11]) + " ok, " +
                             cell_text(r[12]) + " fail, " + cell_text(r[13]) + " rejected, " +
                             cell_text(r[14]) + " unreadable, " + cell_text(r[15]) + " warned";
  char yield[32] = "none";
  if (!r[16].null())
    std::snprintf(yield, sizeof yield, "%.1f %%", 100 * r[16].real);
  if (r[3].integer != 1) {
    const std::string state = !r[18].null()
                                  ? "interrupted (resumed by run " + cell_text(r[18]) + ")"
                                  : std::string("unfinished (interrupted, or still running)");
    return line + ": " + state + ", " + counts + " recorded; yield " + yield +
           (r[16].null() ? "" : " (partial)") + "\n";
  }
  return line + ": " + counts + "; yield " + yield + "\n";
}

std::string judgement_line(const db_row& r) {
  std::string line = "run " + cell_text(r[0]) + ", " + quoted_name(r[1].text);
  if (!r[3].null())
    line += ", station " + quoted_name(r[3].text);
  if (!r[4].null())
    line += ", lot " + quoted_name(r[4].text);
  if (r[2].integer != 1)
    line += " (unfinished)";
  line += ": " + quoted_name(r[12].null() ? r[6].text : r[12].text) + ": " + r[8].text;
  if (!r[9].null() && r[9].integer != 0) {
    char mask[24];
    std::snprintf(mask, sizeof mask, " 0x%llx", static_cast<unsigned long long>(r[9].integer));
    line += mask + (" (" + r[10].text + ")");
  }
  if (!r[11].null())
    line += "; warning: " + unforged(r[11].text);
  return line + "\n";
}

int run_history(history_options& o) {
  const db_url url = value_or_raise(parse_db_url(o.db));
  std::unique_ptr<database> db = value_or_raise(open_database(url, db_access::read));
  value_or_raise(open_schema(*db, false, kToolVersion, ""));
  if (o.filter.digest) {
    std::string& d = *o.filter.digest;
    for (char& c : d)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (d.size() != 64 || d.find_first_not_of("0123456789abcdef") != std::string::npos)
      throw tool_error{"--digest " + quoted_name(d) + ": not a SHA-256 (64 hex digits)"};
  }
  const bool module = o.filter.file || o.filter.digest;
  const std::vector<std::string>& columns = module ? judgement_columns() : run_columns();
  checked_output out = checked_output::standard_output();
  std::string text;
  if (o.json) {
    json_writer w(text);
    w.begin_object().key("database").value(utf8_text(db->name()));
    w.key(module ? "judgements" : "runs").begin_array();
  } else if (o.csv) {
    for (size_t c = 0; c < columns.size(); ++c)
      text += (c ? "," : "") + columns[c];
    text += "\r\n";
  }
  out.write(text);
  size_t rows = 0;
  const history_row row = [&](const db_row& r) {
    text.clear();
    if (o.json || o.jsonl) {
      json_writer w(text);
      if (o.json && rows > 0)
        text += ',';
      write_row_object(w, columns, r);
      if (o.jsonl)
        text += '\n';
    } else if (o.csv) {
      for (size_t c = 0; c < columns.size(); ++c)
        text += (c ? "," : "") + csv_field(csv_text_cell(cell_text(r[c])));
      text += "\r\n";
    } else {
      text = module ? judgement_line(r) : run_line(r);
    }
    ++rows;
    out.write(text);
    return !out.failed();
  };
  const result<void> listed =
      module ? list_judgements(*db, o.filter, row) : list_runs(*db, o.filter, row);
  if (o.json)
    out.write("]}\n");
  raise_if_failed(listed);
  raise_if_failed(out.finish());
  return module && rows == 0 ? 1 : 0;
}

}  // namespace

command_run attach_history(CLI::App& cmd) {
  auto o = std::make_shared<history_options>();
  cmd.add_option("DB", o->db, "The database: an SQLite FILE (sqlite:FILE) or postgresql://...")
      ->type_name("URL")
      ->required()
      ->check(non_empty_path());
  add_optional(cmd, "--file", o->filter.file,
               "One module's judgements: its file's NAME as given, or its last part", "NAME");
  add_optional(cmd, "--digest", o->filter.digest, "One module's judgements: its image's SHA-256",
               "SHA");
  add_run_filter(cmd, o->filter);
  add_json_formats(cmd, o->json, "One JSON document", o->jsonl, "One JSON object per row per line");
  cmd.add_flag("--csv", o->csv, "CSV: a header row, then a row per run or judgement");
  // The clash of formats is checked when the command runs, since only then are all the flags
  // known, and before the database is opened.
  return [o] {
    if (o->csv && (o->json || o->jsonl))
      throw tool_error{"--csv and --json/--jsonl are two formats; give one"};
    return run_history(*o);
  };
}

}  // namespace otptool
