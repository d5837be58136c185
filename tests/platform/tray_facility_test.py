#!/usr/bin/env python3
"""The tray as a tray host sees it: run under a private X server and session bus (xvfb-run,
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


def main():
    home = tempfile.mkdtemp(prefix="vindle-tray-test-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), PATH="/usr/bin:/bin",
               TMPDIR=home)
    env.pop("DOCKER_HOST", None)
    watcher = subprocess.Popen(["status-notifier-watcher"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    probe = None
    try:
        wait_for(lambda: "StatusNotifierWatcher" in gdbus(
            "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
            "--method", "org.freedesktop.DBus.ListNames"), 20, "the watcher")
        probe = subprocess.Popen([PROBE], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(l.rstrip("\n")) for l in probe.stdout], daemon=True).start()

        def next_line(limit=20, skip_emits=True):
            end = time.monotonic() + limit
            while True:
                left = end - time.monotonic()
                if left <= 0:
                    return None
                try:
                    l = lines.get(timeout=left)
                except queue.Empty:
                    return None
                if skip_emits and l.startswith("emit"):
                    continue
                return l

        ready = next_line()
        check(ready is not None and ready.startswith("ready /"), f"probe ready line: {ready!r}")
        icon = ready.split(" ", 1)[1]
        icon_dir = os.path.dirname(icon)
        check(os.path.isfile(icon), "icon file exists")
        check(stat.S_IMODE(os.stat(icon_dir).st_mode) == 0o700, "icon directory is private")
        with open(icon, "rb") as f:
            check(f.read(8) == b"\x89PNG\r\n\x1a\n", "icon file is a PNG")

        watcher_path = ["--dest", "org.kde.StatusNotifierWatcher", "--object-path", "/StatusNotifierWatcher"]
        items = wait_for(lambda: strings(gdbus(*watcher_path, "--method", "org.freedesktop.DBus.Properties.Get",
                                               "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems")),
                         20, "the item's registration")
        bus = items[0]
        path = strings(gdbus(*watcher_path, "--method", "org.kde.StatusNotifierWatcher.GetObjectPathForItemName",
                             bus))[0]
        props = gdbus("--dest", bus, "--object-path", path, "--method", "org.freedesktop.DBus.Properties.GetAll",
                      "org.kde.StatusNotifierItem")
        check("'Id': <'main-tray'>" in props, "item id main-tray")
        check("'Status': <'Active'>" in props, "item is active")
        check("'Title': <'Colima Vindle'>" in props, "title shown on hover")
        check(f"'IconThemePath': <'{icon_dir}'>" in props, "icon found in its private directory")
        check(f"'IconName': <'{os.path.basename(icon)[:-4]}'>" in props, "icon named by its file")
        menu = re.search(r"'Menu': <objectpath '([^']*)'>", props).group(1)
        dm = ["--dest", bus, "--object-path", menu]

        layout = gdbus(*dm, "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]")
        entries = layout_items(layout)
        expected = [
            ("Colima: checking\u2026", False), ("Docker: checking\u2026", False), None,
            ("Start Colima", False), ("Stop Colima", False), ("Restart Colima", False), None,
            ("Show Colima Vindle", True), None, ("Quit Colima Vindle", True),
        ]
        check(len(entries) == len(expected), f"ten entries, got {len(entries)}")
        ids = {}
        for (mid, p), exp in zip(entries, expected):
            if exp is None:
                check("'type': <'separator'>" in p, f"entry {mid} is a separator")
                continue
            text, enabled = exp
            check(label_of(p) == text, f"entry {mid} text {label_of(p)!r} == {text!r}")
            # dbusmenu leaves out "enabled" when it is true.
            check(("'enabled': <false>" not in p) == enabled, f"{text} enabled={enabled}")
            check("toggle-type" not in p and "icon-name" not in p, f"{text} is a plain entry")
            ids[text] = mid
        check("'shortcut': <[['Control', 'q']]>" in dict(entries).get(ids.get("Quit Colima Vindle"), ""),
              "Quit shows Ctrl+Q")

        def click(text):
            gdbus(*dm, "--method", "com.canonical.dbusmenu.Event", "--", str(ids[text]), "clicked", "<int32 0>", "0")

        # A disabled entry does nothing; a status line does nothing.
        click("Start Colima")
        click("Colima: checking\u2026")
        click("Show Colima Vindle")
        check(next_line() == "show_window main", "Show asks for the window main")
        click("Show Colima Vindle")
        check(next_line() == "show_window main", "every Show click is acted on")
        click("Quit Colima Vindle")
        check(next_line() == "exit 0", "Quit asks to exit with 0")
        rc = probe.wait(timeout=20)
        check(rc == 0, f"exit status 0, got {rc}")
        check(not os.path.exists(icon), "icon file removed at exit")
        check(not os.path.exists(icon_dir), "icon directory removed at exit")
    finally:
        if probe and probe.poll() is None:
            probe.kill()
            probe.wait()
        watcher.terminate()
        try:
            watcher.wait(timeout=10)
        except subprocess.TimeoutExpired:
            watcher.kill()
            watcher.wait()
        shutil.rmtree(home, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        sys.exit(1)
    print("tray facility: all checks passed", flush=True)


if __name__ == "__main__":
    main()
