"""The harness itself, against the bare GTK + WebKitGTK window (bench/bare_window): if these fail,
the app tests cannot be trusted either way."""

import os
import shutil
import subprocess
import unittest

import harness as h

BARE = os.environ.get("BARE_WINDOW", "")


class GVariantText(unittest.TestCase):
    def test_parses_what_gdbus_prints(self):
        cases = [
            ("(true,)", (True,)),
            ("(<[':1.5/org/ayatana/NotificationItem/main_tray']>,)",
             ([":1.5/org/ayatana/NotificationItem/main_tray"],)),
            ("(<objectpath '/MenuBar'>,)", ("/MenuBar",)),
            ("(uint32 7, (0, {'children-display': <'submenu'>}, [<(1, {'label': <'Colima: checking\u2026'>,"
             " 'enabled': <false>}, @av [])>, <(2, {'type': <'separator'>}, @av [])>]))",
             (7, (0, {"children-display": "submenu"},
                  [(1, {"label": "Colima: checking\u2026", "enabled": False}, []),
                   (2, {"type": "separator"}, [])]))),
            (r"('it\'s \u2026 \\ done',)", ("it's \u2026 \\ done",)),
            ("(@a{sv} {}, int32 -3, 2.5)", ({}, -3, 2.5)),
            ("([['Control', 'q']],)", ([["Control", "q"]],)),
            ("()", ()),
        ]
        for text, want in cases:
            with self.subTest(text=text):
                self.assertEqual(h.parse_gvariant(text), want)


@unittest.skipUnless(BARE, "BARE_WINDOW is not set (the bare window is built with VINDLE_BENCH)")
class BareWindow(unittest.TestCase):
    def test_page_window_and_exit(self):
        with h.Session(BARE) as s:
            page = s.page()
            self.assertEqual(page.eval("document.title"), "Bare Window")
            self.assertEqual(page.eval("location.href"), "app://localhost/index.html")
            self.assertEqual(page.await_("fetch('/index.html').then(r => r.headers.get('content-type'))"),
                             "text/html")
            self.assertEqual(page.run("await new Promise(r => setTimeout(r, 10)); return {a: [1, 'x']};"),
                             {"a": [1, "x"]})
            self.assertIsNone(page.eval("undefined"))
            self.assertIsNone(page.eval("null"))

            thrown = [
                ("eval", "(() => { throw new Error('boom') })()", "Error: boom"),
                ("await", "Promise.reject('plain text')", "plain text"),
                ("await", "fetch('/missing.txt')", "TypeError: Load failed"),
                ("run", "throw new TypeError('bad')", "TypeError: bad"),
            ]
            for how, expr, value in thrown:
                with self.subTest(how=how, expr=expr):
                    with self.assertRaises(h.JSError) as cm:
                        getattr(page, {"eval": "eval", "await": "await_", "run": "run"}[how])(expr)
                    self.assertEqual(cm.exception.value, value)

            # A reload replaces the inspector's target; the page object follows it.
            page.eval("setTimeout(() => location.reload(), 0), 1")
            self.assertEqual(page.wait_for("performance.getEntriesByType('navigation')[0].type === 'reload'"
                                           " && document.readyState === 'complete'"), True)

            window = s.window("Bare Window")
            self.assertEqual(window.name(), "Bare Window")
            self.assertEqual(window.geometry(), (1200, 780))
            self.assertEqual(window.normal_hints().get("minimum"), (900, 600))
            self.assertTrue(h.descendants(s.proc.pid), "the web view's processes are children")

            window.request_close()
            self.assertEqual(s.wait(), 0)

    def test_nothing_outlives_the_session(self):
        # A process that leaves the program's process group (setsid) must still be ended.
        escape = ["sh", "-c", 'setsid sleep 600 & exec "$@"', "sh"]
        with h.Session(BARE, wrapper=escape) as s:
            s.page()
            token = s.token
            pids = [s.proc.pid, *h.descendants(s.proc.pid)]
            self.assertTrue(h.leftover_processes(token))
        self.assertEqual(h.leftover_processes(token), [])
        for pid in pids:
            with self.subTest(pid=pid):
                self.assertFalse(os.path.exists(f"/proc/{pid}/cmdline") and _live(pid))

    def test_nothing_outlives_a_killed_harness(self):
        # What a time limit does to a test: the harness dies without closing its session.
        script = ("import os, sys; sys.path.insert(0, %r); import harness as h\n"
                  "s = h.Session(%r); s.start(); s.page(); print(s.token, s.tmp, flush=True); os._exit(0)\n"
                  % (os.path.dirname(os.path.abspath(h.__file__)), BARE))
        r = subprocess.run([h.PYTHON, "-c", script], capture_output=True, text=True, timeout=120)
        token, _, tmp = r.stdout.strip().partition(" ")
        self.assertTrue(token, r.stderr)
        self.addCleanup(shutil.rmtree, tmp, True)
        self.addCleanup(lambda: [os.kill(pid, 9) for pid in h.leftover_processes(token)])
        h.wait_until(lambda: not h.leftover_processes(token), 20, "the session's processes to end")

    def test_program_that_dies_is_reported(self):
        with h.Session("/bin/sh", args=["-c", "echo out; echo err >&2; exit 7"]) as s:
            self.assertEqual(s.wait(), 7)
            self.assertEqual(s.stdout(), "out\n")
            self.assertEqual(s.stderr(), "err\n")
            with self.assertRaises(h.HarnessError) as cm:
                s.page(timeout=5)
            self.assertIn("exited (7)", str(cm.exception))


def _live(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            return f.read().rsplit(b")", 1)[1].split()[0] != b"Z"
    except OSError:
        return False


@unittest.skipUnless(h.can_hide_files(), "no private mount namespace here (needs root with CAP_SYS_ADMIN)")
class IndicatorUnloadable(unittest.TestCase):
    def test_dlopen_fails_inside_the_wrapper_only(self):
        files = h.indicator_library_files()
        self.assertTrue(files, "no indicator library installed")
        probe = [h.PYTHON, "-c",
                 "import ctypes,sys\n"
                 "for n in ('libayatana-appindicator3.so.1', 'libappindicator3.so.1'):\n"
                 "    try: ctypes.CDLL(n); print(n, 'loaded')\n"
                 "    except OSError as e: print(n, 'failed')\n"]
        inside = subprocess.run([*h.without_indicator_library(), *probe], capture_output=True, text=True, timeout=30)
        self.assertEqual(inside.returncode, 0, inside.stderr)
        self.assertNotIn("loaded", inside.stdout)
        outside = subprocess.run(probe, capture_output=True, text=True, timeout=30)
        self.assertIn("libayatana-appindicator3.so.1 loaded", outside.stdout)


if __name__ == "__main__":
    unittest.main()
