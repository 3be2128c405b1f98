(function () {
  var table = document.getElementById('modules');
  if (!table) return;
  var PAGE = 200;
  var body = table.tBodies[0];
  var heads = table.tHead.rows[0].cells;
  // The modules listed, as data: each one's row is made when it is first
  // shown, its details when it is opened.
  var METRICS = heads.length - 6;
  var original = JSON.parse(document.getElementById('module-rows').textContent).map(
      function (a) {
        return {verdict: a[0], warned: a[1], why: a[2], date: a[3], file: a[4], errors: a[5],
                whyText: a[6], metrics: a[7], warnings: a[8], n: a[9], data: a[10], tr: null};
      });
  var rows = original.slice();
  // A column's text as the table shows it.
  function cellText(r, i) {
    if (i === 0) return r.file;
    if (i === 1) return r.verdict;
    if (i === 2) return r.errors.join(' ');
    if (i === 3) return r.whyText;
    if (i < 4 + METRICS) return r.metrics[i - 4] === null ? '' : r.metrics[i - 4];
    return r.warnings;
  }
  function td(tr, cls, text) {
    var c = tr.insertCell();
    if (cls) c.className = cls;
    if (text) c.textContent = text;
    return c;
  }
  // Text that may wrap after each `after`.
  function breakable(c, text, after) {
    text.split(after).forEach(function (part, i, all) {
      c.appendChild(document.createTextNode(part + (i < all.length - 1 ? after : '')));
      if (i < all.length - 1) c.appendChild(document.createElement('wbr'));
    });
  }
  function rowOf(r) {
    if (r.tr) return r.tr;
    var tr = document.createElement('tr');
    tr.setAttribute('data-verdict', r.verdict);
    tr.setAttribute('data-warned', String(r.warned));
    tr.setAttribute('data-why', r.why);
    tr.setAttribute('data-date', r.date);
    breakable(td(tr, 'file'), r.file, '/');
    td(tr, 'v-' + r.verdict, r.verdict);
    var errors = td(tr, 'errors');
    r.errors.forEach(function (e, i) {
      if (i) errors.appendChild(document.createTextNode(' '));
      breakable(errors, e, 'OTP_ERR_');
    });
    td(tr, 'why', r.whyText);
    r.metrics.forEach(function (v) { td(tr, 'n', v === null ? '' : v); });
    td(tr, 'w', r.warnings);
    var d = document.createElement('details'), s = document.createElement('summary');
    d.setAttribute('data-row', String(r.n));
    s.setAttribute('aria-label', 'details of ' + r.file);
    s.textContent = 'details';
    d.appendChild(s);
    td(tr).appendChild(d);
    tr.row = r;
    return (r.tr = tr);
  }
  var filter = document.getElementById('verdict');
  var search = document.getElementById('search');
  var shown = document.getElementById('shown');
  var paging = document.getElementById('paging');
  var prev = document.getElementById('page-prev');
  var next = document.getElementById('page-next');
  var whyNote = document.getElementById('why-filter');
  var fileNote = document.getElementById('file-filter');
  var verdictNote = document.getElementById('verdict-chip');
  var searchNote = document.getElementById('search-chip');
  var addressNote = document.getElementById('address-note');
  var scopeNote = document.getElementById('why-scope');
  var printView = document.getElementById('print-view');
  var bitNote = document.getElementById('bit-chip');
  var dateNote = document.getElementById('date-chip');
  var binNote = document.getElementById('bin-chip');
  var boxNote = document.getElementById('box-chip');
  // The names of what a module's details hold (and the page's own facts).
  var KEYS = JSON.parse(document.getElementById('detail-keys').textContent);
  var valueAt = {};
  KEYS.values.forEach(function (k, i) { valueAt[k] = i; });
  // A listed module's value of a metric, as its details hold it, NaN where
  // it has none; the details are read once, when a bin or a region first
  // needs them.
  function valueOf(r, name) {
    var v = r.data[2][valueAt[name]];
    return v === null || v === undefined ? NaN : parseFloat(v);
  }
  function binText(c) {
    return c.b.metric + ' ' + c.g.querySelector('title').textContent.replace(/: \d+$/, '');
  }
  // What the table shows; the page's address holds it (#verdict=fail&why=...
  // &q=...&file=...&sort=4-desc&page=2), so a view can be bookmarked or
  // sent. The rows are shown a page of 200 at a time: laying out a table
  // costs the browser in proportion to its rows, so sorting, filtering and
  // searching stay quick in a lot of any size.
  var state = {verdict: 'all', why: '', bit: '', date: '', bin: '', box: '', q: '', file: '',
               sort: '', page: ''};
  // The histograms, by figure: their metric and the bins' edges, to put
  // each row in its bin as the drawing did.
  var binned = {};
  Array.prototype.forEach.call(document.querySelectorAll('svg[data-metric]'), function (svg) {
    var metric = svg.getAttribute('data-metric');
    if (metric in valueAt)
      binned[svg.closest('figure').id] = {metric: metric, svg: svg,
          lo: parseFloat(svg.getAttribute('data-lo')), bin: parseFloat(svg.getAttribute('data-bin'))};
  });
  // "hist-af:3": the figure and its bar, or null.
  function binOf(v) {
    var m = /^([\w-]+):(\d+)$/.exec(v || ''), b = m && binned[m[1]];
    if (!b || !b.svg.querySelector('g[data-bin="' + m[2] + '"]')) return null;
    return {b: b, i: +m[2], g: b.svg.querySelector('g[data-bin="' + m[2] + '"]')};
  }
  function inBin(r, chosen) {
    var v = valueOf(r, chosen.b.metric);
    if (isNaN(v)) return false;
    // As the page drew it: in single precision, to four decimals (halves
    // away from 0), a value on a bin's lower edge in that bin.
    var f = Math.fround(v) * 1e4, x = (f < 0 ? -Math.round(-f) : Math.round(f)) / 1e4;
    return Math.floor((x - chosen.b.lo) / chosen.b.bin + 1e-4) === chosen.i;
  }
  // The white-balance scatter: a region drawn on it ("x0,x1,y0,y1" in the
  // address, in % of each ratio; a side left empty is open, taking in the
  // points drawn at the axis's edge) lists the table's modules inside.
  var scatter = document.querySelector('#scatter svg[data-x-metric]');
  function boxOf(v) {
    var m = /^(-?[\d.]*),(-?[\d.]*),(-?[\d.]*),(-?[\d.]*)$/.exec(v || '');
    if (!m || !scatter) return null;
    var b = m.slice(1).map(function (t, i) {
      return t === '' ? (i % 2 ? Infinity : -Infinity) : parseFloat(t);
    });
    if (b.some(isNaN) || b[0] > b[1] || b[2] > b[3]) return null;
    return b;
  }
  function inBox(r, b) {
    var x = valueOf(r, scatter.getAttribute('data-x-metric'));
    var y = valueOf(r, scatter.getAttribute('data-y-metric'));
    return x >= b[0] && x <= b[1] && y >= b[2] && y <= b[3];
  }
  function boxText(b) {
    function sideText(lo, hi) {
      return lo === -Infinity && hi === Infinity ? 'any'
          : lo === -Infinity ? 'at most ' + hi + ' %' : hi === Infinity ? 'at least ' + lo + ' %'
          : lo + ' to ' + hi + ' %';
    }
    return 'r/g ' + sideText(b[0], b[1]) + ', b/g ' + sideText(b[2], b[3]);
  }
  var matching = rows, chosenBin = null, chosenBox = null;
  // Each row's text for the search, lower-cased once: every column the
  // table shows, and the module's date; and its errors' names. Made a few
  // thousand rows at a time once the table is shown, so that the page is
  // ready first; a search before they are all made makes the rest at once.
  var indexed = 0;
  function indexRows(upTo) {
    for (; indexed < upTo; ++indexed) {
      var r = original[indexed];
      var text = [r.why, r.date];
      for (var i = 0; i < 5 + METRICS; ++i) text.push(cellText(r, i));
      r.searchText = text.join(' ').toLowerCase();
    }
  }
  function indexSome() {
    indexRows(Math.min(indexed + 4000, original.length));
    if (indexed < original.length) setTimeout(indexSome, 0);
  }
  var q = '';
  function matches(r) {
    var v = state.verdict;
    if ((state.q || state.bit) && r.searchText === undefined) indexRows(original.length);
    if (state.file && r.file !== state.file) return false;
    if (state.why && ('|' + r.why + '|').indexOf('|' + state.why + '|') < 0) return false;
    if (state.q && r.searchText.indexOf(q) < 0) return false;
    if (state.bit && r.errors.indexOf(state.bit) < 0) return false;
    if (chosenBin && !inBin(r, chosenBin)) return false;
    if (chosenBox && !inBox(r, chosenBox)) return false;
    if (state.date && r.date.indexOf(state.date) !== 0) return false;
    return v === 'all' || r.verdict === v || (v === 'warned' && r.warned === 1);
  }
  function closeDetails() {
    Array.prototype.forEach.call(body.querySelectorAll('tr.hm'), function (r) { r.remove(); });
    Array.prototype.forEach.call(body.querySelectorAll('details[open]'), function (d) {
      d.open = false;
    });
  }
  // A print holds every row of the view, not the screen's page of them.
  // The modules opened stay open.
  var printing = false;
  function renderKeepingOpen() {
    var open = Array.prototype.map.call(body.querySelectorAll('details[open][data-row]'),
                                        function (d) { return d.getAttribute('data-row'); });
    render();
    open.forEach(function (n) {
      var d = body.querySelector('details[data-row="' + n + '"]');
      if (d) {
        d.open = true;
        showDetails(d);
      }
    });
  }
  window.addEventListener('beforeprint', function () {
    if (matching.length <= PAGE) return;
    printing = true;
    renderKeepingOpen();
  });
  window.addEventListener('afterprint', function () {
    if (!printing) return;
    printing = false;
    renderKeepingOpen();
  });
  // A change the reader makes shows its first rows in the next frame and
  // the rest of the page's rows in the frame after: laying out a table
  // costs in proportion to its rows, and the first ones fill the table's
  // view. The table is aria-busy until they are all there.
  var FIRST = 40, filling = 0;
  function fill(list, soon) {
    var now = soon ? Math.min(list.length, FIRST) : list.length, token = ++filling;
    function append(from, to) {
      var f = document.createDocumentFragment();
      for (var i = from; i < to; ++i) f.appendChild(rowOf(list[i]));
      body.appendChild(f);
    }
    body.textContent = '';
    append(0, now);
    if (now === list.length) {
      table.removeAttribute('aria-busy');
      return;
    }
    table.setAttribute('aria-busy', 'true');
    requestAnimationFrame(function () {
      setTimeout(function () {
        if (token !== filling) return;
        append(now, list.length);
        table.removeAttribute('aria-busy');
      }, 0);
    });
  }
  function render(soon) {
    // The rows are taken out and put back: an opened module closes with its
    // details' row.
    closeDetails();
    chosenBin = binOf(state.bin);
    chosenBox = boxOf(state.box);
    drawBox(chosenBox);
    showBoxTyped(chosenBox);
    q = state.q.toLowerCase();
    matching = rows.filter(matches);
    var pages = Math.max(1, Math.ceil(matching.length / PAGE));
    var page = Math.min(Math.max(1, +state.page || 1), pages);
    state.page = page > 1 ? String(page) : '';
    var first = printing ? 0 : (page - 1) * PAGE;
    fill(matching.slice(first, printing ? matching.length : first + PAGE), soon && !printing);
    shown.textContent = matching.length;
    paging.textContent = pages > 1 ? 'Rows ' + (first + 1) + '\u2013' +
        Math.min(first + PAGE, matching.length) + ' of ' + matching.length + '.' : '';
    prev.hidden = page <= 1;
    next.hidden = page >= pages;
    // Each filter on, and the search, as a chip that removes it.
    [[whyNote, state.why], [fileNote, state.file], [searchNote, state.q], [bitNote, state.bit],
     [dateNote, state.date], [binNote, chosenBin ? binText(chosenBin) : ''],
     [boxNote, chosenBox ? boxText(chosenBox) : ''],
     [verdictNote, state.verdict === 'all' ? '' : filter.selectedOptions[0].textContent]]
        .forEach(function (c) {
          c[0].hidden = !c[1];
          c[0].querySelector('b').textContent = c[1];
        });
    var narrowed = state.why || state.file || state.q || state.bit || state.date || state.bin ||
        state.box || state.verdict !== 'all';
    // What a print of this view shows, named above its table.
    var on = [];
    if (state.verdict !== 'all') on.push('verdict ' + filter.selectedOptions[0].textContent);
    if (state.why) on.push('counted under \u201c' + state.why + '\u201d');
    if (state.file) on.push('only ' + state.file);
    if (state.bit) on.push('with ' + state.bit);
    if (state.date) on.push('made ' + state.date);
    if (chosenBin) on.push('with ' + binText(chosenBin));
    if (chosenBox) on.push('with white balance ' + boxText(chosenBox));
    if (state.q) on.push('searched for \u201c' + state.q + '\u201d');
    printView.textContent = (narrowed ? 'Shown: ' + matching.length + ' of the ' + rows.length +
        ' rows, ' + on.join(', ') : 'Shown: all ' + rows.length + ' rows') +
        (pages > 1 ? '; every one of them printed here (on the screen, ' + pages +
         ' pages of ' + PAGE + ' rows)' : '') + '.';
    scopeNote.hidden = !narrowed;
    scopeNote.textContent = 'The counts are of the whole lot; with the filters and search on, ' +
        'the table shows ' + matching.length + ' of its ' + rows.length + ' rows.';
  }
  // One image's page is its card: its details open.
  function openCard() {
    var only = KEYS.single && body.querySelector('details');
    if (only) only.open = true;
  }
  function key(r, i) {
    if (i < 4 || i >= 4 + METRICS) return cellText(r, i);
    var v = parseFloat(r.metrics[i - 4]);
    return isNaN(v) ? null : v;
  }
  var sortKeys = [];
  var collator = new Intl.Collator();
  function sortBy(i, up) {
    Array.prototype.forEach.call(heads, function (h) { h.removeAttribute('aria-sort'); });
    if (!heads[i] || heads[i].hasAttribute('data-nosort')) {
      rows = original.slice();
      state.sort = '';
      return;
    }
    heads[i].setAttribute('aria-sort', up ? 'ascending' : 'descending');
    state.sort = i + (up ? '-asc' : '-desc');
    // Each column's keys are read from its cells once, then kept.
    if (!sortKeys[i]) sortKeys[i] = original.map(function (r) { return key(r, i); });
    var keys = sortKeys[i];
    var keyed = original.map(function (r, n) { return [keys[n], n, r]; });
    // A cell with no value sorts last either way.
    keyed.sort(function (a, b) {
      if (a[0] === null || b[0] === null)
        return (a[0] === null) - (b[0] === null) || a[1] - b[1];
      var d = typeof a[0] === 'number' ? a[0] - b[0] : collator.compare(a[0], b[0]);
      return (up ? d : -d) || a[1] - b[1];
    });
    rows = keyed.map(function (k) { return k[2]; });
  }
  // Each change of view is an entry of the browser's history, so that Back
  // undoes it and Forward redoes it; the keys typed into the search make
  // one entry together.
  var lastChange = '';
  function toAddress(change) {
    var p = new URLSearchParams();
    Object.keys(state).forEach(function (k) {
      if (state[k] && !(k === 'verdict' && state[k] === 'all')) p.set(k, state[k]);
    });
    var text = p.toString();
    var replace = change === 'search' && lastChange === 'search';
    lastChange = change || '';
    if (('#' + text) === location.hash || (!text && !location.hash)) return;
    var to = text ? '#' + text : location.pathname + location.search;
    if (replace) history.replaceState(null, '', to);
    else history.pushState(null, '', to);
  }
  // The address's view (none: the table as it opens), shown; false when the
  // address is a link within the page such as #capability, which is left
  // to the browser.
  function fromAddress() {
    var hash = location.hash.slice(1);
    if (hash && hash.indexOf('=') < 0) return false;
    var p = new URLSearchParams(hash), unknown = [];
    p.forEach(function (v, k) { if (!(k in state)) unknown.push(k); });
    // A value the page does not know is dropped, and the note says so.
    function known(k, ok) {
      var v = p.get(k) || '';
      if (!v || ok(v)) return v;
      unknown.push(k + '=' + v);
      return '';
    }
    var verdicts = Array.prototype.map.call(filter.options, function (o) { return o.value; });
    var reasons = Array.prototype.map.call(
        document.querySelectorAll('#why-summary button'), function (b) {
          return b.getAttribute('data-why');
        });
    state.verdict = known('verdict', function (v) { return verdicts.indexOf(v) >= 0; }) || 'all';
    state.why = known('why', function (v) { return reasons.indexOf(v) >= 0; });
    var bits = Array.prototype.map.call(document.querySelectorAll('#bits [data-bit]'),
                                        function (g) { return g.getAttribute('data-bit'); });
    state.bit = known('bit', function (v) { return bits.indexOf(v) >= 0; });
    state.date = known('date', function (v) { return /^\d{4}(-\d\d){0,2}$/.test(v); });
    state.bin = known('bin', function (v) { return binOf(v) !== null; });
    state.box = known('box', function (v) { return boxOf(v) !== null; });
    state.q = p.get('q') || '';
    state.file = known('file', function (v) {
      return original.some(function (r) { return r.file === v; });
    });
    filter.value = state.verdict;
    search.value = state.q;
    var sort = known('sort', function (v) {
      var m = /^(\d+)-(asc|desc)$/.exec(v);
      return m && heads[+m[1]] && !heads[+m[1]].hasAttribute('data-nosort');
    });
    var s = /^(\d+)-(asc|desc)$/.exec(sort);
    sortBy(s ? +s[1] : -1, s ? s[2] === 'asc' : true);
    state.page = known('page', function (v) { return /^\d+$/.test(v); });
    addressNote.hidden = !unknown.length;
    addressNote.textContent = unknown.length
        ? 'The address names what this page does not know (' + unknown.join(', ') +
          '); it is left out.' : '';
    render();
    return true;
  }
  // A new view opens at its first page.
  function show(change) {
    state.page = '';
    addressNote.hidden = true;
    render(true);
    toAddress(change);
  }
  // Each heading stays a column header (with aria-sort); a button inside
  // it sorts.
  Array.prototype.forEach.call(heads, function (th, i) {
    if (th.hasAttribute('data-nosort')) return;
    var b = document.createElement('button');
    b.type = 'button';
    b.className = 'sort';
    while (th.firstChild) b.appendChild(th.firstChild);
    th.appendChild(b);
    b.addEventListener('click', function () {
      sortBy(i, th.getAttribute('aria-sort') !== 'ascending');
      show('sort');
    });
  });
  filter.addEventListener('change', function () { state.verdict = filter.value; show('verdict'); });
  search.addEventListener('input', function () { state.q = search.value; show('search'); });
  // The view (every row the filters and the search list, in its order,
  // across the table's pages) as CSV or JSON, made from the page's own
  // rows when the link is followed: each column under its heading, a cell
  // as the table shows it.
  function viewColumns() {
    return Array.prototype.map.call(heads, function (h) { return h.textContent; })
        .filter(function (name, i) { return !heads[i].hasAttribute('data-nosort'); });
  }
  function viewCells(r) {
    var cells = [];
    for (var i = 0; i < 5 + METRICS; ++i) cells.push(cellText(r, i));
    return cells;
  }
  // As the tool's CSV writes a cell: text a spreadsheet would run as a
  // formula given a leading ' (a number is left a number), then quoted
  // where it holds a comma, a quote or a line break.
  function csvField(v) {
    if (/^[=+\-@\t\r]/.test(v) && !(v.trim() !== '' && isFinite(Number(v)))) v = "'" + v;
    return /[",\r\n]/.test(v) ? '"' + v.replace(/"/g, '""') + '"' : v;
  }
  function viewCsv() {
    return [viewColumns()].concat(matching.map(viewCells)).map(function (cells) {
      return cells.map(csvField).join(',');
    }).join('\r\n') + '\r\n';
  }
  function viewJson() {
    var names = viewColumns();
    return JSON.stringify(matching.map(function (r) {
      var o = {};
      viewCells(r).forEach(function (v, i) { o[names[i]] = v; });
      return o;
    })) + '\n';
  }
  [['view-csv', viewCsv, 'text/csv'], ['view-json', viewJson, 'application/json']].forEach(
      function (d) {
        var a = document.getElementById(d[0]);
        if (!a) return;
        a.addEventListener('click', function () {
          a.href = 'data:' + d[2] + ';charset=utf-8,' + encodeURIComponent(d[1]());
        });
      });
  // After a filter, the reader is taken to what it lists: the focus on the
  // first listed module's details (the table itself where none is listed),
  // so that the next Tab goes on from there.
  function toListed() {
    var first = body.querySelector('tr summary');
    if (first) {
      first.focus();
    } else {
      table.setAttribute('tabindex', '-1');
      table.focus();
    }
    table.scrollIntoView();
  }
  // The summaries' entries filter the table by their reason.
  Array.prototype.forEach.call(
      document.querySelectorAll('#why-summary button, #verdict-reasons button'), function (b) {
        b.addEventListener('click', function () {
          state.why = b.getAttribute('data-why');
          show('why');
          toListed();
        });
      });
  // A bar of the error bits, of the dates or of a histogram whose metric
  // the table shows filters the table too.
  Array.prototype.forEach.call(document.querySelectorAll('g.filter'), function (g) {
    function choose() {
      var kind = g.hasAttribute('data-bit') ? 'bit' : g.hasAttribute('data-date') ? 'date' : 'bin';
      if (kind === 'bit') state.bit = g.getAttribute('data-bit');
      else if (kind === 'date') state.date = g.getAttribute('data-date');
      else state.bin = g.closest('figure').id + ':' + g.getAttribute('data-bin');
      show(kind);
      toListed();
    }
    g.addEventListener('click', choose);
    g.addEventListener('keydown', function (e) {
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        choose();
      }
    });
  });
  // A region dragged across the scatter, a drag of more than a few pixels
  // (a click still follows a point's link), filters the table too.
  var band = null;
  var frame = scatter && scatter.getAttribute('data-frame').split(' ').map(Number);
  var extent = scatter ? +scatter.getAttribute('data-extent') : 0;
  // Values to the drawing's units (frame: left top right bottom), held to
  // the frame.
  function toPlot(x, y) {
    function share(v) { return (Math.max(-extent, Math.min(extent, v)) + extent) / (2 * extent); }
    return [frame[0] + share(x) * (frame[2] - frame[0]), frame[3] - share(y) * (frame[3] - frame[1])];
  }
  // A pointer's place: as values, and in the drawing's units.
  function fromPlot(e) {
    var pt = scatter.createSVGPoint();
    pt.x = e.clientX;
    pt.y = e.clientY;
    var q = pt.matrixTransform(scatter.getScreenCTM().inverse());
    return [-extent + (q.x - frame[0]) / (frame[2] - frame[0]) * 2 * extent,
            -extent + (frame[3] - q.y) / (frame[3] - frame[1]) * 2 * extent, q];
  }
  // The region between two places, to the hundredth; a side reaching the
  // axis's edge is open.
  function regionBetween(a, b) {
    function bounds(u, v) {
      var lo = Math.min(u, v), hi = Math.max(u, v);
      return [lo <= -extent ? -Infinity : Math.round(lo * 100) / 100,
              hi >= extent ? Infinity : Math.round(hi * 100) / 100];
    }
    return bounds(a[0], b[0]).concat(bounds(a[1], b[1]));
  }
  function drawBox(b) {
    if (!scatter) return;
    if (!band) {
      band = document.createElementNS(scatter.namespaceURI, 'rect');
      band.setAttribute('class', 'region');
      scatter.appendChild(band);
    }
    band.style.display = b ? '' : 'none';
    if (!b) return;
    var p0 = toPlot(b[0], b[3]), p1 = toPlot(b[1], b[2]);
    band.setAttribute('x', p0[0]);
    band.setAttribute('y', p0[1]);
    band.setAttribute('width', Math.max(p1[0] - p0[0], 1));
    band.setAttribute('height', Math.max(p1[1] - p0[1], 1));
  }
  // The region typed: each bound, an empty one open.
  var regionForm = document.getElementById('region-form');
  var boundNames = ['x0', 'x1', 'y0', 'y1'];
  function showBoxTyped(b) {
    if (!regionForm) return;
    boundNames.forEach(function (n, i) {
      regionForm.elements[n].value = b && isFinite(b[i]) ? String(b[i]) : '';
    });
  }
  if (regionForm) {
    regionForm.addEventListener('submit', function (e) {
      e.preventDefault();
      var typed = boundNames.map(function (n) { return regionForm.elements[n].value.trim(); });
      state.box = typed.every(function (v) { return v === ''; }) ? '' : typed.join(',');
      if (state.box && !boxOf(state.box)) {
        addressNote.hidden = false;
        addressNote.textContent = 'The region typed is no region (each bound a number, the ' +
            'lower one first); it is left out.';
        state.box = '';
        return;
      }
      show('box');
      table.scrollIntoView();
    });
  }
  if (scatter) {
    var start = null, dragging = false;
    scatter.addEventListener('pointerdown', function (e) {
      if (e.button === 0) start = fromPlot(e);
      dragging = false;
    });
    scatter.addEventListener('pointermove', function (e) {
      if (!start) return;
      var now = fromPlot(e);
      if (!dragging && Math.abs(now[2].x - start[2].x) + Math.abs(now[2].y - start[2].y) < 6)
        return;
      if (!dragging) scatter.setPointerCapture(e.pointerId);
      dragging = true;
      drawBox(regionBetween(start, now));
    });
    scatter.addEventListener('pointerup', function (e) {
      var from = start, drawn = dragging;
      start = null;
      dragging = false;
      if (!from || !drawn) return;
      state.box = regionBetween(from, fromPlot(e)).map(function (v) {
        return isFinite(v) ? String(v) : '';
      }).join(',');
      show('box');
      table.scrollIntoView();
    });
    scatter.addEventListener('pointercancel', function () {
      start = null;
      dragging = false;
      drawBox(chosenBox);
    });
  }
  [[whyNote, 'why'], [fileNote, 'file'], [searchNote, 'q'], [verdictNote, 'verdict'],
   [bitNote, 'bit'], [dateNote, 'date'], [binNote, 'bin'], [boxNote, 'box']]
      .forEach(function (c) {
        c[0].querySelector('button').addEventListener('click', function () {
          state[c[1]] = c[1] === 'verdict' ? 'all' : '';
          if (c[1] === 'verdict') filter.value = 'all';
          if (c[1] === 'q') search.value = '';
          show(c[1]);
        });
      });
  function turn(by) {
    state.page = String((+state.page || 1) + by);
    render(true);
    toAddress('page');
    table.scrollIntoView();
  }
  prev.addEventListener('click', function () { turn(-1); });
  next.addEventListener('click', function () { turn(1); });
  // A scatter point's link names its module in the address.
  window.addEventListener('hashchange', function () {
    lastChange = '';
    if (fromAddress() && location.hash) table.scrollIntoView();
  });
  // Back and Forward show the view of their entry.
  window.addEventListener('popstate', function () {
    lastChange = '';
    if (!fromAddress()) render();
    openCard();
  });
  // A module's details from its data: [states, reasons, values, warnings],
  // named by the page's detail keys; text only, never markup.
  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function details(data) {
    var box = el('div', 'detail');
    var t = el('table', 'd-sections'), head = t.createTHead().insertRow();
    ['section', 'state', 'why'].forEach(function (h) { head.appendChild(el('th', '', h)); });
    var tb = t.createTBody();
    if (!data[0].length) {
      var only = tb.insertRow().insertCell();
      only.colSpan = 3;
      only.textContent = data[1][0];
    }
    data[0].forEach(function (state, i) {
      var r = tb.insertRow();
      r.appendChild(el('th', '', KEYS.sections[i]));
      r.appendChild(el('td', '', KEYS.states[state]));
      r.appendChild(el('td', '', data[1][i]));
    });
    box.appendChild(t);
    var dl = el('dl', 'd-values');
    data[2].forEach(function (v, i) {
      if (v === null) return;
      var item = el('div');
      item.appendChild(el('dt', '', KEYS.values[i]));
      item.appendChild(el('dd', '', v));
      dl.appendChild(item);
    });
    box.appendChild(dl);
    if (data[3].length) {
      var ul = el('ul', 'd-warnings');
      data[3].forEach(function (w) { ul.appendChild(el('li', '', 'warning: ' + w)); });
      box.appendChild(ul);
    }
    // The commands that tell this module again: the check, and how it
    // differs from the lot's first good module.
    if (data[4]) {
      var again = el('div', 'd-commands');
      again.appendChild(el('span', '', 'Again, in a shell where the page was made: '));
      again.appendChild(el('code', '', 'otptool check --log ' + data[4]));
      if (KEYS.good && KEYS.good !== data[4])
        again.appendChild(el('code', '', 'otptool diff ' + KEYS.good + ' ' + data[4]));
      box.appendChild(again);
    }
    return box;
  }
  // An opened module shows its details, and its heatmaps where the page
  // holds them, in a full-width row below its own.
  body.addEventListener('toggle', function (e) {
    var d = e.target;
    if (!d.hasAttribute || !d.hasAttribute('data-row')) return;
    showDetails(d);
  }, true);
  function showDetails(d) {
    var row = d.closest('tr'), next = row.nextElementSibling;
    if (next && next.classList.contains('hm')) next.remove();
    if (!d.open) return;
    var tr = document.createElement('tr'), cell = document.createElement('td');
    tr.className = 'hm';
    cell.colSpan = heads.length;
    cell.appendChild(details(row.row.data));
    var s = document.getElementById('hm-' + d.getAttribute('data-row'));
    if (s) cell.insertAdjacentHTML('beforeend', s.textContent);
    tr.appendChild(cell);
    row.after(tr);
  }
  if (!fromAddress()) render();
  openCard();
  setTimeout(indexSome, 0);
  // A watch's page while it runs: reloaded every few seconds to show what
  // the watch has rewritten, keeping the view (the address holds the
  // filters, sort, search and page; the scroll and the open module are kept
  // across the reload), and said to be stale once three of its periods
  // pass without a rewrite; not while the reader types or chooses.
  var live = document.getElementById('live');
  var kept = 'otptool-live:' + location.pathname;
  var back = null;
  try { back = JSON.parse(sessionStorage.getItem(kept) || 'null'); } catch (e) { back = null; }
  if (back) sessionStorage.removeItem(kept);
  if (live && back) {
    if (back.open) {
      var d = body.querySelector('details[data-row="' + back.open + '"]');
      if (d) d.open = true;
    }
    window.scrollTo(0, back.y || 0);
  } else if (location.hash.indexOf('=') >= 0) {
    table.scrollIntoView();
  }
  if (live && live.getAttribute('data-state') === 'live') {
    var period = +live.getAttribute('data-period') || 30;
    var at = Date.parse(live.getAttribute('data-rewritten'));
    var note = live.querySelector('.stale-note');
    var stale = function () {
      var late = (Date.now() - at) / 1000;
      var is = isFinite(late) && late > 3 * period;
      live.classList.toggle('stale', is);
      note.textContent = is ? ' · stale: not rewritten for ' + Math.round(late) +
          ' s (the watch may have stopped)' : '';
      return is;
    };
    stale();
    setInterval(function () {
      stale();
      var a = document.activeElement;
      if (a && (a.tagName === 'INPUT' || a.tagName === 'SELECT' || a.tagName === 'TEXTAREA'))
        return;
      var open = body.querySelector('details[open][data-row]');
      sessionStorage.setItem(kept, JSON.stringify({
        y: window.scrollY, open: open ? open.getAttribute('data-row') : ''}));
      location.reload();
    }, 5000);
  }
})();
