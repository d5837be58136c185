"""What the app tests share: where the program is, and a test case that keeps one running program
for all the tests of a class."""

import os
import sys
import time
import unittest

import harness as h

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.environ.get("VINDLE_PROGRAM") or os.path.join(HERE, "..", "..", "build", "colima-vindle")
TITLE = "Colima Vindle"


def session(**kw):
    if not os.access(PROGRAM, os.X_OK):
        raise AssertionError(f"no program at {PROGRAM} (set VINDLE_PROGRAM)")
    return h.Session(PROGRAM, **kw)


def stand_in(session, name, script):
    """Puts an executable `name` with the shell `script` into a directory at the front of the
    program's PATH."""
    bindir = os.path.join(session.home, "bin")
    os.makedirs(bindir, exist_ok=True)
    path = os.path.join(bindir, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + script)
    os.chmod(path, 0o755)
    base = session.env_changes.get("PATH") or os.environ.get("PATH", "/usr/bin:/bin")
    if not base.startswith(bindir + ":"):
        session.env_changes["PATH"] = bindir + ":" + base
    return path


def hanging_colima(session):
    """A `colima` whose every command hangs: the tray's first status pass stays open, so the menu
    keeps its start-up texts while a test reads it."""
    stand_in(session, "colima", "exec sleep 120\n")


def settled(measure, target, slack, timeout):
    """`measure()` once it is within `slack` of `target`, or its last value after `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        value = measure()
        if value <= target + slack or time.monotonic() > deadline:
            return value
        time.sleep(0.1)


def least(measure, window=1.0):
    """The least `measure()` over `window` seconds: a count at a quiet moment, without the other work
    of the program (a poll's connection, a log being torn down) that comes and goes meanwhile."""
    deadline = time.monotonic() + window
    value = measure()
    while time.monotonic() < deadline:
        time.sleep(0.05)
        value = min(value, measure())
    return value


def show_output(s):
    """The program's output on stderr, which ctest shows when a test fails."""
    try:
        print(f"\n{s.describe()}", file=sys.stderr)
    except OSError:
        pass


class ProgramCase(unittest.TestCase):
    """One program, started before the class's tests and ended after them."""

    env = {}
    before_start = None

    @classmethod
    def setUpClass(cls):
        cls.session = session(env=cls.env, before_start=cls.before_start)
        cls.addClassCleanup(cls.session.close)
        cls.addClassCleanup(show_output, cls.session)
        cls.session.start()
        cls.page = cls.session.page()
        cls.page.wait_for("document.readyState === 'complete'", what="the page to load")


# Events reach the page through window.__vindle__.deliver(listenerId, eventName, payload), which the
# page's bridge defines; the recorder wraps it so that tests see every delivery as well.
RECORDER = """
window.__harnessEvents = window.__harnessEvents || [];
if (!window.__harnessHooked) {
  window.__vindle__ = window.__vindle__ || {};
  const original = window.__vindle__.deliver;
  window.__vindle__.deliver = function (id, name, payload) {
    window.__harnessEvents.push({id, name, payload});
    if (typeof original === 'function') return original.apply(this, arguments);
  };
  window.__harnessHooked = true;
}
return true;
"""


def record_events(page):
    page.run(RECORDER)


def listen(page, event):
    """Subscribes to `event` through the shell; the listener id."""
    record_events(page)
    reply = page.invoke("plugin:event|listen", {"event": event, "target": {"kind": "Any"}, "handler": 0})
    if not reply.get("ok"):
        raise AssertionError(f"listen {event}: {reply}")
    return reply["value"]


def events(page, listener_id):
    """[(name, payload)] delivered so far to `listener_id`."""
    got = page.eval("window.__harnessEvents || []")
    return [(e["name"], e["payload"]) for e in got if e["id"] == listener_id]
