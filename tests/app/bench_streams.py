"""Streams at full speed, in the built program (bench/run_streams_bench.sh):

  logs    the log drawer open on a container printing as fast as it can (busybox seq), against a
          real engine: the page's longest main-thread stall (the worst lateness of a 100 ms
          interval timer), the lines per second that reach the drawer beside a `docker logs -f`
          of the same container over the same window, the CPU time per line of the main and the
          web process beside the CLI's, and the memory (Pss) of the main and the web process apart:
          idle before the drawer opens, at the window's start, its peak and its end;
  colima  a colima start (a stand-in printing 200,000 lines at once) with the output panel open:
          the stall, lines per second from the call to "✓ done" reaching the page beside the
          stand-in's own rate into a pipe, and the memory as above.

Median of N runs, a fresh program each. Given several programs (a build before a change and one
after it), their runs take turns, so that a busy machine weighs on each alike.

  bench_streams.py PROGRAM [PROGRAM ...] [--runs N] [--seconds S] [--only logs|colima]
Prints a table and a JSON line; exits 0 whatever the figures are (2 when no engine can run).
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402
import engine as real_engine  # noqa: E402
from apptest import stand_in  # noqa: E402
from test_streams import STALL_PROBE, open_logs  # noqa: E402

COLIMA_LINES = 200_000
COLIMA = f"""case "$1" in
  start) seq 1 {COLIMA_LINES} ;;
  *) exit 1 ;;
esac
"""

# Counts the lines that the page's listeners are handed, per event name prefix.
COUNTER = """
window.__count = {logs: 0, colima: 0, done: null};
if (!window.__counting) {
  const deliver = window.__vindle__.deliver;
  window.__vindle__.deliver = function (id, name, payload) {
    if (name.startsWith('logs:') && typeof payload === 'string') {
      let n = 0;
      for (let i = payload.indexOf('\\n'); i !== -1; i = payload.indexOf('\\n', i + 1)) n++;
      window.__count.logs += n;
    } else if (name === 'colima:output') {
      window.__count.colima++;
      if (payload && payload.line === '\\u2713 done') window.__count.done = performance.now();
    }
    return deliver.apply(this, arguments);
  };
  window.__counting = true;
}
return true;
"""


def role(pid, main_pid):
    """"main", "web" (WebKit's web process, which runs the page) or "other" (its network process)."""
    if pid == main_pid:
        return "main"
    try:
        with open(f"/proc/{pid}/comm") as f:
            comm = f.read().strip()
    except OSError:
        return "other"
    return "web" if comm.startswith("WebKitWebProces") else "other"


def by_role(main_pid, measure):
    out = {"main": 0, "web": 0, "other": 0}
    for p in [main_pid, *h.descendants(main_pid)]:
        out[role(p, main_pid)] += measure(p)
    return out


class MemorySampler:
    """Pss of the program's main and web processes (and the rest), every 0.25 s while running."""

    def __init__(self, pid):
        self.pid = pid
        self.samples = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.is_set():
            self.samples.append(by_role(self.pid, h.pss_kib))
            self._stop.wait(0.25)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()

    def figures(self):
        total = [sum(x.values()) for x in self.samples]
        out = {"start_mib": total[0] / 1024, "peak_mib": max(total) / 1024, "end_mib": total[-1] / 1024}
        for r in ("main", "web"):
            series = [x[r] for x in self.samples]
            out |= {f"{r}_start_mib": series[0] / 1024, f"{r}_peak_mib": max(series) / 1024,
                    f"{r}_end_mib": series[-1] / 1024}
        return out


def cli_follower(engine, name):
    """`docker logs -f` of the container, its lines counted as they come."""
    proc = subprocess.Popen(engine.cli() + ["logs", "-f", "--timestamps", "--tail", "0", name],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    count = [0]

    def pump():
        for chunk in iter(lambda: proc.stdout.read1(65536), b""):
            count[0] += chunk.count(b"\n")

    threading.Thread(target=pump, daemon=True).start()
    return proc, count


def logs_run(program, engine, seconds):
    name = f"flood{time.monotonic_ns()}"
    engine.docker("run", "-d", "--name", name, "--log-opt", "max-size=500m", "--log-opt", "max-file=2",
                  real_engine.IMAGE, "sh", "-c", "sleep 4; seq 1 1000000000")
    try:
        with h.Session(program, env=engine.env()) as s:
            page = s.page()
            page.wait_for("document.readyState === 'complete' && !!window.__vindle__", what="the page")
            time.sleep(3)  # the page drawn and settled
            idle = {f"{r}_idle_mib": kib / 1024 for r, kib in by_role(s.proc.pid, h.pss_kib).items() if r != "other"}
            open_logs(page, name)
            page.run(COUNTER)
            page.wait_for("window.__count.logs > 0", timeout=60, what="the first lines")
            cli, cli_count = cli_follower(engine, name)
            time.sleep(2)  # both followers under way
            with MemorySampler(s.proc.pid) as memory:
                page.run(STALL_PROBE)
                page_before, cli_before, t0 = page.eval("window.__count.logs"), cli_count[0], time.monotonic()
                cpu_before, cli_cpu_before = by_role(s.proc.pid, h.cpu_seconds), h.cpu_seconds(cli.pid)
                time.sleep(seconds)
                page_after, cli_after, t1 = page.eval("window.__count.logs"), cli_count[0], time.monotonic()
                cpu_after, cli_cpu_after = by_role(s.proc.pid, h.cpu_seconds), h.cpu_seconds(cli.pid)
                stall = page.eval("window.__stall.worst")
            cli.kill()
            cli.wait()
            started = time.monotonic()
            page.eval("document.querySelector('[data-log-drawer] button[aria-label=\"Close\"]').click()")
            page.wait_for("document.querySelector('[data-log-drawer]') === null", timeout=60, what="the close")
            closed = time.monotonic() - started
            lines, cli_lines = page_after - page_before, cli_after - cli_before
            per_line = {f"{r}_us_line": (cpu_after[r] - cpu_before[r]) * 1e6 / max(lines, 1) for r in ("main", "web")}
            return {"stall_ms": stall, "drawer_lines_s": lines / (t1 - t0), "cli_lines_s": cli_lines / (t1 - t0),
                    **per_line, "cli_us_line": (cli_cpu_after - cli_cpu_before) * 1e6 / max(cli_lines, 1),
                    "close_s": closed, **idle, **memory.figures()}
    finally:
        engine.docker("rm", "-f", name)


def colima_run(program):
    with h.Session(program, before_start=lambda s: stand_in(s, "colima", COLIMA)) as s:
        page = s.page()
        page.wait_for("document.readyState === 'complete' && !!window.__vindle__", what="the page")
        page.wait_for("""(() => {
          const b = [...document.querySelectorAll('button')].find(b => b.textContent.startsWith('Output'));
          if (!b) return false;
          if (!document.querySelector('[data-output-lines]')) b.click();
          return true;
        })()""", what="the output panel")
        page.run(COUNTER)
        page.run(STALL_PROBE)
        with MemorySampler(s.proc.pid) as memory:
            t0 = page.eval("performance.now()")
            reply = page.invoke("colima_start", {"args": {"cpu": 2, "memory_gib": 2, "disk_gib": 60}}, timeout=600)
            done = page.wait_for("window.__count.done", timeout=600, what="the closing line")
            stall = page.eval("window.__stall.worst")
            page.eval("1")  # the page answers
        if not reply.get("ok"):
            raise AssertionError(f"colima_start: {reply}")
        lines = page.eval("window.__count.colima")
        # The stand-in alone, into a pipe.
        script = os.path.join(s.home, "bin", "colima")
        t = time.monotonic()
        subprocess.run(["sh", "-c", f"'{script}' start | cat >/dev/null"], check=True)
        alone = COLIMA_LINES / (time.monotonic() - t)
        return {"stall_ms": stall, "panel_lines_s": lines / ((done - t0) / 1000), "alone_lines_s": alone,
                "lines": lines, **memory.figures()}


def median_of(runs):
    return {k: statistics.median(r[k] for r in runs) for k in runs[0]}


def report(program, runs, logs, colima):
    print(f"{program}: median of {runs}")
    if logs:
        lg = logs
        print(f"  log drawer   stall {lg['stall_ms']:.0f} ms   drawer {lg['drawer_lines_s']:.0f} lines/s   "
              f"docker logs -f {lg['cli_lines_s']:.0f} lines/s   close {lg['close_s'] * 1000:.0f} ms")
        print(f"               CPU per line: main {lg['main_us_line']:.1f} + web {lg['web_us_line']:.1f} = "
              f"{lg['main_us_line'] + lg['web_us_line']:.1f} us   docker logs -f {lg['cli_us_line']:.1f} us")
        for r in ("main", "web"):
            print(f"               {r:4} memory idle {lg[f'{r}_idle_mib']:.0f}   {lg[f'{r}_start_mib']:.0f} -> peak "
                  f"{lg[f'{r}_peak_mib']:.0f} -> end {lg[f'{r}_end_mib']:.0f} MiB")
    if colima:
        co = colima
        print(f"  colima start stall {co['stall_ms']:.0f} ms   panel {co['panel_lines_s']:.0f} lines/s   "
              f"stand-in alone {co['alone_lines_s']:.0f} lines/s")
        for r in ("main", "web"):
            print(f"               {r:4} memory {co[f'{r}_start_mib']:.0f} -> peak {co[f'{r}_peak_mib']:.0f} -> end "
                  f"{co[f'{r}_end_mib']:.0f} MiB")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("programs", nargs="+", metavar="program")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--only", choices=("logs", "colima"))
    a = ap.parse_args()
    logs = {p: [] for p in a.programs}
    colima = {p: [] for p in a.programs}
    if a.only != "colima":
        why = real_engine.unavailable()
        if why:
            print(f"no engine: {why}", file=sys.stderr)
            return 2
        with real_engine.Engine() as engine:
            for i in range(a.runs):
                for p in a.programs:
                    logs[p].append(logs_run(p, engine, a.seconds))
                    print(f"{p} logs run {i + 1}: {json.dumps(logs[p][-1])}", file=sys.stderr)
    if a.only != "logs":
        for i in range(a.runs):
            for p in a.programs:
                colima[p].append(colima_run(p))
                print(f"{p} colima run {i + 1}: {json.dumps(colima[p][-1])}", file=sys.stderr)
    out = {p: {"logs": median_of(logs[p]) if logs[p] else None,
               "colima": median_of(colima[p]) if colima[p] else None} for p in a.programs}
    for p in a.programs:
        report(p, a.runs, out[p]["logs"], out[p]["colima"])
    print(json.dumps({"runs": a.runs, "seconds": a.seconds, "programs": out}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
