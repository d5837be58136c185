"""The window "main" as the desktop sees it, closing it, and the death of its page's process."""

import contextlib
import os
import signal
import time
import unittest

import engine as real_engine
import harness as h
from apptest import ProgramCase, RECORDER, TITLE, session, settled


class Window(ProgramCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.window = cls.session.window(TITLE)

    def test_title(self):
        self.assertEqual(self.window.name(), TITLE)

    def test_opens_at_its_size(self):
        self.assertEqual(self.window.geometry(), (1200, 780))

    def test_size_limits(self):
        hints = self.window.normal_hints()
        self.assertEqual(hints.get("minimum"), (900, 600))
        # A maximum (GTK sets max = min = size for a window that cannot be resized) must not be there.
        self.assertNotIn("maximum", hints)

    def test_icon(self):
        icons = self.window.icons()
        sizes = [(w, hgt) for w, hgt, _ in icons]
        self.assertIn((32, 32), sizes)
        for w, hgt, pixels in icons:
            if (w, hgt) == (32, 32):
                opaque = sum(1 for p in pixels if p >> 24)
                self.assertGreater(opaque, 0, "the 32 x 32 icon is fully transparent")


class Closing(unittest.TestCase):
    def test_closing_the_window_ends_the_program_with_status_0(self):
        with session() as s:
            window = s.window(TITLE)
            icon = s.tray().icon_file()  # the tray icon does not keep the program alive
            window.request_close()
            self.assertEqual(s.wait(), 0, s.describe())
            self.assertFalse(os.path.exists(icon), "the tray icon's temporary file is left behind")


def web_processes(s):
    out = []
    for pid in h.descendants(s.proc.pid):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().startswith("WebKitWebProces"):
                    out.append(pid)
        except OSError:
            pass
    return out


def kill_page(s, page):
    """SIGKILLs the page's web process, as the kernel's OOM killer would, while the page has
    rounds of events on their way (it sends itself a stream of them)."""
    page.run("""
      const ipc = window.webkit.messageHandlers.ipc;
      const id = JSON.parse(await ipc.postMessage({cmd: 'plugin:event|listen',
                                                   args: {event: 'test:flood', target: {kind: 'Any'}, handler: 1}})).value;
      window.__vindle__.deliver = ((deliver) => function (lid, name, payload) {
        if (lid !== id) return deliver.apply(this, arguments);
      })(window.__vindle__.deliver);
      const line = 'x'.repeat(200);
      window.__flood = setInterval(() => {
        for (let i = 0; i < 500; i++) ipc.postMessage({cmd: 'plugin:event|emit', args: {event: 'test:flood', payload: line}});
      }, 1);
      return true;
    """)
    time.sleep(0.5)
    [pid] = h.wait_until(lambda: len(web_processes(s)) == 1 and web_processes(s), 5 * h.TIME_SCALE,
                         "the page's one web process")
    os.kill(pid, signal.SIGKILL)
    h.wait_until(lambda: pid not in web_processes(s), 5 * h.TIME_SCALE, "the killed web process to go")
    return pid


def page_again(s, timeout):
    """A connection to the page loaded anew; the inspector may list the dead one for a moment, so
    each try opens a new connection."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            page = s.page(fresh=True, timeout=3)
            page.wait_for("document.readyState === 'complete' && !!window.__vindle__", timeout=3,
                          what="the page loaded again")
            return page
        except h.HarnessError:
            if time.monotonic() > deadline:
                raise


CONTAINERS_SHOWN = """(() => {
  const link = [...document.querySelectorAll('aside a')].find(a => a.textContent.trim() === 'Containers');
  if (!link) return false;
  if (location.hash !== '#/containers') link.click();
  return location.hash === '#/containers' && [...document.querySelectorAll('h1')].some(e => e.textContent === 'Containers');
})()"""


class PageProcessDeath(unittest.TestCase):
    def test_the_page_comes_back_after_its_process_is_killed(self):
        with session() as s:
            page = s.page()
            page.wait_for("document.readyState === 'complete' && !!window.__vindle__", what="the page")
            killed = kill_page(s, page)
            started = time.monotonic()
            page = page_again(s, 15 * h.TIME_SCALE)
            self.assertLess(time.monotonic() - started, 15 * h.TIME_SCALE)
            self.assertNotIn(killed, web_processes(s))
            # The backend answers the new page, its events reach it (the tray's next status pass),
            # and a click on "Containers" navigates.
            self.assertEqual(page.invoke("host_os", {}), {"ok": True, "value": "linux"})
            page.run(RECORDER)
            page.wait_for("window.__harnessEvents.some(e => e.name === 'docker:ping')", timeout=15 * h.TIME_SCALE,
                          what="an event delivered to the new page")
            page.wait_for(CONTAINERS_SHOWN, timeout=5 * h.TIME_SCALE, what="the Containers page")
            self.assertTrue(s.running())
            self.assertIn("the page's web process ended; loading the page again", s.stdout())
            self.assertIn("crashed", s.stdout())

    def test_a_page_that_keeps_dying_is_not_loaded_again(self):
        with contextlib.ExitStack() as stack:
            # With an engine at hand, the last page follows logs that must end with it, as no new
            # document comes to end them.
            engine = None if real_engine.unavailable() else stack.enter_context(real_engine.Engine())
            ids = []
            if engine:
                for i in range(5):
                    ids.append(engine.docker("run", "-d", "--name", f"calm{i}", real_engine.IMAGE, "sh", "-c",
                                             "echo ready; exec sleep 100000"))
                # The engine's sockets before the program: the logs, and they alone, hold one each.
                sockets = engine.open_sockets()
            s = stack.enter_context(session(env=engine.env() if engine else {}))
            for n in range(3):
                page = page_again(s, 15 * h.TIME_SCALE)
                if engine and n == 2:
                    for id in ids:
                        self.assertTrue(page.invoke("stream_logs", {"id": id})["ok"])
                    h.wait_until(lambda: engine.open_sockets() >= sockets + len(ids), 10 * h.TIME_SCALE,
                                 "the engine to serve the logs")
                kill_page(s, page)
            # A plain message instead of a fourth page: no web process comes back, the window and
            # the program stay, and closing the window still ends the program.
            time.sleep(3 * h.TIME_SCALE)
            self.assertEqual(web_processes(s), [])
            self.assertTrue(s.running())
            self.assertIn("the page is not loaded again", s.stdout())
            if engine:
                # The program's own connections (its event stream, the tray's passes) may remain.
                after = settled(engine.open_sockets, sockets, 2, 5 * h.TIME_SCALE)
                self.assertLessEqual(after, sockets + 2, "the dead page's logs still run")
            window = s.window(TITLE)
            window.request_close()
            self.assertEqual(s.wait(), 0, s.describe())


if __name__ == "__main__":
    unittest.main()
