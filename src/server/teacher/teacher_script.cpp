// The teacher's pages' one script: the class table sorted by its column buttons, and the records
// stored after the page came added to it as the server tells of them. Served as a file of its
// own, since the pages' CSP runs no inline script.
#include "server/teacher/teacher_pages.h"

namespace server::teacher {

// Does nothing on a page without the class table. Its add() must write the same five cells as
// lesson_page, because sorting reads data-value by column index. New rows go to the end and stay
// there until a column is clicked. One fetch runs at a time: a record told meanwhile sets `again`,
// and the loop asks once more, so two fetches never add the same rows. data-after moves on only
// after the rows are in the table, and a failed fetch leaves it for the next event to retry.
const std::string_view teacher_script = R"js('use strict';
(() => {
  const table = document.getElementById('class-table');
  if (!table) return;
  const body = table.tBodies[0];
  const live = document.getElementById('live');

  const key = (row, column, type) => {
    const value = row.cells[column].dataset.value;
    return type === 'number' ? Number(value) : value.toLocaleLowerCase();
  };
  const sortBy = (button) => {
    const column = Number(button.dataset.column);
    const type = button.dataset.type;
    const th = button.closest('th');
    const ascending = th.getAttribute('aria-sort') !== 'ascending';
    for (const other of table.tHead.rows[0].cells) other.setAttribute('aria-sort', 'none');
    th.setAttribute('aria-sort', ascending ? 'ascending' : 'descending');
    const rows = Array.from(body.rows);
    rows.sort((a, b) => {
      const x = key(a, column, type);
      const y = key(b, column, type);
      const order = x < y ? -1 : x > y ? 1 : 0;
      return ascending ? order : -order;
    });
    for (const row of rows) body.appendChild(row);
  };
  for (const button of table.querySelectorAll('th button[data-column]'))
    button.addEventListener('click', () => sortBy(button));

  const cell = (row, value, shown, number) => {
    const td = row.insertCell();
    td.dataset.value = value;
    td.textContent = shown;
    if (number) td.className = 'n';
  };
  const add = (r) => {
    const row = body.insertRow();
    cell(row, r.name, r.name || '(no name)', false);
    if (r.has_summary) {
      cell(row, String(r.answered), String(r.answered), true);
      cell(row, String(r.correct), String(r.correct), true);
      cell(row, r.percent, r.percent, true);
    } else {
      cell(row, '-1', '-', true);
      cell(row, '-1', '-', true);
      cell(row, '-1', `no result: ${r.end}`, true);
    }
    cell(row, r.when, r.shown_when, false);
  };

  let asking = false;
  let again = false;
  const fetchNew = async () => {
    if (asking) { again = true; return; }
    asking = true;
    try {
      do {
        again = false;
        const reply = await fetch(`${table.dataset.rows}?after=${encodeURIComponent(table.dataset.after)}`,
          { credentials: 'same-origin', headers: { Accept: 'application/json' } });
        if (!reply.ok) return;
        const rows = await reply.json();
        if (!rows.length) continue;
        for (const r of rows) add(r);
        table.dataset.after = String(rows[rows.length - 1].sequence);
        document.getElementById('no-results')?.remove();
        const names = rows.map((r) => r.name || '(no name)').join(', ');
        live.textContent = `${rows.length} new ${rows.length === 1 ? 'result' : 'results'}: ${names}`;
      } while (again);
    } catch {
      // The next event asks again.
    } finally {
      asking = false;
    }
  };

  if (window.EventSource && table.dataset.events) {
    const events = new EventSource(table.dataset.events);
    events.addEventListener('record', fetchNew);
    // What came since the page was made, or while the stream was away, was told to nobody.
    events.addEventListener('open', () => {
      table.dataset.listening = 'yes';
      fetchNew();
    });
    events.addEventListener('error', () => { delete table.dataset.listening; });
  }
})();
)js";

}  // namespace server::teacher
