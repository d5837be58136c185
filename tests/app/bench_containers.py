"""The containers page against a real engine holding many created containers, in the built program:

  click->drawn   a click on "Containers" in the sidebar until its rows are drawn (the first
                 frame after they are in the document); cold (first visit after start-up, the
                 list asked of the engine) and cached (the list already in the page's cache);
  answer->drawn  from the list's answer reaching the page to its rows drawn, on the cold visit;
  idle CPU       CPU time of the program and its WebKit processes per minute, left on the
                 containers page, and beside it on the dashboard (12-second windows, each holding
                 a poll of the list);
  worst stall    the longest the page's event loop was held up (a 10 ms timer's lateness) during
                 those windows on the containers page;
  memory         the web process's proportional set size, on the containers page.

  bench_containers.py PROGRAM [--counts 1000,10000] [--runs 5]
Medians of the runs. Prints a table and a JSON line; exits 0 whatever the figures are. Needs root
and Debian's dockerd (see engine.py).
"""

import argparse
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import engine as docker  # noqa: E402
import harness as h  # noqa: E402

WINDOW = 12.0

# Stamps the moment each list_containers answer reaches the page, and keeps a 10 ms timer whose
# lateness shows how long the page's thread was held up.
INSTRUMENT = r"""
const b = window.__bench = { answers: [], worst: 0, since: performance.now() };
const ipc = window.webkit.messageHandlers.ipc;
const post = ipc.postMessage.bind(ipc);
ipc.postMessage = (message) => {
  const reply = post(message);
  if (message && message.cmd === 'list_containers') Promise.resolve(reply).then(() => b.answers.push(performance.now()));
  return reply;
};
let last = performance.now();
setInterval(() => { const now = performance.now(); b.worst = Math.max(b.worst, now - last - 10); last = now; }, 10);
return ipc.postMessage === post ? 'not wrapped' : 'wrapped';
"""

# Clicks a sidebar link and settles with the times of the click and of the first frame after the
# page's table body has rows.
CLICK = r"""
const b = window.__bench;
const link = document.querySelector('aside nav a[href="#/%s"]');
const drawn = () => document.querySelectorAll('tbody tr').length > 0;
return await new Promise((done) => {
  const finish = () => requestAnimationFrame(() => setTimeout(() => done({
    click: t0, drawn: performance.now(), answers: b.answers.slice(), rows: document.querySelectorAll('tbody tr').length,
  }), 0));
  const seen = new MutationObserver(() => { if (drawn()) { seen.disconnect(); finish(); } });
  seen.observe(document.body, { childList: true, subtree: true });
  const t0 = performance.now();
  b.answers.length = 0;
  link.click();
  if (drawn()) { seen.disconnect(); finish(); }
});
"""


def web_process(pid):
    for p in h.descendants(pid):
        try:
            with open(f"/proc/{p}/comm") as f:
                if f.read().startswith("WebKitWebProces"):
                    return p
        except OSError:
            pass
    return None


def all_cpu(pid):
    return sum(h.cpu_seconds(p) for p in [pid, *h.descendants(pid)])


def session(program, engine):
    s = h.Session(program, env=engine.env())
    s.start()
    page = s.page()
    page.wait_for("document.body.textContent.includes('Colima VM')", what="the dashboard")
    return s, page


def visits(program, engine, count):
    """One program: the cold visit, then a cached one. (click->drawn, answer->drawn, cached)."""
    s, page = session(program, engine)
    try:
        wrapped = page.run(INSTRUMENT)
        cold = page.run(CLICK % "containers", timeout=120)
        if cold["rows"] == 0:
            raise AssertionError("no rows drawn")
        page.wait_for(f"document.body.textContent.includes(' · {count} total')", timeout=60)
        page.run(CLICK.replace("tbody tr", "[data-colima-card]") % "dashboard")
        cached = page.run(CLICK % "containers", timeout=120)
        answer = cold["answers"][0] if cold["answers"] else None
        return (cold["drawn"] - cold["click"], None if answer is None else cold["drawn"] - answer,
                cached["drawn"] - cached["click"], wrapped)
    finally:
        s.close()


def idle(program, engine, runs):
    """Per-minute CPU on the containers page and on the dashboard, the worst stall on the
    containers page, and the web process's memory there."""
    s, page = session(program, engine)
    try:
        page.run(INSTRUMENT)
        out = {}
        for route in ("containers", "dashboard"):
            page.run(CLICK.replace("tbody tr", "[data-colima-card]" if route == "dashboard" else "tbody tr") % route,
                     timeout=120)
            time.sleep(3)  # the visit's own work settles
            cpu, stalls = [], []
            for _ in range(runs):
                page.eval("window.__bench.worst = 0")
                before = all_cpu(s.proc.pid)
                time.sleep(WINDOW)
                cpu.append((all_cpu(s.proc.pid) - before) * 60 / WINDOW)
                stalls.append(page.eval("window.__bench.worst"))
            out[route] = {"cpu": statistics.median(cpu), "stall": statistics.median(stalls), "worst": max(stalls)}
            if route == "containers":
                out["pss"] = h.pss_kib(web_process(s.proc.pid) or 0)
        return out
    finally:
        s.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("--counts", default="1000,10000")
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()
    reason = docker.unavailable()
    if reason:
        print(f"skipped: {reason}")
        return 0
    report = {}
    for count in (int(c) for c in a.counts.split(",")):
        with docker.Engine() as engine:
            started = time.monotonic()
            for first in range(0, count, 1000):
                engine.create([f"bench-{i:05d}" for i in range(first, min(count, first + 1000))],
                              image=docker.SMALL_IMAGE)
            made = time.monotonic() - started
            runs = [visits(a.program, engine, count) for _ in range(a.runs)]
            rest = idle(a.program, engine, a.runs)
        med = lambda i: statistics.median(r[i] for r in runs if r[i] is not None) if any(r[i] is not None for r in runs) else None  # noqa: E731
        report[count] = {
            "created_s": round(made, 1),
            "click_to_drawn_ms": round(med(0)),
            "answer_to_drawn_ms": None if med(1) is None else round(med(1)),
            "cached_click_to_drawn_ms": round(med(2)),
            "idle_cpu_s_per_min": {"containers": round(rest["containers"]["cpu"], 2),
                                   "dashboard": round(rest["dashboard"]["cpu"], 2)},
            "stall_ms": {"median_window": round(rest["containers"]["stall"]), "worst": round(rest["containers"]["worst"])},
            "web_process_pss_mib": round(rest["pss"] / 1024, 1),
            "answer_stamp": runs[0][3],
        }
        r = report[count]
        print(f"{count} containers (created in {r['created_s']} s):")
        print(f"  click -> rows drawn: {r['click_to_drawn_ms']} ms cold, {r['cached_click_to_drawn_ms']} ms cached")
        print(f"  answer -> rows drawn: {r['answer_to_drawn_ms']} ms")
        print(f"  idle CPU per minute: containers {r['idle_cpu_s_per_min']['containers']} s, "
              f"dashboard {r['idle_cpu_s_per_min']['dashboard']} s")
        print(f"  worst stall during polls: {r['stall_ms']['worst']} ms (median window {r['stall_ms']['median_window']} ms)")
        print(f"  web process PSS: {r['web_process_pss_mib']} MiB")
    print(json.dumps(report))
    return 0


if __name__ == "__main__":
    sys.exit(main())
