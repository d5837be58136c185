"""The page's frame in the running program: the sidebar, its navigation and Docker indicator, and
the window's focus reaching the page. Uses the app harness of tests/app."""

import socket
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import harness as h
from apptest import ProgramCase, TITLE

SIDEBAR = """(() => {
  const aside = document.querySelector('aside');
  if (!aside) return null;
  const links = [...aside.querySelectorAll('nav a')];
  return {
    brand: aside.querySelector('img + span')?.textContent ?? null,
    links: links.map(a => a.textContent),
    current: links.filter(a => a.getAttribute('aria-current') === 'page').map(a => a.textContent),
    docker: [...aside.querySelectorAll('span')].map(s => s.textContent)
      .find(t => ['Checking\u2026', 'Docker connected', 'Docker unreachable'].includes(t)) ?? null,
    hash: location.hash,
  };
})()"""


def sidebar(page):
    return page.eval(SIDEBAR)


class SilentEngine:
    """Accepts connections and never answers: a ping waits for its whole time limit."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.held = []
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.held.append(conn)

    def close(self):
        self.sock.close()
        for c in self.held:
            c.close()


class AnsweringEngine:
    """Answers every request with 200 "OK", as the engine's ping does."""

    def __init__(self):
        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", "2")
                self.send_header("Api-Version", "1.45")
                self.end_headers()
                self.wfile.write(b"OK")

            do_HEAD = do_GET

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class WithEngine(ProgramCase):
    engine_class = None

    @classmethod
    def setUpClass(cls):
        if cls.engine_class is None:
            cls.env = {"DOCKER_HOST": f"tcp://127.0.0.1:{h.free_port()}"}
        else:
            cls.engine = cls.engine_class()
            cls.addClassCleanup(cls.engine.close)
            cls.env = {"DOCKER_HOST": f"tcp://127.0.0.1:{cls.engine.port}"}
        super().setUpClass()
        # The page opens without a hash and lands on the dashboard.
        cls.page.wait_for("(%s)?.current.length > 0" % SIDEBAR, what="the sidebar with a current link")
        cls.first = sidebar(cls.page)


class SidebarWithoutEngine(WithEngine):
    def test_sidebar_reads_the_brand_and_the_four_links_on_the_dashboard(self):
        got = self.first
        self.assertEqual(got["brand"], "Colima Vindle")
        self.assertEqual(got["links"], ["Dashboard", "Containers", "Images", "Volumes"])
        self.assertEqual(got["hash"], "#/dashboard")
        self.assertEqual(got["current"], ["Dashboard"])
        self.assertTrue(self.page.eval("document.querySelector('aside img').naturalWidth === 1024"))

    def test_indicator_reads_unreachable_with_nothing_listening(self):
        self.page.wait_for("(%s).docker === 'Docker unreachable'" % SIDEBAR, timeout=30,
                           what="the indicator to read Docker unreachable")

    def test_links_change_the_address_and_the_current_marking(self):
        for path, label in [("#/containers", "Containers"), ("#/images", "Images"),
                            ("#/volumes", "Volumes"), ("#/dashboard", "Dashboard")]:
            with self.subTest(path=path):
                self.page.eval(f"document.querySelector('aside a[href=\"{path}\"]').click()")
                self.page.wait_for(f"(%s).hash === '{path}'" % SIDEBAR, what=f"the address {path}")
                got = self.page.wait_for(
                    f"(() => {{ const s = {SIDEBAR}; return s.current.length === 1 && s.current[0] === '{label}' && s; }})()",
                    what=f"{label} marked current")
                self.assertEqual(got["current"], [label])
                self.assertEqual(self.page.eval("document.querySelector('main h1')?.textContent"), label)


class SidebarWithSilentEngine(WithEngine):
    engine_class = SilentEngine

    def test_indicator_reads_checking_while_the_engine_has_not_answered(self):
        time.sleep(2)
        self.assertEqual(sidebar(self.page)["docker"], "Checking\u2026")


class SidebarWithAnsweringEngine(WithEngine):
    engine_class = AnsweringEngine

    def test_indicator_reads_connected(self):
        self.page.wait_for("(%s).docker === 'Docker connected'" % SIDEBAR, timeout=30,
                           what="the indicator to read Docker connected")


class WindowFocus(WithEngine):
    """The page refetches its queries when the window regains focus; in the web view that is the
    window's focus event, since switching windows does not change the page's visibility."""

    def test_regaining_focus_reaches_the_page_as_a_focus_event(self):
        self.page.run("""
            window.__focusSeen = 0;
            window.addEventListener('focus', () => { window.__focusSeen += 1; });
            return true;
        """)
        program = self.session.window(TITLE).id
        d = self.session.x()
        other = d.screen().root.create_window(0, 0, 200, 100, 0, d.screen().root_depth)
        other.map()
        d.sync()
        try:
            for round_ in range(2):
                with self.subTest(round=round_):
                    before = self.page.eval("window.__focusSeen")
                    self.session.run_tool(["xdotool", "windowfocus", "--sync", str(other.id)])
                    self.session.run_tool(["xdotool", "windowfocus", "--sync", str(program)])
                    self.page.wait_for(f"window.__focusSeen > {before}", timeout=10,
                                       what="the page's focus event")
                    self.assertEqual(self.page.eval("document.visibilityState"), "visible")
        finally:
            other.destroy()
            d.sync()


if __name__ == "__main__":
    unittest.main()
