"""Runs a built program the way a user's desktop would, and lets tests look at it from outside.

A Session starts, each in a process group of its own:
  Xvfb on a display it picks itself (-displayfd), a private D-Bus session (dbus-run-session),
  status-notifier-watcher as the tray host, and the program with a temporary HOME and
  XDG_CONFIG_HOME and WebKit's remote inspector on a free local port.

Tests then reach:
  session.page()    script in the web page through the inspector (Runtime.evaluate / awaitPromise
                    wrapped in Target.sendMessageToTarget), and the page's IPC road;
  session.window()  the X11 window: title, geometry, size hints, icon, WM_DELETE_WINDOW;
  session.tray()    the tray item's menu over D-Bus (com.canonical.dbusmenu GetLayout / Event);
  session.wait()    the program's exit status; stdout() / stderr() its output.

close() (or leaving the `with` block) ends every process that the session started, including
any that left their process group: every process gets a token in its environment, and whatever
still carries it afterwards is killed. This process is made a child subreaper so that orphans are
reaped here and not left as zombies.

Only Debian's python3 with python3-websockets and python3-xlib is needed.
"""

from __future__ import annotations

import asyncio
import ctypes
import html
import json
import os
import re
import secrets
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.request

import websockets
from Xlib import X, Xatom, display as xdisplay, protocol as xprotocol

# Every wait is bounded; a slow CI machine (2 cores) can stretch them with VINDLE_TEST_TIME_SCALE.
TIME_SCALE = float(os.environ.get("VINDLE_TEST_TIME_SCALE", "1"))
START_TIMEOUT = 60 * TIME_SCALE
CALL_TIMEOUT = 30 * TIME_SCALE

TOKEN_VAR = "VINDLE_HARNESS_TOKEN"
PYTHON = "/usr/bin/python3"


class HarnessError(AssertionError):
    """The harness could not do what a test asked (a process did not start, a wait ran out)."""


class JSError(Exception):
    """Script in the page threw or a promise rejected; `value` is what was thrown."""

    def __init__(self, value):
        super().__init__(value if isinstance(value, str) else json.dumps(value))
        self.value = value


def wait_until(predicate, timeout, what, interval=0.05):
    """Polls `predicate` until it returns something truthy; returns that, or raises HarnessError."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except Exception as e:  # the thing polled for may not exist yet
            last_error = e
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error!r})" if last_error else ""
            raise HarnessError(f"timed out after {timeout:.0f}s waiting for {what}{detail}")
        time.sleep(interval)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _become_subreaper():
    PR_SET_CHILD_SUBREAPER = 36
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    except (OSError, AttributeError):
        pass


_become_subreaper()

_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_parent():
    """In a spawned child before exec: SIGKILL when this process dies, so that a harness killed
    by a time limit does not leave X servers, buses and programs behind."""
    PR_SET_PDEATHSIG = 1
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def _read_line(stream, timeout, what):
    """Reads one line from a pipe within `timeout`."""
    fd = stream.fileno()
    buf = b""
    deadline = time.monotonic() + timeout
    while b"\n" not in buf:
        left = deadline - time.monotonic()
        if left <= 0:
            raise HarnessError(f"timed out waiting for {what}")
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            chunk = os.read(fd, 4096)
            if not chunk:
                raise HarnessError(f"{what}: the process closed its output")
            buf += chunk
    return buf.split(b"\n", 1)[0].decode()


def indicator_library_files():
    """The real files behind the tray-indicator libraries that the program may dlopen."""
    names = ("libayatana-appindicator3.so", "libappindicator3.so")
    found = set()
    for d in ("/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib", "/lib/x86_64-linux-gnu"):
        if not os.path.isdir(d):
            continue
        for f in os.listdir(d):
            if f.startswith(names):
                found.add(os.path.realpath(os.path.join(d, f)))
    return sorted(found)


def can_hide_files():
    """True when this process may make a private mount namespace with bind mounts (root with
    CAP_SYS_ADMIN; a locked-down container may refuse it)."""
    try:
        r = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                            "mount --bind /dev/null /dev/null"], capture_output=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return r.returncode == 0


def without_indicator_library():
    """A wrapper command that runs the program in a private mount namespace in which every
    indicator library file is /dev/null, so that dlopen of it fails (needs root)."""
    files = indicator_library_files()
    script = 'for f in "$@"; do case "$f" in --) shift; break;; esac; mount --bind /dev/null "$f" || exit 90; shift; done; exec "$@"'
    return ["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh", *files, "--"]


# --------------------------------------------------------------------------------------------
# The session


class Session:
    def __init__(self, program, *, args=(), env=None, wrapper=(), before_start=None):
        """`env` adds to (or, with a value of None, removes from) the program's environment.
        `wrapper` is a command prefix (e.g. without_indicator_library()).
        `before_start(session)` runs once the temporary HOME exists, before the program starts;
        it may add to session.env_changes (stand-in programs on PATH, files in HOME)."""
        self.program = program
        self.args = list(args)
        self.env_changes = dict(env or {})
        self.wrapper = list(wrapper)
        self.before_start = before_start
        self.token = secrets.token_hex(12)
        self.procs = {}  # name -> Popen
        self._page = None
        self._tray = None
        self._xdisplay = None
        self._watcher_display = None
        self._created, self._mapped = [], set()
        self.tmp = None

    # ---- life

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _base_env(self):
        env = {
            "PATH": os.environ.get("PATH", "/usr/local/bin:/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "TMPDIR": self.tmpdir,
            TOKEN_VAR: self.token,
        }
        if getattr(self, "display", None) is not None:
            env["DISPLAY"] = self.display
        if getattr(self, "bus", None):
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        return env

    def _spawn(self, name, cmd, env, die_with_parent=True, **kw):
        log = open(os.path.join(self.tmp, f"{name}.log"), "wb")
        kw.setdefault("stdout", log)
        kw.setdefault("stderr", log)
        kw.setdefault("stdin", subprocess.DEVNULL)
        p = subprocess.Popen(cmd, env=env, start_new_session=True,
                             preexec_fn=_die_with_parent if die_with_parent else None, **kw)
        log.close()
        self.procs[name] = p
        return p

    def start(self):
        self.tmp = tempfile.mkdtemp(prefix="vindle-app-")
        self.home = os.path.join(self.tmp, "home")
        self.runtime_dir = os.path.join(self.tmp, "run")
        self.tmpdir = os.path.join(self.tmp, "tmp")
        for d in (self.home, os.path.join(self.home, ".config"), self.runtime_dir, self.tmpdir):
            os.makedirs(d, mode=0o700, exist_ok=True)
        self.display = None
        self.bus = None

        # X server: it picks a free display and writes its number to the pipe.
        r, w = os.pipe()
        self._spawn("xvfb", ["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24",
                             "-nolisten", "tcp", "-noreset"], self._base_env(), pass_fds=(w,))
        os.close(w)
        with os.fdopen(r, "rb") as pipe:
            self.display = ":" + _read_line(pipe, START_TIMEOUT, "Xvfb's display number").strip()

        # Session bus: dbus-run-session lives as long as its child, which waits on its stdin. When
        # this process dies the pipe closes, the child ends, and dbus-run-session ends the bus
        # (a SIGKILL of dbus-run-session would leave its daemon behind).
        keeper = "import os,sys; print(os.environ['DBUS_SESSION_BUS_ADDRESS'], flush=True); sys.stdin.read()"
        bus = self._spawn("dbus", ["dbus-run-session", "--", PYTHON, "-c", keeper], self._base_env(),
                          die_with_parent=False, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.bus = _read_line(bus.stdout, START_TIMEOUT, "the session bus address").strip()

        self._spawn("watcher", ["status-notifier-watcher"], self._base_env())
        wait_until(lambda: self._name_has_owner("org.kde.StatusNotifierWatcher"), START_TIMEOUT,
                   "the tray host on the session bus")

        # Top-level windows are recorded from before the program starts, so that a window that
        # lives only briefly is seen as well.
        self._watcher_display = xdisplay.Display(self.display)
        self._watcher_display.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self._watcher_display.sync()

        if self.before_start:
            self.before_start(self)
        self.inspector_port = free_port()
        env = self._base_env()
        env["WEBKIT_INSPECTOR_HTTP_SERVER"] = f"127.0.0.1:{self.inspector_port}"
        for k, v in self.env_changes.items():
            if v is None:
                env.pop(k, None)
            else:
                env[k] = v
        self.env = env
        self.stdout_path = os.path.join(self.tmp, "program.stdout")
        self.stderr_path = os.path.join(self.tmp, "program.stderr")
        out = open(self.stdout_path, "wb")
        err = open(self.stderr_path, "wb")
        try:
            self.started_at = time.monotonic()
            self._spawn("program", [*self.wrapper, self.program, *self.args], env, stdout=out, stderr=err)
        finally:
            out.close()
            err.close()

    def close(self):
        if self._page is not None:
            self._page.close()
            self._page = None
        for attr in ("_xdisplay", "_watcher_display"):
            d = getattr(self, attr)
            if d is not None:
                try:
                    d.close()
                except Exception:
                    pass
                setattr(self, attr, None)
        # The program first (it may still talk to the bus and the X server), then the rest.
        for name in ("program", "watcher", "dbus", "xvfb"):
            p = self.procs.get(name)
            if p is None:
                continue
            if name == "dbus" and p.stdin:
                try:
                    p.stdin.close()
                except OSError:
                    pass
            _end_group(p)
        self._sweep()
        for p in self.procs.values():
            for f in (p.stdout, p.stdin):
                if f:
                    try:
                        f.close()
                    except OSError:
                        pass
        if self.tmp and not os.environ.get("VINDLE_KEEP_TMP"):
            for _ in range(3):  # a dying process may still have been writing into it
                shutil.rmtree(self.tmp, ignore_errors=True)
                if not os.path.exists(self.tmp):
                    break
                time.sleep(0.2)

    def _sweep(self):
        """Kills whatever still carries this session's token, and reaps our orphans."""
        deadline = time.monotonic() + 10
        while True:
            left = leftover_processes(self.token)
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            _reap_orphans()
            if not left or time.monotonic() > deadline:
                break
            time.sleep(0.05)

    # ---- the program

    @property
    def proc(self):
        return self.procs["program"]

    def running(self):
        return self.proc.poll() is None

    def wait(self, timeout=CALL_TIMEOUT):
        """The program's exit status (negative: killed by that signal)."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError(f"the program did not exit within {timeout:.0f}s\n{self.describe()}") from None

    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read().decode("utf-8", errors="replace")

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", errors="replace")

    def describe(self, tail=3000):
        """The program's output, for failure messages."""
        return (f"--- program stdout (tail) ---\n{self.stdout()[-tail:]}\n"
                f"--- program stderr (tail) ---\n{self.stderr()[-tail:]}")

    def run_tool(self, cmd, timeout=CALL_TIMEOUT, check=True):
        """Runs a command-line tool against this session's display and bus."""
        env = self._base_env()
        r = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=timeout)
        if check and r.returncode != 0:
            raise HarnessError(f"{' '.join(cmd)} failed ({r.returncode}): {r.stderr.strip()}")
        return r

    def _name_has_owner(self, name):
        r = self.run_tool(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                           "--object-path", "/org/freedesktop/DBus",
                           "--method", "org.freedesktop.DBus.NameHasOwner", name], check=False)
        return r.returncode == 0 and "true" in r.stdout

    # ---- views of the program

    def page(self, timeout=START_TIMEOUT, url_prefix="app://", fresh=False):
        """The inspector connection to the page. `fresh` opens a new one: after the page's process
        died, the inspector does not tell the old connection that its target is gone."""
        if fresh and self._page is not None:
            self._page.close()
            self._page = None
        if self._page is None:
            self._page = Page(self, self.inspector_port, url_prefix, timeout)
        return self._page

    def window(self, title, timeout=START_TIMEOUT):
        return Window(self, title, timeout)

    def tray(self, timeout=START_TIMEOUT):
        if self._tray is None:
            self._tray = Tray(self, timeout)
        return self._tray

    def toplevels(self):
        """[(window id, width, height, mapped)] of every top-level window created so far."""
        d = self._watcher_display
        while d.pending_events():
            e = d.next_event()
            if e.type == X.CreateNotify:
                self._created.append((e.window.id, e.width, e.height))
            elif e.type == X.MapNotify:
                self._mapped.add(e.window.id)
        return [(wid, w, h, wid in self._mapped) for wid, w, h in self._created]

    def x(self):
        if self._xdisplay is None:
            self._xdisplay = xdisplay.Display(self.display)
        return self._xdisplay


def _end_group(p, grace=5):
    """SIGTERM to the process group, SIGKILL after `grace` seconds, then reap the leader."""
    for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, grace)):
        try:
            os.killpg(p.pid, sig)
        except (ProcessLookupError, PermissionError):
            pass
        try:
            p.wait(timeout=wait)
            break
        except subprocess.TimeoutExpired:
            continue
    # Members of the group that outlive their leader.
    try:
        os.killpg(p.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def leftover_processes(token):
    """Pids of live processes whose environment carries `token`."""
    needle = f"{TOKEN_VAR}={token}".encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        pid = int(entry)
        if pid == os.getpid():
            continue
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if needle not in f.read():
                    continue
            with open(f"/proc/{pid}/stat", "rb") as f:
                state = f.read().rsplit(b")", 1)[1].split()[0]
            if state != b"Z":
                found.append(pid)
        except (OSError, IndexError):
            continue
    return found


def zombies_under(pids):
    """Pids of zombies whose parent is one of `pids`."""
    parents = {str(p).encode() for p in pids}
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                fields = f.read().rsplit(b")", 1)[1].split()
        except OSError:
            continue
        if fields[0] == b"Z" and fields[1] in parents:
            found.append(int(entry))
    return found


def _reap_orphans():
    """Reaps zombies that were handed to this process as subreaper."""
    for pid in zombies_under([os.getpid()]):
        try:
            os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            pass


def descendants(pid):
    """Pids of all live descendants of `pid`."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                fields = f.read().rsplit(b")", 1)[1].split()
        except OSError:
            continue
        if fields[0] != b"Z":
            children.setdefault(int(fields[1]), []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        for c in children.get(todo.pop(), []):
            out.append(c)
            todo.append(c)
    return out


def cpu_seconds(pid):
    """User + system CPU time of one process, with that of its reaped children, in seconds."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            fields = f.read().rsplit(b")", 1)[1].split()
    except OSError:
        return 0.0
    # After ")": state is field 3, utime 14, stime 15, cutime 16, cstime 17 (1-based, stat(5)).
    ticks = sum(int(fields[i]) for i in (11, 12, 13, 14))
    return ticks / os.sysconf("SC_CLK_TCK")


def memory_kib(pid):
    """{"Pss": ..., "Private": ...} of one process in KiB from smaps_rollup ({} if it is gone).
    Pss shares each page among every process that maps it, the machine's other processes
    included; Private (Private_Clean + Private_Dirty) is this process's own."""
    out = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("Pss", "Private_Clean", "Private_Dirty"):
                    out[key] = int(rest.split()[0])
    except OSError:
        return {}
    return {"Pss": out.get("Pss", 0), "Private": out.get("Private_Clean", 0) + out.get("Private_Dirty", 0)}


def pss_kib(pid):
    """Proportional set size of one process in KiB (smaps_rollup), 0 if it is gone."""
    return memory_kib(pid).get("Pss", 0)


# --------------------------------------------------------------------------------------------
# The page, through WebKit's remote inspector


class Page:
    """One inspector connection to the page target whose URL starts with `url_prefix`."""

    def __init__(self, session, port, url_prefix, timeout):
        self.session = session
        self.port = port
        self.loop = asyncio.new_event_loop()
        self.ws = None
        self.target = None
        self._ids = 0
        socket_path = wait_until(lambda: self._find_socket(url_prefix), timeout,
                                 f"an inspectable page at {url_prefix}")
        async def connect():  # made inside the loop: websockets binds to the running loop
            return await websockets.connect(f"ws://127.0.0.1:{port}{socket_path}", max_size=None,
                                            ping_interval=None, open_timeout=timeout)
        self.ws = self._run(connect(), timeout)
        deadline = time.monotonic() + timeout
        while self.target is None:
            self._handle(self._recv(deadline))

    def _find_socket(self, url_prefix):
        if not self.session.running():
            raise HarnessError(f"the program exited ({self.session.proc.returncode})\n{self.session.describe()}")
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/", timeout=5) as r:
            text = r.read().decode("utf-8", errors="replace")
        for url, path in re.findall(
                r'class="targeturl">([^<]*)</div>.*?window\.location\.host \+ \'([^\']+)\'', text, re.S):
            if html.unescape(url).startswith(url_prefix):
                return path
        return None

    def _run(self, coro, timeout):
        try:
            return self.loop.run_until_complete(asyncio.wait_for(coro, timeout))
        except asyncio.TimeoutError:
            raise HarnessError(f"inspector did not answer within {timeout:.0f}s") from None

    def _recv(self, deadline):
        left = max(deadline - time.monotonic(), 0.01)
        try:
            return json.loads(self._run(self.ws.recv(), left))
        except HarnessError:
            if not self.session.running():
                raise HarnessError(f"the program exited ({self.session.proc.returncode})\n"
                                   f"{self.session.describe()}") from None
            raise

    def _handle(self, msg):
        """Tracks the page target; returns the target's reply if `msg` carries one."""
        method = msg.get("method")
        if method == "Target.targetCreated":
            info = msg["params"]["targetInfo"]
            if info.get("type", "page") == "page":
                self.target = info["targetId"]
        elif method == "Target.targetDestroyed":
            if msg["params"].get("targetId") == self.target:
                self.target = None
        elif method == "Target.dispatchMessageFromTarget":
            return json.loads(msg["params"]["message"])
        elif "error" in msg:
            raise HarnessError(f"inspector refused a message: {msg['error']}")
        return None

    def send(self, method, params=None, timeout=CALL_TIMEOUT):
        """Sends one protocol command to the page target and returns its reply's `result`."""
        deadline = time.monotonic() + timeout
        while self.target is None:  # the page was replaced (a reload): wait for the new one
            self._handle(self._recv(deadline))
        self._ids += 1
        mid = self._ids
        inner = json.dumps({"id": mid, "method": method, "params": params or {}})
        outer = {"id": mid, "method": "Target.sendMessageToTarget",
                 "params": {"targetId": self.target, "message": inner}}
        self._run(self.ws.send(json.dumps(outer)), timeout)
        while True:
            reply = self._handle(self._recv(deadline))
            if reply is not None and reply.get("id") == mid:
                if "error" in reply:
                    raise HarnessError(f"{method} failed: {reply['error'].get('message')}")
                return reply["result"]

    @staticmethod
    def _value(remote):
        if remote.get("type") == "undefined":
            return None
        if "value" in remote:
            return remote["value"]
        if remote.get("subtype") == "null":
            return None
        return remote.get("description")

    def eval(self, expression, timeout=CALL_TIMEOUT):
        """Value of a JavaScript expression (JSON-able), or JSError."""
        r = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                           "objectGroup": "harness"}, timeout)
        if r.get("wasThrown"):
            raise JSError(self._value(r["result"]))
        return self._value(r["result"])

    def await_(self, expression, timeout=CALL_TIMEOUT):
        """Value that the promise (or value) of `expression` settles to, or JSError with the
        rejection value."""
        r = self.send("Runtime.evaluate", {"expression": f"Promise.resolve({expression})",
                                           "objectGroup": "harness"}, timeout)
        if r.get("wasThrown"):
            raise JSError(self._value(r["result"]))
        r = self.send("Runtime.awaitPromise", {"promiseObjectId": r["result"]["objectId"],
                                               "returnByValue": True}, timeout)
        self.send("Runtime.releaseObjectGroup", {"objectGroup": "harness"}, timeout)
        if r.get("wasThrown"):
            raise JSError(self._value(r["result"]))
        return self._value(r["result"])

    def run(self, body, timeout=CALL_TIMEOUT):
        """Runs the body of an async function (await and return allowed) and returns its value."""
        return self.await_(f"(async () => {{\n{body}\n}})()", timeout)

    def wait_for(self, expression, timeout=START_TIMEOUT, what=None):
        """Polls `expression` until it is truthy; returns its value."""
        def probe():
            try:
                return self.eval(expression, timeout=min(CALL_TIMEOUT, timeout))
            except JSError:
                return None
        return wait_until(probe, timeout, what or expression, interval=0.05)

    # The program's IPC road, as the page's bridge uses it.
    _NO_ARGS = object()

    def post(self, message, timeout=CALL_TIMEOUT):
        """Posts `message` to the "ipc" handler; the parsed JSON text of its reply."""
        text = self.await_(f"window.webkit.messageHandlers.ipc.postMessage({json.dumps(message)})", timeout)
        if not isinstance(text, str):
            raise HarnessError(f"the ipc reply is not JSON text: {text!r}")
        return json.loads(text)

    def invoke(self, cmd, args=_NO_ARGS, timeout=CALL_TIMEOUT):
        """{"ok": true, "value": V} or {"ok": false, "error": E} for one command call."""
        message = {"cmd": cmd}
        if args is not Page._NO_ARGS:
            message["args"] = args
        return self.post(message, timeout)

    def close(self):
        if self.ws is not None:
            try:
                self._run(self.ws.close(), 5)
            except Exception:
                pass
            self.ws = None
        self.loop.close()


# --------------------------------------------------------------------------------------------
# The X11 window


class Window:
    def __init__(self, session, title, timeout):
        self.session = session
        self.title = title

        def find():
            if not session.running():
                raise HarnessError(f"the program exited ({session.proc.returncode})\n{session.describe()}")
            r = session.run_tool(["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(title)}$"],
                                 check=False)
            ids = [int(x) for x in r.stdout.split()]
            return ids[0] if len(ids) == 1 else None

        self.id = wait_until(find, timeout, f'the window "{title}"')

    def name(self):
        w = self.session.x().create_resource_object("window", self.id)
        d = self.session.x()
        prop = w.get_full_property(d.intern_atom("_NET_WM_NAME"), d.intern_atom("UTF8_STRING"))
        if prop is None:
            return None
        value = prop.value
        return value.decode() if isinstance(value, bytes) else value

    def geometry(self):
        """(width, height) as xdotool sees it."""
        out = self.session.run_tool(["xdotool", "getwindowgeometry", str(self.id)]).stdout
        m = re.search(r"Geometry:\s*(\d+)x(\d+)", out)
        if not m:
            raise HarnessError(f"no geometry in: {out!r}")
        return int(m.group(1)), int(m.group(2))

    def normal_hints(self):
        """The WM_NORMAL_HINTS sizes from xprop: {"minimum": (w, h), "maximum": (w, h), ...}."""
        out = self.session.run_tool(["xprop", "-id", str(self.id), "WM_NORMAL_HINTS"]).stdout
        hints = {}
        for kind, w, h in re.findall(r"program specified (\w+) size: (\d+) by (\d+)", out):
            hints[kind] = (int(w), int(h))
        return hints

    def icons(self):
        """[(width, height, argb pixels)] from _NET_WM_ICON."""
        d = self.session.x()
        w = d.create_resource_object("window", self.id)
        prop = w.get_full_property(d.intern_atom("_NET_WM_ICON"), Xatom.CARDINAL, sizehint=1 << 20)
        data = list(prop.value) if prop else []
        out = []
        while len(data) >= 2:
            width, height = data[0], data[1]
            pixels = data[2:2 + width * height]
            if len(pixels) < width * height:
                break
            out.append((width, height, pixels))
            data = data[2 + width * height:]
        return out

    def request_close(self):
        """What a window manager sends when the user closes the window."""
        d = self.session.x()
        w = d.create_resource_object("window", self.id)
        protocols = d.intern_atom("WM_PROTOCOLS")
        event = xprotocol.event.ClientMessage(
            window=w, client_type=protocols,
            data=(32, [d.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        w.send_event(event, event_mask=X.NoEventMask)
        d.flush()


# --------------------------------------------------------------------------------------------
# The tray item, through the status-notifier host and dbusmenu


class Tray:
    WATCHER = "org.kde.StatusNotifierWatcher"

    def __init__(self, session, timeout):
        self.session = session

        def item():
            if not session.running():
                raise HarnessError(f"the program exited ({session.proc.returncode})\n{session.describe()}")
            items = self._registered()
            return items[0] if len(items) == 1 else None

        try:
            entry = wait_until(item, timeout, "a tray item registered with the tray host")
        except HarnessError as e:
            raise HarnessError(f"{e}\n{self._diagnosis()}") from None
        slash = entry.find("/")
        if slash < 0:  # the watcher keeps the bus name only; it knows the path by itself
            self.bus_name = entry
            (self.item_path,) = self._gdbus(self.WATCHER, "/StatusNotifierWatcher",
                                            f"{self.WATCHER}.GetObjectPathForItemName", entry)
        else:
            self.bus_name, self.item_path = entry[:slash], entry[slash:]
        self.menu_path = self.item_property("Menu")

    def _diagnosis(self):
        """What the tray host and the bus looked like when no item came, for the failure message."""
        watcher = self.session.procs.get("watcher")
        lines = [f"tray host: {'running' if watcher and watcher.poll() is None else 'ended'}"]
        try:
            with open(os.path.join(self.session.tmp, "watcher.log"), "rb") as f:
                lines.append("tray host's output: " + f.read()[-2000:].decode(errors="replace"))
            (names,) = self._gdbus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames")
            lines.append(f"names on the bus: {names}")
        except (OSError, HarnessError, subprocess.SubprocessError) as e:
            lines.append(f"(no more: {e})")
        return "\n".join(lines + [self.session.describe()])

    def _gdbus(self, dest, path, method, *args):
        out = self.session.run_tool(["gdbus", "call", "--session", "--dest", dest, "--object-path", path,
                                     "--method", method, "--", *args]).stdout
        return parse_gvariant(out)

    def _registered(self):
        (value,) = self._gdbus(self.WATCHER, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties.Get",
                               self.WATCHER, "RegisteredStatusNotifierItems")
        return value

    def item_property(self, name):
        (value,) = self._gdbus(self.bus_name, self.item_path, "org.freedesktop.DBus.Properties.Get",
                               "org.kde.StatusNotifierItem", name)
        return value

    def layout(self):
        """The menu's top-level entries in order: dicts of the entry's dbusmenu properties with
        "id" added and the defaults filled in ("type" "standard", "enabled" and "visible" true)."""
        _revision, root = self._gdbus(self.bus_name, self.menu_path, "com.canonical.dbusmenu.GetLayout",
                                      "0", "-1", "[]")
        entries = []
        for child in root[2]:
            cid, props, _sub = child
            e = {"type": "standard", "enabled": True, "visible": True, "label": ""}
            e.update(props)
            e["id"] = cid
            entries.append(e)
        return entries

    def click(self, entry_id):
        self._gdbus(self.bus_name, self.menu_path, "com.canonical.dbusmenu.Event",
                    str(entry_id), "clicked", "<int32 0>", "0")

    def icon_file(self):
        """The file of the item's icon (IconName, absolute or under IconThemePath)."""
        name = self.item_property("IconName")
        theme_path = self.item_property("IconThemePath") or ""
        path = name if os.path.isabs(name) else os.path.join(theme_path, name)
        return path if os.path.isfile(path) or not os.path.isfile(path + ".png") else path + ".png"

    def entry(self, label):
        for e in self.layout():
            if e["label"] == label:
                return e
        raise HarnessError(f'no tray entry "{label}"')


# --------------------------------------------------------------------------------------------
# PNG files → pixels


def read_png(data):
    """(width, height, colour type, rows of (r, g, b, a)) of an 8-bit, non-interlaced PNG."""
    import struct
    import zlib
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, palette, trns = 8, b"", None, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _c, _f, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"tRNS":
            trns = body
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    if depth != 8 or interlace:
        raise ValueError(f"unsupported PNG: depth {depth}, interlace {interlace}")
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = line
        px = []
        for x in range(width):
            v = line[x * channels:(x + 1) * channels]
            if colour == 3:
                r, g, b_ = palette[v[0]]
                px.append((r, g, b_, trns[v[0]] if v[0] < len(trns) else 255))
            elif colour == 6:
                px.append(tuple(v))
            elif colour == 2:
                px.append((*v, 255))
            elif colour == 4:
                px.append((v[0], v[0], v[0], v[1]))
            else:
                px.append((v[0], v[0], v[0], 255))
        rows.append(px)
    return width, height, colour, rows


# --------------------------------------------------------------------------------------------
# GVariant text (as gdbus prints it) → Python values


class _GVariantParser:
    KEYWORDS = {"byte", "int16", "uint16", "int32", "uint32", "int64", "uint64", "handle", "double",
                "objectpath", "signature", "boolean", "string"}

    def __init__(self, text):
        self.s = text
        self.i = 0

    def ws(self):
        while self.i < len(self.s) and self.s[self.i].isspace():
            self.i += 1

    def peek(self):
        self.ws()
        return self.s[self.i] if self.i < len(self.s) else ""

    def expect(self, ch):
        if self.peek() != ch:
            raise ValueError(f"expected {ch!r} at {self.i}: {self.s[self.i:self.i + 40]!r}")
        self.i += 1

    def value(self):
        c = self.peek()
        if c == "(":
            return tuple(self.seq("(", ")"))
        if c == "[":
            return self.seq("[", "]")
        if c == "<":
            self.i += 1
            v = self.value()
            self.expect(">")
            return v
        if c == "{":
            return self.dict()
        if c in "'\"":
            return self.string()
        if c == "@":  # a type annotation: @a{sv} {}
            while self.i < len(self.s) and not self.s[self.i].isspace():
                self.i += 1
            return self.value()
        m = re.compile(r"[A-Za-z_][A-Za-z0-9_]*").match(self.s, self.i)
        if m:
            word = m.group(0)
            self.i = m.end()
            if word == "true":
                return True
            if word == "false":
                return False
            if word in ("nothing", "None"):
                return None
            if word == "just":
                return self.value()
            if word in self.KEYWORDS:
                return self.value()
            raise ValueError(f"unknown word {word!r}")
        m = re.compile(r"[-+]?(\d+\.\d*([eE][-+]?\d+)?|\d+[eE][-+]?\d+|0x[0-9a-fA-F]+|\d+|inf|nan)").match(self.s, self.i)
        if m:
            self.i = m.end()
            t = m.group(0)
            if t.startswith(("0x", "-0x", "+0x")):
                return int(t, 16)
            return float(t) if any(ch in t for ch in ".eEn") else int(t)
        raise ValueError(f"cannot parse at {self.i}: {self.s[self.i:self.i + 40]!r}")

    def seq(self, open_, close):
        self.expect(open_)
        out = []
        while True:
            if self.peek() == close:
                self.i += 1
                return out
            out.append(self.value())
            if self.peek() == ",":
                self.i += 1

    def dict(self):
        self.expect("{")
        out = {}
        while True:
            if self.peek() == "}":
                self.i += 1
                return out
            k = self.value()
            self.expect(":")
            out[k] = self.value()
            if self.peek() == ",":
                self.i += 1

    def string(self):
        quote = self.s[self.i]
        self.i += 1
        out = []
        escapes = {"n": "\n", "t": "\t", "r": "\r", "a": "\a", "b": "\b", "f": "\f", "v": "\v"}
        while True:
            c = self.s[self.i]
            self.i += 1
            if c == quote:
                return "".join(out)
            if c == "\\":
                e = self.s[self.i]
                self.i += 1
                if e == "u":
                    out.append(chr(int(self.s[self.i:self.i + 4], 16)))
                    self.i += 4
                elif e == "U":
                    out.append(chr(int(self.s[self.i:self.i + 8], 16)))
                    self.i += 8
                else:
                    out.append(escapes.get(e, e))
            else:
                out.append(c)


def parse_gvariant(text):
    return _GVariantParser(text.strip()).value()
