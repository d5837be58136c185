"""Whole-program figures, each beside the bare GTK + WebKitGTK window (bench/bare_window):

  start-up  exec until the page's first render (#root has an element), polled through the
            inspector; median of N runs per program;
  memory    proportional set size (smaps_rollup Pss) of the program and its WebKit processes,
            idle after start-up; median of the same runs;
  ipc       1,000 host_os round trips from the page, timed in the page.

Beside start-up, the page's own figure: from the end of the document's response to the page's
first commit (its "vindle:first-render" mark), both on the page's clock.

The bare window serves a static page of the same size from the same kind of scheme: the program's
own index.html, stylesheet, icon and logo, and in place of the script a generated one of the same
length that renders one element into #root.

  bench_app.py PROGRAM BARE_WINDOW [--runs N] [--idle SECONDS]
Prints a table and a JSON line; exits 0 whatever the figures are.
"""

import argparse
import base64
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

RENDERED = "document.getElementById('root') !== null && document.getElementById('root').childElementCount > 0"

FETCH_BASE64 = """
const r = await fetch(%s);
const b = await r.blob();
return await new Promise(res => { const f = new FileReader(); f.onload = () => res(f.result.split(',')[1] || ''); f.readAsDataURL(b); });
"""


def copy_page(program, into):
    """The program's page assets, fetched from its own scheme, as a static page for the bare window
    (the script replaced by one of the same length). Returns the asset sizes."""
    with h.Session(program) as s:
        page = s.page()
        page.wait_for(RENDERED, what="the first render")
        script = page.eval("document.querySelector('script[type=module][src]').getAttribute('src')")
        style = page.eval("document.querySelector('link[rel=stylesheet][href]').getAttribute('href')")
        sizes = {}
        for path in ("/index.html", script, style, "/vindle.svg", "/logo.png"):
            data = base64.b64decode(page.run(FETCH_BASE64 % json.dumps(path)))
            sizes[path] = len(data)
            if path == script:
                data = same_size_script(len(data))
            target = os.path.join(into, path.lstrip("/"))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(data)
    return sizes


def same_size_script(size):
    head = ("const root = document.getElementById('root');\n"
            "const el = document.createElement('div'); el.textContent = 'bare window'; root.appendChild(el);\n")
    body = []
    n = 0
    length = len(head)
    # Plain functions, parsed like real code but never run.
    while True:
        line = f"function f{n}(a, b) {{ const c = a * {n} + b; return c > {n} ? c - {n} : [a, b, c]; }}\n"
        if length + len(line) > size:
            break
        body.append(line)
        length += len(line)
        n += 1
    text = head + "".join(body)
    text += " " * (size - len(text))
    return text.encode()


def one_run(program, args, idle):
    """(seconds from exec to the first render, Pss in KiB, processes counted).
    The render is polled for through the inspector; its time is the page's own first contentful
    paint (timeOrigin + startTime), so that the inspector's start and the polling add nothing."""
    with h.Session(program, args=args) as s:
        exec_epoch = time.time() - (time.monotonic() - s.started_at)
        page = s.page()
        page.wait_for(RENDERED, what="the first render")
        polled = time.monotonic() - s.started_at
        cpu = sum(h.cpu_seconds(p) for p in [s.proc.pid, *h.descendants(s.proc.pid)])
        paint = page.wait_for("(performance.getEntriesByType('paint').find(e => e.name === 'first-contentful-paint')"
                              " || {}).startTime + performance.timeOrigin", timeout=10, what="the first paint")
        first_render = paint / 1000 - exec_epoch if paint else polled
        navigation = page.eval("performance.timeOrigin") / 1000 - exec_epoch
        after_document = page.eval(
            "(() => { const m = performance.getEntriesByName('vindle:first-render')[0];"
            " return m ? m.startTime - performance.getEntriesByType('navigation')[0].responseEnd : null; })()")
        time.sleep(idle)
        pids = [s.proc.pid, *h.descendants(s.proc.pid)]
        mem = [h.memory_kib(p) for p in pids]
        pss = sum(m.get("Pss", 0) for m in mem)
        private = sum(m.get("Private", 0) for m in mem)
        by_process = {}
        for pid, m in zip(pids, mem):
            name = "main process" if pid == s.proc.pid else _comm(pid)
            by_process[name] = by_process.get(name, 0) + m.get("Pss", 0)
        return first_render, pss, len(pids), navigation, cpu, private, by_process, after_document


def _comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def ipc_round_trips(program, calls=1000, batch=10):
    """Per-call time in ms, from batches of `batch` calls (the page's clock ticks in whole ms)."""
    with h.Session(program) as s:
        page = s.page()
        page.wait_for(RENDERED, what="the first render")
        try:
            first = page.invoke("host_os", {})
        except (h.JSError, h.HarnessError) as e:
            return None, str(e)
        if first != {"ok": True, "value": "linux"}:
            return None, first
        out = page.run(f"""
            const post = () => window.webkit.messageHandlers.ipc.postMessage({{cmd: 'host_os', args: {{}}}});
            for (let i = 0; i < 50; i++) await post();
            const per = [];
            const t0 = performance.now();
            for (let b = 0; b < {calls // batch}; b++) {{
              const a = performance.now();
              for (let i = 0; i < {batch}; i++) await post();
              per.push((performance.now() - a) / {batch});
            }}
            return {{per, total: performance.now() - t0}};
        """, timeout=300)
        return out, None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("bare_window")
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--idle", type=float, default=5.0)
    a = ap.parse_args()

    tmp = tempfile.mkdtemp(prefix="vindle-bench-page-")
    try:
        sizes = copy_page(a.program, tmp)
        print("page assets:", ", ".join(f"{p} {n} B" for p, n in sizes.items()))
        results = {"program": [], "bare": []}
        for i in range(a.runs):  # interleaved, so that drift of the machine hits both alike
            results["program"].append(one_run(a.program, [], a.idle))
            results["bare"].append(one_run(a.bare_window, [tmp], a.idle))
            print(f"run {i + 1}: program {results['program'][-1][0] * 1000:.0f} ms {results['program'][-1][1] / 1024:.1f} MiB"
                  f" / bare {results['bare'][-1][0] * 1000:.0f} ms {results['bare'][-1][1] / 1024:.1f} MiB", flush=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    med = {k: (statistics.median(r[0] for r in v), statistics.median(r[1] for r in v), v[0][2])
           for k, v in results.items()}
    start_ratio = med["program"][0] / med["bare"][0]
    mem_ratio = med["program"][1] / med["bare"][1]
    nav = {k: statistics.median(r[3] for r in v) for k, v in results.items()}
    print(f"start-up to first render, median of {a.runs}: program {med['program'][0] * 1000:.0f} ms, "
          f"bare window {med['bare'][0] * 1000:.0f} ms, ratio {start_ratio:.2f} (target <= 1.2)")
    after = [r[7] for r in results["program"] if r[7] is not None]
    if after:
        print(f"  first render after the document arrived (responseEnd to the page's first commit), median of "
              f"{len(after)}: program {statistics.median(after):.0f} ms (min {min(after):.0f}, max {max(after):.0f})")
    cpu = {k: statistics.median(r[4] for r in v) for k, v in results.items()}
    print(f"  CPU time (user + system, all processes) until the render was seen: program {cpu['program'] * 1000:.0f} ms, "
          f"bare window {cpu['bare'] * 1000:.0f} ms, ratio {cpu['program'] / cpu['bare']:.2f}")
    print(f"  of which exec to the page's navigation start: program {nav['program'] * 1000:.0f} ms, "
          f"bare window {nav['bare'] * 1000:.0f} ms")
    print(f"memory (Pss, {med['program'][2]} / {med['bare'][2]} processes, idle {a.idle:.0f} s): "
          f"program {med['program'][1] / 1024:.1f} MiB, bare window {med['bare'][1] / 1024:.1f} MiB, "
          f"ratio {mem_ratio:.2f} (target <= 1.2)")

    priv = {k: statistics.median(r[5] for r in v) for k, v in results.items()}
    print(f"  private memory (Private_Clean + Private_Dirty, not shared with the machine's other processes): "
          f"program {priv['program'] / 1024:.1f} MiB, bare window {priv['bare'] / 1024:.1f} MiB, "
          f"ratio {priv['program'] / priv['bare']:.2f}")

    for k in ("program", "bare"):
        names = sorted({n for r in results[k] for n in r[6]})
        parts = ", ".join(f"{n} {statistics.median(r[6].get(n, 0) for r in results[k]) / 1024:.1f}" for n in names)
        print(f"  Pss by process, {'program' if k == 'program' else 'bare window'} (MiB): {parts}")

    ipc, refused = ipc_round_trips(a.program)
    summary = {"startup_ms": {"program": round(med["program"][0] * 1000, 1), "bare": round(med["bare"][0] * 1000, 1),
                              "ratio": round(start_ratio, 3)},
               "private_mib": {"program": round(priv["program"] / 1024, 1), "bare": round(priv["bare"] / 1024, 1)},
               "cpu_ms": {"program": round(cpu["program"] * 1000), "bare": round(cpu["bare"] * 1000)},
               "pss_mib": {"program": round(med["program"][1] / 1024, 1), "bare": round(med["bare"][1] / 1024, 1),
                           "ratio": round(mem_ratio, 3)}}
    if after:
        summary["first_render_after_document_ms"] = round(statistics.median(after), 1)
    if ipc is None:
        print(f"ipc: host_os is not answered yet: {refused}")
    else:
        per = ipc["per"]
        print(f"ipc: {len(per) * 10} host_os round trips in {ipc['total']:.0f} ms; per call median "
              f"{statistics.median(per):.3f} ms, p90 {sorted(per)[int(len(per) * 0.9)]:.3f} ms, "
              f"max {max(per):.3f} ms (target median <= 0.5)")
        summary["ipc_ms"] = {"median": round(statistics.median(per), 3), "mean": round(ipc["total"] / (len(per) * 10), 3)}
    print(json.dumps(summary))


if __name__ == "__main__":
    main()
