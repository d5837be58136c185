"""Streams at full speed, in the built program (bench/run_streams_bench.sh):

  logs    the log drawer open on a container printing as fast as it can (busybox seq), against a
          real engine: the page's longest main-thread stall (the worst lateness of a 100 ms
          interval timer), the lines per second that reach the drawer beside a `docker logs -f`
          of the same container over the same window, and the memory (Pss) of the program's
          processes: at the window's start and its peak;
  colima  a colima start (a stand-in printing 200,000 lines at once) with the output panel open:
          the stall, lines per second from the call to "✓ done" reaching the page beside the
          stand-in's own rate into a pipe, and the memory as above.

Median of N runs, a fresh program each.

  bench_streams.py PROGRAM [--runs N] [--seconds S]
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


class MemorySampler:
    """Pss of the program and its WebKit processes, every 0.25 s while running."""

    def __init__(self, pid):
        self.pid = pid
        self.samples = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.is_set():
            pids = [self.pid, *h.descendants(self.pid)]
            self.samples.append(sum(h.pss_kib(p) for p in pids))
            self._stop.wait(0.25)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()

    def figures(self):
        return {"start_mib": self.samples[0] / 1024, "peak_mib": max(self.samples) / 1024,
                "end_mib": self.samples[-1] / 1024}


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
            open_logs(page, name)
            page.run(COUNTER)
            page.wait_for("window.__count.logs > 0", timeout=60, what="the first lines")
            cli, cli_count = cli_follower(engine, name)
            time.sleep(2)  # both followers under way
            with MemorySampler(s.proc.pid) as memory:
                page.run(STALL_PROBE)
                page_before, cli_before, t0 = page.eval("window.__count.logs"), cli_count[0], time.monotonic()
                time.sleep(seconds)
                page_after, cli_after, t1 = page.eval("window.__count.logs"), cli_count[0], time.monotonic()
                stall = page.eval("window.__stall.worst")
            cli.kill()
            cli.wait()
            started = time.monotonic()
            page.eval("document.querySelector('[data-log-drawer] button[aria-label=\"Close\"]').click()")
            page.wait_for("document.querySelector('[data-log-drawer]') === null", timeout=60, what="the close")
            closed = time.monotonic() - started
            return {"stall_ms": stall, "drawer_lines_s": (page_after - page_before) / (t1 - t0),
                    "cli_lines_s": (cli_after - cli_before) / (t1 - t0), "close_s": closed, **memory.figures()}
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--seconds", type=float, default=10)
    a = ap.parse_args()
    why = real_engine.unavailable()
    if why:
        print(f"no engine: {why}", file=sys.stderr)
        return 2
    logs, colima = [], []
    with real_engine.Engine() as engine:
        for i in range(a.runs):
            logs.append(logs_run(a.program, engine, a.seconds))
            print(f"logs run {i + 1}: {json.dumps(logs[-1])}", file=sys.stderr)
    for i in range(a.runs):
        colima.append(colima_run(a.program))
        print(f"colima run {i + 1}: {json.dumps(colima[-1])}", file=sys.stderr)
    out = {"logs": median_of(logs), "colima": median_of(colima), "runs": a.runs}
    lg, co = out["logs"], out["colima"]
    print(f"median of {a.runs}")
    print(f"log drawer   stall {lg['stall_ms']:.0f} ms   drawer {lg['drawer_lines_s']:.0f} lines/s   "
          f"docker logs -f {lg['cli_lines_s']:.0f} lines/s   memory {lg['start_mib']:.0f} -> peak {lg['peak_mib']:.0f} -> end {lg['end_mib']:.0f} MiB"
          f"   close {lg['close_s'] * 1000:.0f} ms")
    print(f"colima start stall {co['stall_ms']:.0f} ms   panel {co['panel_lines_s']:.0f} lines/s   "
          f"stand-in alone {co['alone_lines_s']:.0f} lines/s   memory {co['start_mib']:.0f} -> peak {co['peak_mib']:.0f} -> end {co['end_mib']:.0f} MiB")
    print(json.dumps(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
