/*
 * Builds two kinds of HTML page as strings: the live view of the stations with its alarms, and a
 * plain table of rows with optional links. Both begin with the shared head and close the elements
 * it leaves open. The live view is complete as served; its script then fetches /api/line every 2 s
 * and rewrites the station rows in place. The markup made here and the script therefore depend on
 * the same ids, data-station values and data-k names, and a change to one needs the same change in
 * the other.
 */
#include "report/line_page.h"

#include "io/names.h"
#include "io/printf_string.h"
#include "report/report_assets.h"

namespace otptool {

namespace {

// Leaves main, body and html open, so each page must end by closing them. The title, tool and
// database are escaped here and must come in raw, or they would be escaped twice. The style sheets
// go in as they are, since entities are not decoded inside a style element.
std::string head(const std::string& title, const std::string& tool, const std::string& database) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
         xml_text(title) + "</title><style>" + std::string(asset_text(kReportStyle)) +
         std::string(asset_text(kTrendStyle)) +
         "</style></head><body><main>\n<nav class=\"line-nav\" aria-label=\"The line\"><a "
         "href=\"/\">The line</a> · <a href=\"/trend\">Trend</a> · <a href=\"/runs\">Runs</a> · "
         "<span class=\"meta\">" +
         xml_text(database) + ", by " + xml_text(tool) + "</span></nav>\n";
}

// Gives the cells without their tr, in the order of the table's header. The script finds each cell
// by its data-k and builds the same set for a new station, so a column added here must be added to
// the header, to row() and to show(). The yield is a fraction: 0.987 shows as "98.7 %", and one
// that is unset as "none", just as the script writes them.
std::string station_cells(const station_row& s) {
  return "<th scope=\"row\">" + xml_text(s.station) + "</th><td class=\"state " +
         xml_text(s.state) + "\" data-k=\"state\">" + xml_text(s.state_words) +
         "</td><td data-k=\"run\"><a href=\"/runs/" + std::to_string(s.run_id) + "\">run " +
         std::to_string(s.run_id) + "</a></td><td data-k=\"lot\">" + xml_text(s.lot) +
         "</td><td data-k=\"last\">" + xml_text(s.last_file) +
         "</td><td class=\"n\" "
         "data-k=\"entries\">" +
         std::to_string(s.entries) + "</td><td class=\"n\" data-k=\"ok\">" + std::to_string(s.ok) +
         "</td><td class=\"n\" data-k=\"fail\">" + std::to_string(s.fail) +
         "</td><td class=\"n\" data-k=\"yield\">" +
         (s.yield ? printf_string("%.1f %%", 100 * *s.yield) : std::string("none")) + "</td>";
}

}  // namespace

// The script's first request goes out 2 s after loading, and until then the figures served here
// stand. Each answer updates the row whose data-station matches, or makes one, then appends the
// rows again, which moves them into the answer's order. Names are set through textContent, so the
// script needs no escaping. A failed request, an error status or an unreadable answer keeps the
// old figures and marks them stale until the next success. The title and the alarms stay as they
// were when the page was made.
std::string line_page(const line_page_context& c) {
  size_t live = 0;
  // The comparison adds 1 or 0, so two live stations out of three give "2 of 3 stations live".
  for (const station_row& s : c.stations)
    live += s.state == "live";
  std::string h =
      head("The line: " + std::to_string(live) + " of " + std::to_string(c.stations.size()) +
               " stations live, " + last_part(c.database),
           c.tool_version, c.database);
  // The script writes this sentence anew after each answer, so its wording and the 2 s stand in
  // both places and must agree with the interval of 2000 ms.
  h += "<h1>The line now</h1>\n<p class=\"meta\" id=\"line-made\" role=\"status\">As read " +
       xml_text(c.made_at) +
       "; this page asks the server again every 2 s.</p>\n<h2 id=\"stations-h\">Stations</h2>\n"
       "<div class=\"table-scroll\"><table id=\"stations\"><caption>Each station's newest "
       "run</caption><thead><tr><th>Station</th><th>State</th><th>Run</th><th>Lot</th><th>Last "
       "dump</th><th>Entries</th><th>ok</th><th>fail</th><th>Yield</th></tr></thead><tbody>\n";
  // The script looks for a run without a station under "(none)", so the row must carry that same
  // name to be found again.
  for (const station_row& s : c.stations)
    h += "<tr data-station=\"" + xml_text(s.station) + "\">" + station_cells(s) + "</tr>\n";
  h += "</tbody></table></div>\n<h2 id=\"alarms-h\">Alarms</h2>\n";
  // An empty alarms_of means that there is no trend yet, which must not read as a line without
  // alarms; only a trend with an empty list says that.
  if (c.alarms_of.empty()) {
    h += "<p id=\"alarms-of\">The trend is being made.</p>";
  } else {
    h += "<p id=\"alarms-of\">Of " + xml_text(c.alarms_of) +
         " (<a href=\"/trend\">the "
         "trend</a>).</p>";
    if (c.alarms.empty())
      h += "<p>No rule raised an alarm that counts.</p>";
    else {
      h += "<div class=\"table-scroll\"><table id=\"line-alarms\"><caption>Alarms that count, "
           "then those acknowledged</caption><thead><tr><th>Station</th><th>Alarm</th><th>Kind"
           "</th></tr></thead><tbody>\n";
      // The rows keep the order they come in, so the caller must put the acknowledged alarms last
      // for the caption to hold.
      for (const line_alarm_row& a : c.alarms)
        h += "<tr><td>" + xml_text(a.station) + "</td><td>" + xml_text(a.text) + "</td><td>" +
             (a.acknowledged ? "acknowledged" : "<b>alarm</b>") + "</td></tr>\n";
      h += "</tbody></table></div>\n";
    }
  }
  // Polled rather than pushed: a page open all shift costs one short
  // request every 2 s and holds no connection of the server's few.
  h += "<script>(function () {\n"
       "  var body = document.querySelector('#stations tbody');\n"
       "  var made = document.getElementById('line-made');\n"
       "  function cell(tr, k) { return tr.querySelector('[data-k=\"' + k + '\"]'); }\n"
       "  function row(s) {\n"
       "    var tr = document.createElement('tr');\n"
       "    tr.setAttribute('data-station', s.station === null ? '(none)' : s.station);\n"
       "    var th = document.createElement('th'); th.scope = 'row';\n"
       "    th.textContent = tr.getAttribute('data-station'); tr.appendChild(th);\n"
       "    ['state', 'run', 'lot', 'last', 'entries', 'ok', 'fail', 'yield'].forEach("
       "function (k) {\n"
       "      var td = document.createElement('td'); td.setAttribute('data-k', k);\n"
       "      if (['entries', 'ok', 'fail', 'yield'].indexOf(k) >= 0) td.className = 'n';\n"
       "      tr.appendChild(td);\n"
       "    });\n"
       "    return tr;\n"
       "  }\n"
       "  function show(doc) {\n"
       "    var rows = doc.stations.map(function (s) {\n"
       "      var name = s.station === null ? '(none)' : s.station;\n"
       "      var tr = Array.prototype.find.call(body.rows, function (r) {\n"
       "        return r.getAttribute('data-station') === name; }) || row(s);\n"
       "      var st = cell(tr, 'state'); st.textContent = s.state_words;\n"
       "      st.className = 'state ' + s.state;\n"
       "      var run = cell(tr, 'run'); run.textContent = '';\n"
       "      var a = document.createElement('a'); a.href = '/runs/' + s.run_id;\n"
       "      a.textContent = 'run ' + s.run_id; run.appendChild(a);\n"
       "      cell(tr, 'lot').textContent = s.lot === null ? '' : s.lot;\n"
       "      cell(tr, 'last').textContent = s.last_file === null ? '' : s.last_file;\n"
       "      cell(tr, 'entries').textContent = s.entries;\n"
       "      cell(tr, 'ok').textContent = s.ok;\n"
       "      cell(tr, 'fail').textContent = s.fail;\n"
       "      cell(tr, 'yield').textContent = s.yield === null ? 'none' :\n"
       "          (100 * s.yield).toFixed(1) + ' %';\n"
       "      return tr;\n"
       "    });\n"
       "    rows.forEach(function (tr) { body.appendChild(tr); });\n"
       "    made.textContent = 'As read ' + doc.read_at + '; this page asks the server again "
       "every 2 s.';\n"
       "    made.classList.remove('stale');\n"
       "  }\n"
       "  function ask() {\n"
       "    fetch('/api/line', {cache: 'no-store'}).then(function (r) {\n"
       "      if (!r.ok) throw new Error(r.status); return r.json();\n"
       "    }).then(show).catch(function () {\n"
       "      made.textContent = 'The server did not answer; the last figures are shown.';\n"
       "      made.classList.add('stale');\n"
       "    });\n"
       "  }\n"
       "  setInterval(ask, 2000);\n"
       "})();</script>\n";
  return h + "</main></body></html>\n";
}

// Rows are written as they come, with no check against the columns, so each should have as many
// cells as there are headings. An empty note or next leaves its paragraph out.
std::string rows_page(const rows_page_context& c) {
  std::string h = head(c.title, c.tool_version, c.database);
  h += "<h1>" + xml_text(c.heading) + "</h1>\n";
  if (!c.note.empty())
    h += "<p class=\"meta\">" + xml_text(c.note) + "</p>\n";
  h += "<div class=\"table-scroll\"><table id=\"rows\"><caption>" + xml_text(c.heading) +
       "</caption><thead><tr>";
  for (const std::string& col : c.columns)
    h += "<th scope=\"col\">" + xml_text(col) + "</th>";
  h += "</tr></thead><tbody>\n";
  for (size_t i = 0; i < c.rows.size(); ++i) {
    h += "<tr>";
    for (size_t k = 0; k < c.rows[i].size(); ++k) {
      const std::string cell = xml_text(c.rows[i][k]);
      // Only the first cell of a row can be a link. The links go by row number and may be fewer
      // than the rows: with three rows and the links "/runs/7" and "", the first row is linked and
      // the other two are plain. The size test must come before the lookup.
      h += k == 0 && i < c.links.size() && !c.links[i].empty()
               ? "<td><a href=\"" + xml_text(c.links[i]) + "\">" + cell + "</a></td>"
               : "<td>" + cell + "</td>";
    }
    h += "</tr>\n";
  }
  h += "</tbody></table></div>\n";
  if (!c.next.empty())
    h += "<p><a rel=\"next\" href=\"" + xml_text(c.next) + "\">The next rows</a></p>\n";
  return h + "</main></body></html>\n";
}

}  // namespace otptool
