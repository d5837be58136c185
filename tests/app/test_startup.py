"""Start-up as a whole: what ends it, and what the log-level variable lets through."""

import os
import subprocess
import tempfile
import time
import unittest

import harness as h
from apptest import PROGRAM, TITLE, session, show_output

# GTK writes this through GLib's logging when it cannot load a module named in GTK_MODULES; the
# program forwards it into its own log at info level, which makes it a record that every run has.
GTK_MODULE = "vindle-no-such-module"
INFO_RECORD = f'Failed to load module "{GTK_MODULE}"'
# The engine event listener's record when no engine answers (debug level).
DEBUG_RECORD = "event listener: docker not available: "


@unittest.skipUnless(h.can_hide_files(), "no private mount namespace here (needs root with CAP_SYS_ADMIN)")
class WithoutIndicatorLibrary(unittest.TestCase):
    def test_ends_with_101_after_the_window_was_created(self):
        with session(wrapper=h.without_indicator_library()) as s:
            status = s.wait()
            show_output(s)
            self.assertEqual(status, 101)
            self.assertRegex(s.stderr(), r"(?m)^Failed to setup app: .*indicator")
            windows = [(w, hgt, mapped) for _, w, hgt, mapped in s.toplevels()]
            self.assertIn((1200, 780, True), windows, "the window was never created and shown")


class WithoutDisplay(unittest.TestCase):
    def test_ends_with_101_and_the_shells_reason(self):
        with tempfile.TemporaryDirectory() as home:
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "LANG": "C.UTF-8"}
            done = subprocess.run([PROGRAM], env=env, capture_output=True, text=True, timeout=60 * h.TIME_SCALE,
                                  start_new_session=True)
        self.assertEqual(done.returncode, 101, done.stderr)
        self.assertRegex(done.stderr, r"(?m)^error while running colima-vindle: .*display")


class UnusableTmpdir(unittest.TestCase):
    def test_the_tray_icon_goes_to_tmp_with_a_warning(self):
        for kind in ("a missing folder", "a file"):
            with self.subTest(kind):
                def prepare(s):
                    path = os.path.join(s.tmp, "not-a-folder")
                    if kind == "a file":
                        open(path, "w").close()
                    s.env_changes["TMPDIR"] = path

                with session(before_start=prepare) as s:
                    icon = s.tray().icon_file()
                    self.assertTrue(icon.startswith("/tmp/colima-vindle-tray-"), icon)
                    self.assertTrue(os.path.isfile(icon), icon)
                    h.wait_until(lambda: "the temporary folder cannot be used" in s.stdout(), h.CALL_TIMEOUT,
                                 "the warning in the log")
                    record = next(line for line in s.stdout().splitlines() if "the temporary folder" in line)
                    self.assertIn("WARN", record.upper())
                    self.assertIn(s.env["TMPDIR"], record)
                    s.window(TITLE).request_close()
                    self.assertEqual(s.wait(), 0, s.describe())


class LogLevel(unittest.TestCase):
    def run_program(self, value, debug_expected=False):
        env = {"GTK_MODULES": GTK_MODULE, "VINDLE_LOG": value}
        with session(env=env) as s:
            s.window(TITLE)
            s.tray()
            # The event listener starts right after the tray and tries the engine at once.
            if debug_expected:
                h.wait_until(lambda: DEBUG_RECORD in s.stdout(), h.CALL_TIMEOUT, "the debug record")
            else:
                time.sleep(3 * h.TIME_SCALE)
            s.window(TITLE).request_close()
            self.assertEqual(s.wait(), 0, s.describe())
            return s.stdout(), s.stderr()

    def test_filter_from_the_environment(self):
        cases = [
            # value, info record written, debug record written
            (None, True, False),
            ("info", True, False),
            ("not a filter ][", True, False),
            ("\udcffdebug", True, False),  # not valid text (the byte 0xff)
            ("debug", True, True),
            ("warn", False, False),
            # target=level: a target covers its "::" descendants, the most specific one wins.
            ("warn,colima_vindle_lib::docker=debug", False, True),
            ("debug,colima_vindle_lib=info", True, False),
            ("info,colima_vindle_lib::dock=debug", True, False),
        ]
        for value, info, debug in cases:
            with self.subTest(VINDLE_LOG=ascii(value)):
                out, _err = self.run_program(value, debug)
                self.assertEqual(INFO_RECORD in out, info, out)
                self.assertEqual(DEBUG_RECORD in out, debug, out)

    def test_empty_value_writes_nothing(self):
        out, _err = self.run_program("")
        self.assertEqual(out, "")


if __name__ == "__main__":
    unittest.main()
