"""The tray's status monitor in the running program: what each pass tells the page, what Start
runs, a wedged `colima status`, and the processes the passes leave behind."""

import json
import os
import socket
import threading
import time
import unittest

import harness as h
from apptest import PROGRAM, listen, record_events, session, show_output, stand_in

STATUS_LIMIT = 15  # how long a `colima status` may take before the pass gives up on it

# `status` answers with $STANDIN_STATUS_ERR on stderr and exit $STANDIN_STATUS_EXIT; every run's
# arguments go to ~/colima-args.log, one run a line.
RECORDING_COLIMA = """echo "$*" >> "$HOME/colima-args.log"
case "$1" in
  status) printf "$STANDIN_STATUS_ERR" >&2; exit "${STANDIN_STATUS_EXIT:-0}" ;;
esac
exit 0
"""
NOT_RUNNING = {"STANDIN_STATUS_ERR": "colima is not running\\n", "STANDIN_STATUS_EXIT": "1"}


class FakeEngine:
    """An engine socket that answers its ping (GET /v1.45/_ping) with 200 OK and anything else
    with 404."""

    def __init__(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        self.sock.listen(16)
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                conn.settimeout(5)
                data = b""
                try:
                    while b"\r\n\r\n" not in data:
                        chunk = conn.recv(4096)
                        if not chunk:
                            break
                        data += chunk
                    if data.startswith(b"GET /v1.45/_ping "):
                        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
                                     b"Connection: close\r\n\r\nOK")
                    else:
                        conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                except OSError:
                    pass

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self.thread.join(timeout=10)


def monitored(testcase, script=RECORDING_COLIMA, env=None, engine=False, yaml=None):
    """A started session with the stand-in `colima` on PATH, optionally an engine on the default
    profile's socket and a colima.yaml; everything is ended at the test's end."""
    def prepare(s):
        stand_in(s, "colima", script)
        s.env_changes.update(env or {})
        s.env_changes["DOCKER_HOST"] = None
        profile_dir = os.path.join(s.home, ".colima", "default")
        os.makedirs(profile_dir, exist_ok=True)
        if yaml is not None:
            with open(os.path.join(profile_dir, "colima.yaml"), "w") as f:
                f.write(yaml)
        if engine:
            fake = FakeEngine(os.path.join(profile_dir, "docker.sock"))
            testcase.addCleanup(fake.close)

    s = session(before_start=prepare)
    testcase.addCleanup(s.close)
    testcase.addCleanup(show_output, s)
    s.start()
    return s


def colima_runs(s):
    try:
        with open(os.path.join(s.home, "colima-args.log")) as f:
            return [line.strip() for line in f]
    except FileNotFoundError:
        return []


def entries(tray):
    """[(label, enabled)] of the two status lines and the three actions, in menu order."""
    menu = tray.layout()
    return [(e["label"], e["enabled"]) for e in menu[:6] if e["type"] != "separator"]


class PassEvents(unittest.TestCase):
    def test_ping_then_status_after_every_pass(self):
        cases = [
            ("stopped, no engine", NOT_RUNNING, False,
             False, {"state": "stopped", "profile": "default", "arch": None, "runtime": None}),
            ("running, engine answers",
             {"STANDIN_STATUS_ERR": "INFO[0000] colima is running\\narch: aarch64\\nruntime: docker\\n",
              "STANDIN_STATUS_EXIT": "0"}, True,
             True, {"state": "running", "profile": "default", "arch": "aarch64", "runtime": "docker"}),
        ]
        for name, env, engine, ping, status in cases:
            with self.subTest(name):
                s = monitored(self, env=env, engine=engine)
                page = s.page()
                page.wait_for("document.readyState === 'complete'", what="the page to load")
                record_events(page)
                # Status first: a ping recorded afterwards always has its status recorded too.
                status_id = listen(page, "colima:status")
                ping_id = listen(page, "docker:ping")

                def passes():
                    got = [(e["name"], e["payload"]) for e in page.eval("window.__harnessEvents || []")
                           if e["id"] in (ping_id, status_id)]
                    while got and got[0][0] != "docker:ping":
                        got.pop(0)  # the end of a pass that began before the listeners
                    return got if len(got) >= 4 else None

                try:
                    got = h.wait_until(passes, 4 * STATUS_LIMIT * h.TIME_SCALE, "two passes at the page")
                    self.assertEqual(got[:4], [("docker:ping", ping), ("colima:status", status)] * 2)
                finally:
                    s.close()


class StartFromTheTray(unittest.TestCase):
    def test_start_takes_the_sizes_from_colima_yaml(self):
        cases = [
            ("cpu only", "cpu: 4\n", "start --profile default --cpu 4 --memory 2 --disk 60"),
            ("malformed", "cpu: [\n", "start --profile default --cpu 2 --memory 2 --disk 60"),
        ]
        for name, yaml, expected in cases:
            with self.subTest(name):
                s = monitored(self, env=NOT_RUNNING, yaml=yaml)
                try:
                    tray = s.tray()
                    h.wait_until(lambda: tray.entry("Start Colima")["enabled"], 4 * STATUS_LIMIT * h.TIME_SCALE,
                                 "Start to be enabled in the stopped state")
                    tray.click(tray.entry("Start Colima")["id"])
                    starts = h.wait_until(lambda: [r for r in colima_runs(s) if not r.startswith("status")],
                                          h.CALL_TIMEOUT, "colima start to run")
                    self.assertEqual(starts, [expected])
                finally:
                    s.close()


class WedgedStatus(unittest.TestCase):
    def test_hanging_status_gives_unknown_and_no_actions(self):
        s = monitored(self, script="exec sleep 120\n")
        tray = s.tray()
        h.wait_until(lambda: tray.layout()[0]["label"] == "? Colima: unknown",
                     (STATUS_LIMIT + 45) * h.TIME_SCALE, "the Colima line to read unknown")
        waited = time.monotonic() - s.started_at
        self.assertGreaterEqual(waited, STATUS_LIMIT - 1, "the status run was given up before its limit")
        self.assertEqual(entries(tray), [
            ("? Colima: unknown", False),
            ("\u25CB Docker: not reachable", False),
            ("Start Colima", False),
            ("Stop Colima", False),
            ("Restart Colima", False),
        ])


def stand_ins(path):
    """Pids of live processes running the stand-in at `path`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                if path.encode() not in f.read():
                    continue
            with open(f"/proc/{entry}/stat", "rb") as f:
                if f.read().rsplit(b")", 1)[1].split()[0] != b"Z":
                    found.append(int(entry))
        except (OSError, IndexError):
            continue
    return found


class NothingLeftBehind(unittest.TestCase):
    def test_three_passes_leave_no_process(self):
        s = monitored(self, env=NOT_RUNNING)
        colima = os.path.join(s.home, "bin", "colima")
        pid = s.proc.pid
        s.page().wait_for("document.readyState === 'complete'", what="the page to load")
        h.wait_until(lambda: colima_runs(s), 4 * STATUS_LIMIT * h.TIME_SCALE, "the first pass")

        def quiet():
            """The program's descendants, at a moment when no stand-in runs and no child of the
            program is left unreaped."""
            tree = h.descendants(pid)
            if stand_ins(colima) or h.zombies_under([pid, *tree]):
                return None
            return sorted(tree)

        def settled():
            """The descendants that live across two quiet moments: a child caught between its
            spawn and its exec (it still runs the program's image) or in the middle of its exit
            is in one read only."""
            first = quiet()
            if not first:  # WebKit's processes are always there
                return None
            time.sleep(0.3)
            return first if quiet() == first else None

        before = h.wait_until(settled, h.CALL_TIMEOUT, "a moment between passes")
        runs_before = len(colima_runs(s))
        h.wait_until(lambda: len(colima_runs(s)) - runs_before >= 3, 4 * STATUS_LIMIT * h.TIME_SCALE,
                     "three passes")
        self.assertTrue(s.running(), s.describe())

        def clean():
            return settled() == before
        try:
            h.wait_until(clean, h.CALL_TIMEOUT, "the processes of the start")
        except h.HarnessError:
            tree = h.descendants(pid)
            self.fail(f"descendants {sorted(tree)} (at the start {before}), stand-ins {stand_ins(colima)}, "
                      f"zombies {h.zombies_under([pid, *tree])}")
        self.assertEqual(set(colima_runs(s)), {"status --profile default"})


def instances(s, exe):
    """Pids of the session's processes that run the file `exe` (by device and inode)."""
    want = os.stat(exe)
    found = set()
    for pid in h.leftover_processes(s.token):
        try:
            st = os.stat(f"/proc/{pid}/exe")
        except OSError:
            continue
        if (st.st_dev, st.st_ino) == (want.st_dev, want.st_ino):
            found.add(pid)
    return found


class NeverRunsItself(unittest.TestCase):
    def test_its_own_path_in_the_settings_starts_no_second_instance(self):
        program = os.path.realpath(PROGRAM)

        def prepare(s):
            stand_in(s, "colima", RECORDING_COLIMA)
            s.env_changes.update(NOT_RUNNING)
            s.env_changes["DOCKER_HOST"] = None
            # Written by hand, as the settings dialog refuses it.
            settings = os.path.join(s.home, ".config", "colima-vindle")
            os.makedirs(settings, exist_ok=True)
            with open(os.path.join(settings, "settings.json"), "w") as f:
                json.dump({"colima_binary_path": program}, f)

        s = session(before_start=prepare)
        self.addCleanup(s.close)
        self.addCleanup(show_output, s)
        s.start()
        tray = s.tray()
        # A pid counts once it is seen twice, half a second apart: a child between its spawn and
        # its exec still runs the program's file for a moment.
        most, seen = 0, instances(s, program)
        began = time.monotonic()
        while time.monotonic() - began < 20 * h.TIME_SCALE and most <= 1:
            time.sleep(0.5)
            now = instances(s, program)
            most = max(most, len(seen & now))
            seen = now
        self.assertEqual(most, 1, f"{most} instances of the program at once\n{s.describe()}")
        self.assertTrue(s.running(), s.describe())
        # The search went on past the program to the colima on PATH.
        self.assertEqual(tray.layout()[0]["label"], "\u25CB Colima: stopped \u00B7 default")
        self.assertGreaterEqual(len(colima_runs(s)), 3, "fewer status passes than 20 s should give")


if __name__ == "__main__":
    unittest.main()
