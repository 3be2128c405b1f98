(function () {
  var table = document.getElementById('modules');
  if (!table) return;
  var PAGE = 500;
  var body = table.tBodies[0];
  var heads = table.tHead.rows[0].cells;
  var rows = Array.prototype.slice.call(
      document.getElementById('module-rows').content.querySelectorAll('tr'));
  var filter = document.getElementById('verdict');
  var shown = document.getElementById('shown');
  var paging = document.getElementById('paging');
  var more = document.getElementById('show-more');
  var limit = PAGE, matching = rows, why = '';
  var whyNote = document.getElementById('why-filter');
  // A module whose heatmaps the page does not hold has no toggle.
  rows.forEach(function (r) {
    var d = r.querySelector('details[data-hm]');
    if (d && !document.getElementById('hm-' + d.getAttribute('data-hm'))) d.remove();
  });
  function matches(r) {
    var v = filter.value;
    if (why && ('|' + r.getAttribute('data-why') + '|').indexOf('|' + why + '|') < 0) return false;
    return v === 'all' || r.getAttribute('data-verdict') === v ||
        (v === 'warned' && r.getAttribute('data-warned') === '1');
  }
  function render() {
    // The rows are taken out and put back: an opened module closes with its
    // heatmaps' row.
    Array.prototype.forEach.call(body.querySelectorAll('tr.hm'), function (r) { r.remove(); });
    Array.prototype.forEach.call(body.querySelectorAll('details[open]'), function (d) {
      d.open = false;
    });
    matching = rows.filter(matches);
    var f = document.createDocumentFragment();
    matching.slice(0, limit).forEach(function (r) { f.appendChild(r); });
    body.textContent = '';
    body.appendChild(f);
    shown.textContent = matching.length;
    var n = Math.min(limit, matching.length);
    paging.textContent = n < matching.length ?
        'Showing the first ' + n + ' of ' + matching.length + '.' : '';
    more.hidden = n >= matching.length;
  }
  function key(row, i) {
    var c = row.cells[i];
    if (c.hasAttribute('data-v')) {
      var v = parseFloat(c.getAttribute('data-v'));
      return isNaN(v) ? null : v;
    }
    return c.textContent;
  }
  Array.prototype.forEach.call(heads, function (th, i) {
    if (th.hasAttribute('data-nosort')) return;
    th.tabIndex = 0;
    th.setAttribute('role', 'button');
    function sort() {
      var up = th.getAttribute('aria-sort') !== 'ascending';
      Array.prototype.forEach.call(heads, function (h) { h.removeAttribute('aria-sort'); });
      th.setAttribute('aria-sort', up ? 'ascending' : 'descending');
      var keyed = rows.map(function (r, n) { return [key(r, i), n, r]; });
      // A cell with no value sorts last either way.
      keyed.sort(function (a, b) {
        if (a[0] === null || b[0] === null)
          return (a[0] === null) - (b[0] === null) || a[1] - b[1];
        var d = typeof a[0] === 'number' ? a[0] - b[0] : String(a[0]).localeCompare(String(b[0]));
        return (up ? d : -d) || a[1] - b[1];
      });
      rows = keyed.map(function (k) { return k[2]; });
      render();
    }
    th.addEventListener('click', sort);
    th.addEventListener('keydown', function (e) {
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        sort();
      }
    });
  });
  filter.addEventListener('change', function () { limit = PAGE; render(); });
  // The failure summary's entries filter the table by their reason.
  Array.prototype.forEach.call(document.querySelectorAll('#why-summary button'), function (b) {
    b.addEventListener('click', function () {
      why = b.getAttribute('data-why');
      limit = PAGE;
      whyNote.hidden = false;
      whyNote.querySelector('b').textContent = why;
      render();
      table.scrollIntoView();
    });
  });
  whyNote.querySelector('button').addEventListener('click', function () {
    why = '';
    whyNote.hidden = true;
    limit = PAGE;
    render();
  });
  more.addEventListener('click', function () { limit += PAGE; render(); });
  // An opened module shows its heatmaps in a full-width row below its own.
  body.addEventListener('toggle', function (e) {
    var d = e.target;
    if (!d.hasAttribute || !d.hasAttribute('data-hm')) return;
    var row = d.closest('tr'), next = row.nextElementSibling;
    if (next && next.classList.contains('hm')) next.remove();
    if (!d.open) return;
    var s = document.getElementById('hm-' + d.getAttribute('data-hm'));
    var tr = document.createElement('tr'), td = document.createElement('td');
    tr.className = 'hm';
    td.colSpan = heads.length;
    td.innerHTML = s ? s.textContent : '';
    tr.appendChild(td);
    row.after(tr);
  }, true);
  render();
})();
