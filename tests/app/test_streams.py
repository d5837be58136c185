"""Streams that keep up, in the program against a real Docker Engine: a container that prints
thousands of lines at once and then goes on printing leaves the page answering and the log
drawer's close button prompt; colima's output reaches the panel, an empty line one line high.
Streams that end: a stopped log lets go of its connection whatever the container does, and so do
the logs of a page that was loaded again. An engine that floods its events does not flood the
program."""

import os
import shutil
import socket
import tempfile
import threading
import time
import unittest

import harness as h
from apptest import least, session, settled, show_output, stand_in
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


def open_fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


# Follows and stops `id` `n` times, each stop once the tail's line has arrived (the stream is then
# open on the engine); the number of ":closed" events seen.
OPEN_STOP_PAIRS = """
const post = m => window.webkit.messageHandlers.ipc.postMessage(m);
const listen = async event => JSON.parse(await post({cmd: 'plugin:event|listen',
    args: {event, target: {kind: 'Any'}, handler: 0}})).value;
const seen = {lines: 0, closed: 0};
const lines = await listen('logs:' + ID), closed = await listen('logs:' + ID + ':closed');
const original = window.__vindle__.deliver;
window.__vindle__.deliver = function (id, name, payload) {
  if (id === lines) seen.lines++;
  if (id === closed) seen.closed++;
  return original.apply(this, arguments);
};
try {
  for (let i = 0; i < N; i++) {
    const before = seen.lines;
    await post({cmd: 'stream_logs', args: {id: ID}});
    const started = performance.now();
    while (seen.lines === before) {
      if (performance.now() - started > 20000) throw new Error('no line from the stream of round ' + i);
      await new Promise(r => setTimeout(r, 1));
    }
    await post({cmd: 'stop_log_stream', args: {id: ID}});
  }
  const started = performance.now();
  while (seen.closed < N && performance.now() - started < 10000) await new Promise(r => setTimeout(r, 10));
  return seen.closed;
} finally {
  window.__vindle__.deliver = original;
}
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

    def quiet_container(self, name):
        """A running container that writes one line when it starts and nothing after; its id."""
        id = self.engine.docker("run", "-d", "--name", name, real_engine.IMAGE, "sh", "-c", "echo ready; exec sleep 100000")
        self.addCleanup(self.engine.docker, "rm", "-f", name)
        h.wait_until(lambda: "ready" in self.engine.docker("logs", name), 20, f"{name}'s first line")
        return id

    def test_1000_drawers_opened_and_closed_on_a_quiet_container_leave_no_connection_behind(self):
        id = self.quiet_container("silent")
        pid = self.session.proc.pid
        fds, engine_sockets = open_fds(pid), self.engine.open_sockets()
        pairs = 1000
        closed = self.page.run(f"const ID = {id!r}, N = {pairs};\n{OPEN_STOP_PAIRS}", timeout=600 * h.TIME_SCALE)
        self.assertEqual(closed, pairs, "every stop ends its stream with one \":closed\"")
        # Other work of the program (the tray's passes, the page's polls) comes and goes meanwhile.
        after_fds = settled(lambda: open_fds(pid), fds, 8, 10 * h.TIME_SCALE)
        after_sockets = settled(self.engine.open_sockets, engine_sockets, 8, 10 * h.TIME_SCALE)
        print(f"\n{pairs} open/stop pairs: program fds {fds} -> {after_fds}, "
              f"engine sockets {engine_sockets} -> {after_sockets}")
        self.assertLessEqual(after_fds, fds + 8, "the program's descriptors")
        self.assertLessEqual(after_sockets, engine_sockets + 8, "the engine's connections")
        # The program still reaches the engine and the page still answers.
        self.assertTrue(self.page.invoke("list_containers")["ok"])

    def test_a_reload_stops_the_logs_the_old_page_followed(self):
        ids = [self.quiet_container(f"calm{i}") for i in range(3)]
        pid = self.session.proc.pid
        fds, engine_sockets = open_fds(pid), least(self.engine.open_sockets)
        for id in ids:
            self.assertTrue(self.page.invoke("stream_logs", {"id": id})["ok"])
        # Each followed log holds a connection of its own.
        h.wait_until(lambda: self.engine.open_sockets() >= engine_sockets + len(ids), 10 * h.TIME_SCALE,
                     f"the engine to serve the three logs (it held {engine_sockets} sockets before)")
        self.page.eval("setTimeout(() => location.reload(), 0), 1")
        self.page.wait_for("performance.getEntriesByType('navigation')[0].type === 'reload' && "
                           "document.readyState === 'complete'", what="the reloaded page")
        after_sockets = settled(self.engine.open_sockets, engine_sockets, 2, 5 * h.TIME_SCALE)
        after_fds = settled(lambda: open_fds(pid), fds, 4, 5 * h.TIME_SCALE)
        print(f"\nreload with {len(ids)} logs followed: program fds {fds} -> {after_fds}, "
              f"engine sockets {engine_sockets} -> {after_sockets}")
        self.assertLessEqual(after_sockets, engine_sockets + 2, "the old page's logs still run")
        self.assertLessEqual(after_fds, fds + 4)
        # The new page follows logs as before.
        open_logs(self.page, "calm0")
        self.page.wait_for("document.querySelector('[data-log-drawer] .log-line')?.textContent.endsWith(' ready')",
                           what="the drawer's line after the reload")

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


class FloodingEngine:
    """An engine on a Unix socket whose event stream, once `go` is set, sends events as fast as the
    program reads them for `seconds`, numbered in `timeNano` from 1; its lists are empty."""

    ANSWERS = {
        "/_ping": (b"text/plain", b"OK"),
        "/containers/json": (b"application/json", b"[]"),
        "/images/json": (b"application/json", b"[]"),
        "/volumes": (b"application/json", b'{"Volumes":[]}'),
        "/system/df": (b"application/json", b"{}"),
        "/version": (b"application/json", b'{"Version":"27.0.0","ApiVersion":"1.45","Os":"linux","Arch":"amd64"}'),
    }

    def __init__(self, path, seconds):
        self.seconds = seconds
        self.go = threading.Event()
        self.sent = 0
        self.done = threading.Event()
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        self.sock.listen(64)
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        with conn:
            try:
                head = b""
                while b"\r\n\r\n" not in head:
                    data = conn.recv(4096)
                    if not data:
                        return
                    head += data
                target = head.split(b" ", 2)[1].decode()
                path = target.split("?")[0].removeprefix("/v1.45")
                if path == "/events":
                    self._flood(conn)
                    return
                kind, body = self.ANSWERS.get(path, (b"application/json", b'{"message":"not here"}'))
                status = b"200 OK" if path in self.ANSWERS else b"404 Not Found"
                conn.sendall(b"HTTP/1.1 " + status + b"\r\nContent-Type: " + kind + b"\r\nContent-Length: " +
                             str(len(body)).encode() + b"\r\n\r\n" + body)
            except OSError:
                pass

    def _flood(self, conn):
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n")
        if self.sent or not self.go.wait(120):
            time.sleep(120)  # one flood only: a later attempt stays quiet
            return
        end = time.monotonic() + self.seconds
        n = 0
        while time.monotonic() < end:
            block = "".join('{"Type":"container","Action":"exec_start","Actor":{"ID":"c%d","Attributes":'
                            '{"name":"flood"}},"scope":"local","time":1,"timeNano":%d}\n' % (i % 7, i)
                            for i in range(n + 1, n + 2001)).encode()
            n += 2000
            conn.sendall(b"%x\r\n" % len(block) + block + b"\r\n")
            self.sent = n
        self.done.set()
        conn.sendall(b"0\r\n\r\n")

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


# Counts the "docker:event" deliveries and checks that their numbers follow one another.
FLOOD_PROBE = """
window.__flood = {n: 0, last: 0, out_of_order: 0};
const original = window.__vindle__.deliver;
window.__vindle__.deliver = function (id, name, payload) {
  if (name === 'docker:event') {
    const p = typeof payload === 'string' ? JSON.parse(payload) : payload;
    if (p.timeNano !== window.__flood.last + 1) window.__flood.out_of_order++;
    window.__flood.last = p.timeNano;
    window.__flood.n++;
  }
  return original.apply(this, arguments);
};
return true;
"""


class EventFlood(unittest.TestCase):
    SECONDS = 20

    def test_an_engine_flooding_events_leaves_memory_bounded_and_the_page_answering(self):
        root = tempfile.mkdtemp(prefix="vfl-", dir="/tmp")  # short: socket paths are limited
        self.addCleanup(shutil.rmtree, root, True)
        sock = os.path.join(root, "engine.sock")
        engine = FloodingEngine(sock, self.SECONDS)
        self.addCleanup(engine.close)
        s = session(env={"DOCKER_HOST": f"unix://{sock}"})
        self.addCleanup(s.close)
        self.addCleanup(show_output, s)
        s.start()
        page = s.page()
        page.wait_for("document.readyState === 'complete'", what="the page to load")
        page.run(FLOOD_PROBE)
        time.sleep(2)
        pid = s.proc.pid
        private = lambda: h.memory_kib(pid).get("Private", 0)
        before = private()
        engine.go.set()
        peak, slowest = before, 0.0
        while not engine.done.is_set():
            started = time.monotonic()
            self.assertEqual(page.eval("1 + 1", timeout=10 * h.TIME_SCALE), 2)
            slowest = max(slowest, time.monotonic() - started)
            peak = max(peak, private())
            time.sleep(0.5)
        flood = page.eval("window.__flood")
        print(f"\nevent flood of {self.SECONDS} s: {engine.sent} sent, {flood['n']} delivered, "
              f"main process {before // 1024} -> peak {peak // 1024} MiB, slowest answer {slowest * 1000:.0f} ms")
        self.assertGreater(flood["n"], 0)
        self.assertEqual(flood["out_of_order"], 0, "events out of order or lost")
        self.assertLess((peak - before) // 1024, 64, "MiB the main process grew by")
        self.assertLess(slowest, 3.0 * h.TIME_SCALE, "the page must keep answering")
        # Every event read is delivered, in order, once the page has caught up.
        page.wait_for(f"window.__flood.n === {engine.sent}", timeout=60 * h.TIME_SCALE, what="the last events")


if __name__ == "__main__":
    unittest.main()
