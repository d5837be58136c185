"""Streams that keep up, in the program against a real Docker Engine: a container that prints
thousands of lines at once and then goes on printing leaves the page answering and the log
drawer's close button prompt; colima's output reaches the panel, an empty line one line high."""

import time
import unittest

import harness as h
from apptest import session, show_output, stand_in
import engine as real_engine

# The page's main thread, seen from inside: how late a 100 ms interval timer ran at worst.
STALL_PROBE = """
window.__stall = {worst: 0, last: performance.now()};
clearInterval(window.__stallTimer);
window.__stallTimer = setInterval(() => {
  const now = performance.now();
  window.__stall.worst = Math.max(window.__stall.worst, now - window.__stall.last - 100);
  window.__stall.last = now;
}, 100);
return true;
"""

# The lines that the drawer holds: those drawn, and those that the heights above and below them
# (18 pixels a line) stand for.
HELD_LINES = """(() => {
  const area = document.querySelector('[data-log-drawer] [data-log-area]');
  const spacers = [area.firstElementChild, area.lastElementChild].filter(e => e && !e.classList.contains('log-block'));
  const height = spacers.reduce((n, e) => n + e.getBoundingClientRect().height, 0);
  return Math.round(area.querySelectorAll('.log-line').length + height / 18);
})()"""
LAST_LINE = "document.querySelector('[data-log-drawer] .log-line:last-child')?.textContent ?? null"

COLIMA = """case "$1" in
  start) printf 'first\\n\\nthird\\n' ;;
  *) exit 1 ;;
esac
"""


def open_logs(page, name):
    """Opens the log drawer of the container row named `name` on the Containers page."""
    page.eval("location.hash = '#/containers'")
    page.wait_for(f"""(() => {{
      const row = [...document.querySelectorAll('tr')].find(r => r.querySelector('td')?.textContent.startsWith({name!r}));
      const button = row?.querySelector('button[title="View logs"]');
      if (!button) return false;
      button.click();
      return true;
    }})()""", what=f"the View logs button of {name}")
    page.wait_for("document.querySelector('[data-log-drawer]') !== null", what="the log drawer")


@unittest.skipIf(real_engine.unavailable(), real_engine.unavailable() or "")
class Streams(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.engine = real_engine.Engine()
        cls.addClassCleanup(cls.engine.close)
        cls.engine.start()
        cls.session = session(env=cls.engine.env(), before_start=lambda s: stand_in(s, "colima", COLIMA))
        cls.addClassCleanup(cls.session.close)
        cls.addClassCleanup(show_output, cls.session)
        cls.session.start()
        cls.page = cls.session.page()
        cls.page.wait_for("document.readyState === 'complete'", what="the page to load")

    def tearDown(self):
        self.page.eval("location.hash = '#/dashboard'")

    def test_a_container_printing_5000_lines_at_once_and_more_leaves_the_page_answering(self):
        name = "chatty"
        # Quiet until the drawer follows it, then 5,000 lines at once, then as fast as it can.
        self.engine.docker("run", "-d", "--name", name, real_engine.IMAGE, "sh", "-c",
                           "sleep 4; seq 1 5000; i=0; while :; do echo more $i; i=$((i+1)); done")
        self.addCleanup(self.engine.docker, "rm", "-f", name)
        open_logs(self.page, name)
        self.page.wait_for(f"{HELD_LINES} >= 2000", timeout=60 * h.TIME_SCALE, what="a full drawer")
        self.page.run(STALL_PROBE)

        # While it goes on: the page answers at once, and the drawer follows the newest lines.
        seen = set()
        for _ in range(10):
            started = time.monotonic()
            self.assertEqual(self.page.eval("1 + 1"), 2)
            self.assertLess(time.monotonic() - started, 2.0 * h.TIME_SCALE, "the page must keep answering")
            seen.add(self.page.eval(LAST_LINE))
            time.sleep(0.3)
        self.assertGreater(len(seen), 3, "the drawer keeps up with the container")
        self.assertLessEqual(self.page.eval(HELD_LINES), 2000)
        self.assertRegex(self.page.eval(LAST_LINE), r"^\S+Z more \d+$")
        worst = self.page.eval("window.__stall.worst")
        # Loose enough for a busy machine of two cores; a page that cannot keep up freezes for minutes.
        self.assertLess(worst, 1000 * h.TIME_SCALE, f"the page's main thread stalled for {worst:.0f} ms")

        # The close button acts promptly.
        started = time.monotonic()
        self.page.eval("document.querySelector('[data-log-drawer] button[aria-label=\"Close\"]').click()")
        self.page.wait_for("document.querySelector('[data-log-drawer]') === null", timeout=5 * h.TIME_SCALE,
                           what="the drawer to close")
        self.assertLess(time.monotonic() - started, 3.0 * h.TIME_SCALE)
        self.assertEqual(self.page.eval("1 + 1"), 2)

    def test_the_drawer_answers_real_keys_and_hands_the_focus_back(self):
        name = "ticking"
        self.engine.docker("run", "-d", "--name", name, real_engine.IMAGE, "sh", "-c",
                           "i=0; while :; do echo tick $i; i=$((i+1)); sleep 0.1; done")
        self.addCleanup(self.engine.docker, "rm", "-f", name)
        open_logs(self.page, name)
        self.page.wait_for("document.activeElement?.closest('[data-log-drawer]') != null",
                           what="the focus inside the drawer")
        self.assertEqual(self.page.eval("document.querySelector('[data-log-drawer]').getAttribute('aria-label')"),
                         f"Logs of {name}")
        window = self.session.window("Colima Vindle")
        self.session.run_tool(["xdotool", "windowfocus", "--sync", str(window.id)])

        def press(keys):
            self.session.run_tool(["xdotool", "key", "--clearmodifiers", keys])

        # This web view sends Shift+Tab as an unnamed key: it must still walk back, and not close.
        press("shift+Tab")
        self.page.wait_for("document.activeElement?.getAttribute('aria-label') === 'Close'",
                           what="Shift+Tab to reach the drawer's close button")
        press("Escape")
        self.page.wait_for("document.querySelector('[data-log-drawer]') === null", timeout=5 * h.TIME_SCALE,
                           what="Escape to close the drawer")
        focused = self.page.wait_for("""(() => {
          const f = document.activeElement;
          return f?.getAttribute('title') === 'View logs' ? f.closest('tr').querySelector('td').textContent : null;
        })()""", what="the focus back on a View logs button")
        self.assertTrue(focused.startswith(name), focused)

    def test_colima_output_reaches_the_panel_and_an_empty_line_keeps_its_height(self):
        self.page.eval("location.hash = '#/dashboard'")
        self.page.wait_for("""(() => {
          const b = [...document.querySelectorAll('button')].find(b => b.textContent.startsWith('Output'));
          if (!b) return false;
          if (!document.querySelector('[data-output-lines]')) b.click();
          return true;
        })()""", what="the output panel")
        reply = self.page.invoke("colima_start", {"args": {"cpu": 2, "memory_gib": 2, "disk_gib": 60}}, timeout=60 * h.TIME_SCALE)
        self.assertTrue(reply["ok"], reply)
        rows = self.page.wait_for("""(() => {
          const rows = [...document.querySelectorAll('[data-output-lines] [data-line-id]')];
          if (!rows.some(r => r.textContent === '\u2713 done')) return null;
          return rows.map(r => [r.textContent, r.getBoundingClientRect().height]);
        })()""", what="the run's closing line")
        texts = [t for t, _ in rows]
        first = texts.index("first")
        self.assertEqual(texts[first:first + 4], ["first", "", "third", "\u2713 done"])
        heights = {t: height for t, height in rows}
        self.assertGreater(heights[""], 0)
        self.assertEqual(heights[""], heights["first"])


if __name__ == "__main__":
    unittest.main()
