#!/usr/bin/env python3
"""The tray, its actions and its status monitor as a tray host sees them: run under a private X server and session bus (xvfb-run,
dbus-run-session) with status-notifier-watcher as the host. Reads the item and its menu over D-Bus
(com.canonical.dbusmenu) and clicks entries, as a desktop would."""
import os
import queue
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time

PROBE = sys.argv[1]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, flush=True)


def gdbus(*args, timeout=10):
    r = subprocess.run(["gdbus", "call", "--session", *args], capture_output=True, text=True, timeout=timeout)
    if r.returncode != 0:
        raise RuntimeError(f"gdbus {' '.join(args)}: {r.stderr.strip()}")
    return r.stdout.strip()


def strings(text):
    return re.findall(r"'([^']*)'", text)


def wait_for(fn, limit, what):
    end = time.monotonic() + limit
    while True:
        try:
            v = fn()
            if v:
                return v
        except RuntimeError:
            pass
        if time.monotonic() > end:
            raise SystemExit(f"timed out waiting for {what}")
        time.sleep(0.2)


def layout_items(text):
    """(dbusmenu id, properties text) of each top-level entry, in order."""
    return [(int(m.group(1)), m.group(2)) for m in re.finditer(r"<\((\d+), \{([^}]*)\}, @av \[\]\)>", text)]


def label_of(props):
    m = re.search(r"'label': <'([^']*)'>", props)
    return m.group(1) if m else None


STANDIN = """#!/bin/sh
# Stand-in colima: records its arguments; `status` answers as the scenario says.
echo "$*" >> "$HOME/colima-args.log"
case "$1" in
  status) printf "$STANDIN_STATUS_STDERR" >&2; exit "$STANDIN_STATUS_EXIT" ;;
  *) echo "done: $1"; exit 0 ;;
esac
"""


class FakeEngine:
    """Answers every request on a Unix socket with 200 OK, as an engine's ping does."""

    def __init__(self, path):
        import socket
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        self.sock.listen(16)
        self.stopped = False
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while not self.stopped:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                data = b""
                conn.settimeout(5)
                try:
                    while b"\r\n\r\n" not in data:
                        chunk = conn.recv(4096)
                        if not chunk:
                            break
                        data += chunk
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
                                 b"Connection: close\r\n\r\nOK")
                except OSError:
                    pass

    def close(self):
        self.stopped = True
        self.sock.close()


class Probe:
    def __init__(self, home, colima=None, engine=False):
        self.home = home
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), TMPDIR=home,
                   PATH="/usr/bin:/bin", VINDLE_LOG="off")
        env.pop("DOCKER_HOST", None)
        if colima is not None:
            bindir = os.path.join(home, "bin")
            os.makedirs(bindir)
            with open(os.path.join(bindir, "colima"), "w") as f:
                f.write(STANDIN)
            os.chmod(os.path.join(bindir, "colima"), 0o755)
            env["PATH"] = bindir + ":" + env["PATH"]
            env["STANDIN_STATUS_STDERR"], env["STANDIN_STATUS_EXIT"] = colima
        self.engine = FakeEngine(os.path.join(home, ".colima", "default", "docker.sock")) if engine else None
        self.err = open(os.path.join(home, "probe.err"), "w")
        self.proc = subprocess.Popen([PROBE], stdout=subprocess.PIPE, stderr=self.err, text=True,
                                     env=env, cwd=home)
        self.lines = queue.Queue()
        threading.Thread(target=lambda: [self.lines.put((time.monotonic(), l.rstrip("\n")))
                                         for l in self.proc.stdout], daemon=True).start()
        ready = self.next(lambda l: True)
        check(ready is not None and ready[1].startswith("ready /"), f"probe ready line: {ready!r}")
        self.icon = ready[1].split(" ", 1)[1] if ready else ""

    def next(self, pred, limit=30):
        """The next line that `pred` accepts, with the time it came; None after `limit` seconds."""
        end = time.monotonic() + limit
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return None
            try:
                t, l = self.lines.get(timeout=left)
            except queue.Empty:
                return None
            if pred(l):
                return t, l

    def item(self):
        watcher = ["--dest", "org.kde.StatusNotifierWatcher", "--object-path", "/StatusNotifierWatcher"]
        # The item of this probe: the bus name its process owns, once the watcher lists it.
        def registered():
            for name in strings(gdbus(*watcher, "--method", "org.freedesktop.DBus.Properties.Get",
                                      "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems")):
                pid = gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                            "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", name)
                if re.search(rf"\b{self.proc.pid}\b", pid):
                    return name
            return None
        try:
            bus = wait_for(registered, 60, "the item's registration")
        except SystemExit:
            print("watcher lists:", gdbus(*watcher, "--method", "org.freedesktop.DBus.Properties.Get",
                                          "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"),
                  "probe exit:", self.proc.poll(), flush=True)
            with open(os.path.join(self.home, "probe.err")) as f:
                print("probe stderr:", f.read(), flush=True)
            raise
        path = strings(gdbus(*watcher, "--method", "org.kde.StatusNotifierWatcher.GetObjectPathForItemName",
                             bus))[0]
        props = gdbus("--dest", bus, "--object-path", path, "--method", "org.freedesktop.DBus.Properties.GetAll",
                      "org.kde.StatusNotifierItem")
        menu = re.search(r"'Menu': <objectpath '([^']*)'>", props).group(1)
        self.dm = ["--dest", bus, "--object-path", menu]
        return props

    def layout(self):
        return layout_items(gdbus(*self.dm, "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"))

    def click(self, text):
        for mid, p in self.layout():
            if label_of(p) == text:
                gdbus(*self.dm, "--method", "com.canonical.dbusmenu.Event", "--", str(mid), "clicked",
                      "<int32 0>", "0")
                return
        raise SystemExit(f"no entry {text!r}")

    def args_log(self):
        try:
            with open(os.path.join(self.home, "colima-args.log")) as f:
                return [l.strip() for l in f if not l.startswith("status ")]
        except FileNotFoundError:
            return []

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.engine:
            self.engine.close()
        self.err.close()
        with open(os.path.join(self.home, "probe.err")) as f:
            for line in f:
                if "CRITICAL" in line or "WARNING" in line:
                    print("probe said:", line.strip(), flush=True)
        # The watcher drops an item some time after its owner is gone; an item registered meanwhile
        # under the same path could be dropped with it, so the next probe waits for an empty list.
        wait_for(lambda: not strings(gdbus("--dest", "org.kde.StatusNotifierWatcher", "--object-path",
                                           "/StatusNotifierWatcher", "--method",
                                           "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
                                           "RegisteredStatusNotifierItems")), 30, "the watcher to drop the item")


def entries_of(layout):
    """(text or None for a separator, enabled) in order."""
    out = []
    for _, p in layout:
        if "'type': <'separator'>" in p:
            out.append(None)
        else:
            out.append((label_of(p), "'enabled': <false>" not in p))  # dbusmenu leaves out a true flag
    return out


def expect_menu(probe, colima_line, docker_line, start, stop, restart, what):
    expected = [(colima_line, False), (docker_line, False), None, ("Start Colima", start),
                ("Stop Colima", stop), ("Restart Colima", restart), None, ("Show Colima Vindle", True), None,
                ("Quit Colima Vindle", True)]
    # The menu's changes reach the bus from the probe's own loop: allow it a moment.
    end = time.monotonic() + 10
    got = None
    while time.monotonic() < end:
        got = entries_of(probe.layout())
        if got == expected:
            return
        time.sleep(0.1)
    check(False, f"{what}: menu {got} != {expected}")


def scenario_start_up_and_clicks(home):
    """Right after start-up: the start texts, the icon, Show, Quit, the private icon file."""
    probe = Probe(home)
    try:
        icon = probe.icon
        icon_dir = os.path.dirname(icon)
        check(os.path.isfile(icon), "icon file exists")
        check(stat.S_IMODE(os.stat(icon_dir).st_mode) == 0o700, "icon directory is private")
        with open(icon, "rb") as f:
            check(f.read(8) == b"\x89PNG\r\n\x1a\n", "icon file is a PNG")
        props = probe.item()
        check("'Id': <'main-tray'>" in props, "item id main-tray")
        check("'Status': <'Active'>" in props, "item is active")
        check("'Title': <'Colima Vindle'>" in props, "title shown on hover")
        check(f"'IconThemePath': <'{icon_dir}'>" in props, "icon found in its private directory")
        check(f"'IconName': <'{os.path.basename(icon)[:-4]}'>" in props, "icon named by its file")

        layout = probe.layout()
        got = entries_of(layout)
        # The monitor's first pass may already have run; the fixed parts hold either way.
        check(len(got) == 10, f"ten entries, got {len(got)}")
        check([e is None for e in got] == [False, False, True, False, False, False, True, False, True, False],
              "separators at 3, 7 and 9")
        check(got[7] == ("Show Colima Vindle", True) and got[9] == ("Quit Colima Vindle", True), "Show and Quit")
        for _, p in layout:
            check("toggle-type" not in p and "icon-name" not in p, "plain entries")
        quit_props = [p for _, p in layout if label_of(p) == "Quit Colima Vindle"]
        check(bool(quit_props) and "'shortcut': <[['Control', 'q']]>" in quit_props[0], "Quit shows Ctrl+Q")

        is_action = lambda l: not l.startswith("emit")
        probe.click("Start Colima")  # disabled: nothing
        probe.click("Show Colima Vindle")
        r = probe.next(is_action)
        check(r is not None and r[1] == "show_window main", f"Show asks for the window main: {r}")
        probe.click("Show Colima Vindle")
        r = probe.next(is_action)
        check(r is not None and r[1] == "show_window main", "every Show click is acted on")
        probe.click("Quit Colima Vindle")
        r = probe.next(is_action)
        check(r is not None and r[1] == "exit 0", f"Quit asks to exit with 0: {r}")
        rc = probe.proc.wait(timeout=20)
        check(rc == 0, f"exit status 0, got {rc}")
        check(not os.path.exists(icon), "icon file removed at exit")
        check(not os.path.exists(icon_dir), "icon directory removed at exit")
        check(probe.args_log() == [], "no colima run")
    finally:
        probe.stop()


def scenario_not_installed(home):
    probe = Probe(home)
    try:
        probe.item()
        ping = probe.next(lambda l: l.startswith("emit_to"))
        status = probe.next(lambda l: l.startswith("emit_to"))
        check(ping is not None and ping[1] == "emit_to main docker:ping false", f"first event: {ping}")
        check(status is not None and status[1] == 'emit_to main colima:status '
              '{"state":"not_installed","profile":"default","arch":null,"runtime":null}', f"second event: {status}")
        expect_menu(probe, "\u2717 Colima: not installed", "\u25CB Docker: not reachable", False, False, False,
                    "not installed")
        # The next pass begins five seconds after the end of this one, and sends both events again.
        ping2 = probe.next(lambda l: l.startswith("emit_to"), limit=20)
        status2 = probe.next(lambda l: l.startswith("emit_to"), limit=20)
        check(ping2 is not None and ping2[1] == ping[1], "second pass sends docker:ping")
        check(status2 is not None and status2[1] == status[1], "second pass sends colima:status")
        if ping2 and status:
            gap = ping2[0] - status[0]
            check(4.8 <= gap <= 12, f"pause between passes {gap:.1f}s")
    finally:
        probe.stop()


def scenario_stopped(home):
    probe = Probe(home, colima=("colima is not running\\n", "1"))
    try:
        probe.item()
        status = probe.next(lambda l: l.startswith("emit_to main colima:status"))
        check(status is not None and '"state":"stopped"' in status[1], f"stopped status: {status}")
        expect_menu(probe, "\u25CB Colima: stopped \u00B7 default", "\u25CB Docker: not reachable", True, False,
                    False, "stopped")
        # No colima.yaml: the sizes 2, 2 and 60; two quick clicks run two starts.
        probe.click("Start Colima")
        probe.click("Start Colima")
        wait_for(lambda: len(probe.args_log()) >= 2, 30, "two starts")
        check(probe.args_log() == ["start --profile default --cpu 2 --memory 2 --disk 60"] * 2,
              f"start arguments: {probe.args_log()}")
    finally:
        probe.stop()


def scenario_running(home):
    probe = Probe(home, colima=("arch: aarch64\\nruntime: docker\\n", "0"), engine=True)
    try:
        probe.item()
        ping = probe.next(lambda l: l.startswith("emit_to"))
        status = probe.next(lambda l: l.startswith("emit_to"))
        check(ping is not None and ping[1] == "emit_to main docker:ping true", f"first event: {ping}")
        check(status is not None and status[1] == 'emit_to main colima:status '
              '{"state":"running","profile":"default","arch":"aarch64","runtime":"docker"}', f"second: {status}")
        expect_menu(probe, "\u25CF Colima: running \u00B7 default", "\u25CF Docker: connected", False, True, True,
                    "running")
        os.makedirs(os.path.join(home, ".colima", "default"), exist_ok=True)
        with open(os.path.join(home, ".colima", "default", "colima.yaml"), "w") as f:
            f.write("cpu: 4\nmemory: 8\ndisk: 100\n")
        probe.click("Restart Colima")
        wait_for(lambda: probe.args_log(), 30, "a restart")
        probe.click("Stop Colima")
        wait_for(lambda: len(probe.args_log()) >= 2, 30, "a stop")
        check(probe.args_log() == ["restart --profile default --cpu 4 --memory 8", "stop --profile default"],
              f"restart and stop arguments: {probe.args_log()}")
    finally:
        probe.stop()


def main():
    watcher = subprocess.Popen(["status-notifier-watcher"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    homes = []
    try:
        wait_for(lambda: "StatusNotifierWatcher" in gdbus(
            "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
            "--method", "org.freedesktop.DBus.ListNames"), 20, "the watcher")
        for scenario in (scenario_start_up_and_clicks, scenario_not_installed, scenario_stopped, scenario_running):
            print("--", scenario.__name__, flush=True)
            home = tempfile.mkdtemp(prefix="vindle-tray-test-")
            homes.append(home)
            scenario(home)
    finally:
        watcher.terminate()
        try:
            watcher.wait(timeout=10)
        except subprocess.TimeoutExpired:
            watcher.kill()
            watcher.wait()
        for h in homes:
            shutil.rmtree(h, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        sys.exit(1)
    print("tray: all checks passed", flush=True)


if __name__ == "__main__":
    main()
