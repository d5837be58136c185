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

With --images N and --volumes N,M (and --counts ""), the same click->drawn, idle CPU beside the
dashboard (16-second windows, each holding a poll) and the worst stall, first visit and polls, on
the Images and Volumes pages. With --events N, on N containers: the requests of each list that a
burst of 2,000 container events gives (each container renamed away and back) and the counts shown
after it, on the containers page and again on the dashboard, which reads the disk usage too; the
web process's CPU per minute with one container event a second beside none; and the time from a
container's kill to its row showing "exited".

  bench_containers.py PROGRAM [--counts 1000,10000] [--images 500] [--volumes 1000,5000]
                              [--events 1000] [--runs 5]
Medians of the runs. Prints a table and a JSON line; exits 0 whatever the figures are. Needs root
and Debian's dockerd (see engine.py).
"""

import argparse
import hashlib
import json
import os
import statistics
import sys
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import engine as docker  # noqa: E402
import harness as h  # noqa: E402

WINDOW = 12.0

# Stamps the moment each list_containers answer reaches the page, and keeps a 10 ms timer whose
# lateness shows how long the page's thread was held up.
INSTRUMENT = r"""
const b = window.__bench = { answers: [], asked: {}, worst: 0, since: performance.now() };
// The handler object is held here: WebKit may otherwise drop it with the wrapper set on it, and
// hand out a fresh one whose postMessage is not stamped.
const ipc = b.ipc = window.webkit.messageHandlers.ipc;
const post = ipc.postMessage.bind(ipc);
const lists = ['list_containers', 'list_images', 'list_volumes'];
ipc.postMessage = (message) => {
  const reply = post(message);
  const cmd = message && message.cmd;
  if (cmd) b.asked[cmd] = (b.asked[cmd] || 0) + 1;
  if (lists.includes(cmd)) Promise.resolve(reply).then(() => b.answers.push(performance.now()));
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


TABLE_WINDOW = 16.0  # holds one 15-second poll


def first_visit(program, engine, route, count):
    """A cold visit of a page: (click->drawn, worst stall of the visit)."""
    s, page = session(program, engine)
    try:
        page.run(INSTRUMENT)
        page.eval("window.__bench.worst = 0")
        cold = page.run(CLICK % route, timeout=120)
        if cold["rows"] == 0:
            raise AssertionError("no rows drawn")
        page.wait_for(f"document.body.textContent.includes('{count} total')", timeout=60)
        time.sleep(2)
        return cold["drawn"] - cold["click"], page.eval("window.__bench.worst")
    finally:
        s.close()


def idle_on(program, engine, route, runs):
    """CPU per minute on the page and on the dashboard, and the page's worst stall over its polls."""
    s, page = session(program, engine)
    try:
        page.run(INSTRUMENT)
        out = {}
        for where in (route, "dashboard"):
            page.run(CLICK.replace("tbody tr", "[data-colima-card]" if where == "dashboard" else "tbody tr") % where,
                     timeout=120)
            time.sleep(3)
            cpu, stalls = [], []
            for _ in range(runs):
                page.eval("window.__bench.worst = 0")
                before = all_cpu(s.proc.pid)
                time.sleep(TABLE_WINDOW)
                cpu.append((all_cpu(s.proc.pid) - before) * 60 / TABLE_WINDOW)
                stalls.append(page.eval("window.__bench.worst"))
            out[where] = {"cpu": statistics.median(cpu), "worst": max(stalls)}
        return out
    finally:
        s.close()


def make_images(engine, count, workers=16):
    """`count` images of their own, most made within one second of others (as a build makes them)."""
    cid = engine.create(["bench-image-source"], image=docker.SMALL_IMAGE)[0]

    def one(i):
        engine.request("POST", f"/commit?container={cid}&repo=bench-image&tag=t{i:05d}", {"Labels": {"n": str(i)}})
    with ThreadPoolExecutor(workers) as pool:
        list(pool.map(one, range(count)))


def make_volumes(engine, count, workers=16):
    # Names as anonymous volumes have them: 64 hex digits.
    def one(i):
        engine.request("POST", "/volumes/create", {"Name": hashlib.sha256(str(i).encode()).hexdigest()})
    with ThreadPoolExecutor(workers) as pool:
        list(pool.map(one, range(count)))


def tables(program, runs, images, volumes):
    report = {}
    for route, count in [("images", n) for n in images] + [("volumes", n) for n in volumes]:
        with docker.Engine() as engine:
            started = time.monotonic()
            (make_images if route == "images" else make_volumes)(engine, count)
            made = time.monotonic() - started
            shown = count + (1 if route == "images" else 0) + 2  # the image of the source container, busybox
            visits_ = [first_visit(program, engine, route, "") for _ in range(runs)]
            rest = idle_on(program, engine, route, runs)
        r = report[f"{route}:{count}"] = {
            "created_s": round(made, 1),
            "click_to_drawn_ms": round(statistics.median(v[0] for v in visits_)),
            "first_visit_stall_ms": round(statistics.median(v[1] for v in visits_)),
            "poll_stall_ms": round(rest[route]["worst"]),
            "idle_cpu_s_per_min": {route: round(rest[route]["cpu"], 2), "dashboard": round(rest["dashboard"]["cpu"], 2)},
        }
        del shown
        print(f"{count} {route} (made in {r['created_s']} s):")
        print(f"  click -> rows drawn: {r['click_to_drawn_ms']} ms; worst stall: first visit "
              f"{r['first_visit_stall_ms']} ms, polls {r['poll_stall_ms']} ms")
        print(f"  idle CPU per minute: {route} {r['idle_cpu_s_per_min'][route]} s, "
              f"dashboard {r['idle_cpu_s_per_min']['dashboard']} s")
    return report


def events(program, runs, count):
    """Burst requests, CPU under one event a second, kill -> "exited" shown."""
    names = [f"bench-{i:05d}" for i in range(count)]
    with docker.Engine() as engine:
        ids = engine.create(names, image=docker.SMALL_IMAGE)
        victim = engine.create(["aaa-exit"])[0]  # first in the table
        s, page = session(program, engine)
        try:
            page.run(INSTRUMENT)
            page.run(CLICK % "containers", timeout=120)
            page.wait_for(f"document.body.textContent.includes(' · {count + 1} total')", timeout=60)
            time.sleep(3)
            web = web_process(s.proc.pid)

            def burst(right_js):
                page.eval("window.__bench.asked = {}")
                started = time.monotonic()

                def rename(pair):
                    cid, name = pair
                    engine.request("POST", f"/containers/{cid}/rename?name={name}-x")
                    engine.request("POST", f"/containers/{cid}/rename?name={name}")
                with ThreadPoolExecutor(16) as pool:
                    list(pool.map(rename, zip(ids, names)))
                took = time.monotonic() - started
                time.sleep(4)
                asked = page.eval("window.__bench.asked")
                return asked.get("list_containers", 0), asked.get("system_df", 0), took, page.eval(right_js)

            bursts = [burst(f"document.body.textContent.includes('0 running · {count + 1} total')"
                            f" && !document.body.textContent.includes('-x')") for _ in range(runs)]
            # The dashboard reads the disk usage, which container events mark too.
            page.run(CLICK.replace("tbody tr", "[data-colima-card]") % "dashboard", timeout=120)
            time.sleep(3)
            dashboard_bursts = [burst("true") for _ in range(runs)]
            page.run(CLICK % "containers", timeout=120)
            time.sleep(3)

            def web_cpu_per_min(tick):
                before = h.cpu_seconds(web)
                end = time.monotonic() + TABLE_WINDOW
                i = 0
                # One container renamed away, then back at the next tick.
                while time.monotonic() < end:
                    if tick:
                        k = (i // 2) % count
                        engine.request("POST", f"/containers/{ids[k]}/rename?name={names[k]}{'-x' if i % 2 == 0 else ''}")
                        i += 1
                    time.sleep(1.0)
                if tick and i % 2:
                    k = ((i - 1) // 2) % count
                    engine.request("POST", f"/containers/{ids[k]}/rename?name={names[k]}")
                return (h.cpu_seconds(web) - before) * 60 / TABLE_WINDOW
            quiet = [web_cpu_per_min(False) for _ in range(runs)]
            ticking = [web_cpu_per_min(True) for _ in range(runs)]

            exits = []
            row = ("[...document.querySelectorAll('tbody tr')].find(tr => tr.querySelector('.font-medium')"
                   "?.textContent === 'aaa-exit')?.textContent ?? ''")
            for _ in range(runs):
                engine.request("POST", f"/containers/{victim}/start")
                page.wait_for(f"({row}).includes('running')", timeout=30, what="aaa-exit running")
                time.sleep(1.5)
                killed = time.monotonic()
                engine.request("POST", f"/containers/{victim}/kill")
                page.wait_for(f"({row}).includes('exited')", timeout=30, what="aaa-exit exited")
                exits.append(time.monotonic() - killed)
                time.sleep(1.5)
        finally:
            s.close()
    r = {
        "burst_events": 2 * count,
        "burst_s": round(statistics.median(b[2] for b in bursts), 1),
        "burst_list_containers": statistics.median(b[0] for b in bursts),
        "burst_system_df": statistics.median(b[1] for b in bursts),
        "burst_right_counts": all(b[3] for b in bursts),
        "dashboard_burst_list_containers": statistics.median(b[0] for b in dashboard_bursts),
        "dashboard_burst_system_df": statistics.median(b[1] for b in dashboard_bursts),
        "web_cpu_s_per_min": {"quiet": round(statistics.median(quiet), 2),
                              "one_event_a_second": round(statistics.median(ticking), 2)},
        "kill_to_exited_s": round(statistics.median(exits), 2),
        "kill_to_exited_worst_s": round(max(exits), 2),
    }
    print(f"events on {count} containers:")
    print(f"  burst of {r['burst_events']} events in {r['burst_s']} s: {r['burst_list_containers']} list_containers, "
          f"{r['burst_system_df']} system_df; counts right: {r['burst_right_counts']}")
    print(f"  the same burst on the dashboard: {r['dashboard_burst_list_containers']} list_containers, "
          f"{r['dashboard_burst_system_df']} system_df")
    print(f"  web process CPU per minute: quiet {r['web_cpu_s_per_min']['quiet']} s, "
          f"one event a second {r['web_cpu_s_per_min']['one_event_a_second']} s")
    print(f"  kill -> row shows exited: {r['kill_to_exited_s']} s (worst {r['kill_to_exited_worst_s']} s)")
    return {f"events:{count}": r}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("--counts", default="1000,10000")
    ap.add_argument("--images", default="")
    ap.add_argument("--volumes", default="")
    ap.add_argument("--events", type=int, default=0)
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()
    reason = docker.unavailable()
    if reason:
        print(f"skipped: {reason}")
        return 0
    numbers = lambda text: [int(c) for c in text.split(",") if c]  # noqa: E731
    report = {}
    if a.images or a.volumes:
        report.update(tables(a.program, a.runs, numbers(a.images), numbers(a.volumes)))
    if a.events:
        report.update(events(a.program, a.runs, a.events))
    for count in numbers(a.counts):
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
