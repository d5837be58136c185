import { X } from "lucide-react";
import { memo, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { api } from "../shell/api";
import { listen, type Unlisten } from "../shell/bridge";
import { frameQueue } from "../shell/frames";
import { Button } from "../shell/kit/Button";
import { shortId } from "../shell/kit/format";
import type { ContainerSummary } from "../shell/records";
import { logLineCap } from "./containers";

export interface LogDrawerProps {
  container: ContainerSummary | null;
  onClose: () => void;
}

// Scrolled this far or more above the bottom, the user is reading back: stop following.
const followSlack = 40;

// The backend registers a stream only once its start has connected, and ignores a stop for an id it
// has not registered yet; so the start and stop of one container go out one after the other, each
// once the one before it has settled. A drawer closed right after opening therefore still stops its
// stream, and a stop left over from before cannot reach the stream of a reopened drawer.
const lastLogCommand = new Map<string, Promise<unknown>>();
function afterEarlierLogCommands(id: string, send: () => Promise<unknown>): void {
  // Nothing waiting: sent at once. The bridge's calls settle through their promise, never by throwing.
  const earlier = lastLogCommand.get(id);
  const next = (earlier ? earlier.then(send) : send()).catch(() => undefined);
  lastLogCommand.set(id, next);
  void next.then(() => {
    if (lastLogCommand.get(id) === next) lastLogCommand.delete(id);
  });
}

/**
 * The last `cap` lines of the chunks, in order: each chunk split at "\n" on its own, empty pieces
 * left out. Read from the end, so that lines older than the last `cap` are never cut out at all.
 */
export function lastLines(chunks: readonly string[], cap: number): string[] {
  const found: string[] = [];
  for (let c = chunks.length - 1; c >= 0 && found.length < cap; c--) {
    const chunk = chunks[c];
    let end = chunk.length;
    while (end > 0 && found.length < cap) {
      const cut = chunk.lastIndexOf("\n", end - 1);
      if (cut < end - 1) found.push(chunk.slice(cut + 1, end));
      end = cut;
    }
  }
  return found.reverse();
}

/**
 * The least time between two drawings of new lines, in milliseconds. A log that prints now and then
 * shows each line at the next frame; one that floods is drawn ten times a second, which reads the
 * same and costs the page a fraction of drawing it at every frame.
 */
export const logDrawGap = 100;

/** The line ends in `chunk`, and one for a last line without an end: the most lines it holds. */
function lineEnds(chunk: string): number {
  let n = 1;
  for (let i = chunk.indexOf("\n"); i !== -1; i = chunk.indexOf("\n", i + 1)) n++;
  return n;
}

// A line keeps its running number as its key, so that a full drawer moves one node out and one in
// per new line instead of rewriting the text of every node.
interface LogLine {
  n: number;
  text: string;
}

// The lines in runs of `blockSize` by running number. A run that did not change is the same object
// and is not looked at again, so a frame costs the lines that come and go, not the 2000 held.
const blockSize = 50;
interface LogBlock {
  key: number;
  lines: LogLine[];
}

/** `held` followed by `fresh` (in running order), keeping only the last `cap` lines. */
function appendLines(held: readonly LogBlock[], fresh: readonly LogLine[], cap: number): LogBlock[] {
  const blocks = held.slice();
  for (let i = 0; i < fresh.length; ) {
    const key = Math.floor(fresh[i].n / blockSize);
    let j = i + 1;
    while (j < fresh.length && Math.floor(fresh[j].n / blockSize) === key) j++;
    const run = fresh.slice(i, j);
    const last = blocks.at(-1);
    if (last && last.key === key) blocks[blocks.length - 1] = { key, lines: last.lines.concat(run) };
    else blocks.push({ key, lines: run });
    i = j;
  }
  let drop = blocks.reduce((n, b) => n + b.lines.length, 0) - cap;
  let first = 0;
  while (drop > 0 && blocks[first].lines.length <= drop) drop -= blocks[first++].lines.length;
  const kept = blocks.slice(first);
  if (drop > 0) kept[0] = { key: kept[0].key, lines: kept[0].lines.slice(drop) };
  return kept;
}

// Only the runs in view, and a margin of at least a view above and below, are in the document: under
// a flood a frame then makes the few dozen lines that can be seen, not 2000. A run out of it is stood
// in for by its height, as measured when it was last drawn, or else as estimated from its texts.
const rowHeight = 18; // .log-line: 12 pixels at a line height of 1.5
const rowColumns = 80; // what one row of the 640-pixel drawer holds of a 12-pixel monospace face
const minMargin = 600;
const heights = new WeakMap<LogBlock, number>();

function blockHeight(block: LogBlock): number {
  let height = heights.get(block);
  if (height === undefined) {
    height = 0;
    for (const line of block.lines) height += Math.max(1, Math.ceil(line.text.length / rowColumns)) * rowHeight;
    heights.set(block, height);
  }
  return height;
}

interface View {
  top: number;
  height: number;
}

/** The height that the lines of `before` older than every line of `after` took up. */
function headHeight(before: readonly LogBlock[], after: readonly LogBlock[]): number {
  const first = after[0]?.lines[0]?.n;
  if (first === undefined) return 0;
  let height = 0;
  for (const block of before) {
    // The running numbers of a run follow each other without a gap.
    const gone = Math.min(block.lines.length, first - block.lines[0].n);
    if (gone <= 0) break;
    height += (blockHeight(block) * gone) / block.lines.length;
  }
  return height;
}

// The line at the top of the view, by running number, and how far below the view's top it starts
// (above it, when it is cut by the top edge).
interface Anchor {
  n: number;
  offset: number;
}

function lineAt(area: HTMLElement, n: number): Element | undefined {
  for (const run of area.getElementsByClassName("log-block")) {
    const at = n - Number((run as HTMLElement).dataset.first);
    if (at >= 0 && at < run.children.length) return run.children[at];
  }
  return undefined;
}

function topLine(area: HTMLElement): Anchor | null {
  const top = area.getBoundingClientRect().top;
  for (const run of area.getElementsByClassName("log-block")) {
    if (run.getBoundingClientRect().bottom <= top) continue;
    const first = Number((run as HTMLElement).dataset.first);
    for (let i = 0; i < run.children.length; i++) {
      const box = run.children[i].getBoundingClientRect();
      if (box.bottom > top) return { n: first + i, offset: box.top - top };
    }
  }
  return null;
}

/** The runs to draw, `from` up to `to`, and the heights that stand in for those above and below. */
function drawnRange(blocks: readonly LogBlock[], view: View, follow: boolean) {
  const sizes = blocks.map(blockHeight);
  const total = sizes.reduce((sum, size) => sum + size, 0);
  const top = follow ? total - view.height : view.top;
  const margin = Math.max(view.height, minMargin);
  let from = 0;
  let above = 0;
  while (from < blocks.length - 1 && above + sizes[from] <= top - margin) above += sizes[from++];
  let to = from;
  let end = above;
  while (to < blocks.length && end < top + view.height + margin) end += sizes[to++];
  return { from, to, above, below: total - end };
}

const LogLines = memo(function LogLines({ lines }: { lines: LogLine[] }) {
  return (
    <div className="log-block" data-first={lines[0].n}>
      {lines.map((line) => (
        <div key={line.n} className="log-line text-vindle-muted">
          {line.text}
        </div>
      ))}
    </div>
  );
});

export function LogDrawer({ container, onClose }: LogDrawerProps) {
  const [lines, setLines] = useState<LogBlock[]>([]);
  const [autoscroll, setAutoscroll] = useState(true);
  const area = useRef<HTMLDivElement>(null);
  // Where the log area was last seen scrolled to, and how tall it is.
  const view = useRef<View>({ top: 0, height: 0 });
  // The lines as last drawn, and the line that was then at the top of the view.
  const drawnLines = useRef<LogBlock[]>([]);
  const anchor = useRef<Anchor | null>(null);
  const [, redraw] = useState(0);
  const id = container?.id;
  // Lines that leave the head while the user reads take their height with them: the view moves up
  // by as much, so what it shows stays (the line at its top is put back exactly once drawn).
  const held = !autoscroll && lines !== drawnLines.current;
  const top = held ? Math.max(0, view.current.top - headHeight(drawnLines.current, lines)) : view.current.top;
  const range = drawnRange(lines, { top, height: view.current.height }, autoscroll);
  const drawn = lines.slice(range.from, range.to);
  const resized = (el: HTMLElement) => {
    if (el.clientHeight === view.current.height) return;
    view.current = { top: el.scrollTop, height: el.clientHeight };
    redraw((n) => n + 1);
  };

  useEffect(() => {
    if (id === undefined) return;
    setLines([]);
    // Every opening follows the newest line, whatever the last drawer was left at.
    setAutoscroll(true);
    // The keys act on the log at once: scrolling it, Escape, Tab to the header's controls.
    area.current?.focus({ preventScroll: true });
    let active = true;
    let unlisten: Unlisten | undefined;
    let count = 0;
    // The chunks of one drawing become one update, and of them only the lines that the drawer can
    // hold are cut out and numbered.
    const queue = frameQueue<string>(
      (chunks) => {
        const fresh = lastLines(chunks, logLineCap).map((text) => ({ n: count++, text }));
        setLines((held) => appendLines(held, fresh, logLineCap));
      },
      {
        keep: logLineCap,
        // A frame that is late: what waits shrinks to the lines it holds, each a chunk of its own.
        compact: (chunks) => lastLines(chunks, logLineCap),
        // A chunk holds many lines under a flood: it counts as the lines it can hold at most.
        weigh: lineEnds,
        gap: logDrawGap,
      },
    );
    listen<string>(`logs:${id}`, (payload) => {
      if (!active || typeof payload !== "string") return;
      queue.push([payload]);
    }).then(
      (off) => {
        if (!active) {
          void off().catch(() => undefined);
          return;
        }
        unlisten = off;
        // Only once the listener is in place, so that no early chunk is lost.
        afterEarlierLogCommands(id, () => api.streamLogs(id));
      },
      () => undefined,
    );
    return () => {
      active = false;
      queue.cancel();
      if (unlisten) void unlisten().catch(() => undefined);
      afterEarlierLogCommands(id, () => api.stopLogStream(id));
    };
  }, [id]);

  // The runs drawn keep their measured height for when they are out of the document again.
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    const runs = el.getElementsByClassName("log-block");
    for (let i = 0; i < runs.length && i < drawn.length; i++) {
      const height = (runs[i] as HTMLElement).offsetHeight;
      if (height > 0) heights.set(drawn[i], height);
    }
    if (held) {
      const at = anchor.current;
      const line = at && lineAt(el, at.n);
      if (at && line) el.scrollTop += line.getBoundingClientRect().top - el.getBoundingClientRect().top - at.offset;
      // Dropped itself: what the user read is gone, and the oldest line held takes its place.
      else if (at && lines.length > 0 && at.n < lines[0].lines[0].n) el.scrollTop = 0;
      else el.scrollTop = top;
      view.current = { top: el.scrollTop, height: view.current.height };
    }
    drawnLines.current = lines;
    resized(el);
    if (!autoscroll) anchor.current = topLine(el);
  });

  // A window made taller while no line arrives still gets the lines that now fit.
  useEffect(() => {
    const onResize = () => {
      if (area.current) resized(area.current);
    };
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);

  // Before the frame is drawn: one scroll per update, and no frame shows the view short of the end.
  useLayoutEffect(() => {
    const el = area.current;
    if (!autoscroll || !el) return;
    el.scrollTop = el.scrollHeight;
    view.current = { top: el.scrollTop, height: el.clientHeight };
  }, [lines, autoscroll]);

  if (!container) return null;

  const onScroll = () => {
    const el = area.current;
    if (!el) return;
    view.current = { top: el.scrollTop, height: el.clientHeight };
    const distance = el.scrollHeight - el.scrollTop - el.clientHeight;
    if (distance >= followSlack && autoscroll) {
      anchor.current = topLine(el);
      setAutoscroll(false);
    } else if (!autoscroll) {
      anchor.current = topLine(el);
      const next = drawnRange(lines, view.current, false);
      if (next.from !== range.from || next.to !== range.to) redraw((n) => n + 1);
    }
  };

  // Escape closes the drawer from wherever in it the focus is. Key names differ between engines
  // (and "Esc" in older ones), so the physical key counts too.
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== "Escape" && e.key !== "Esc" && e.code !== "Escape") return;
    e.preventDefault();
    e.stopPropagation();
    onClose();
  };

  return (
    <section
      data-log-drawer=""
      aria-label={`Logs of ${container.name}`}
      onKeyDown={onKeyDown}
      className="fixed top-0 right-0 z-40 flex h-full w-[640px] flex-col border-l border-vindle-border bg-vindle-panel shadow-2xl"
    >
      <div className="flex items-center justify-between border-b border-vindle-border px-4 py-3">
        <div className="min-w-0">
          <div className="truncate text-sm font-medium">{container.name}</div>
          <div className="font-mono text-sm text-vindle-muted">{shortId(container.id)}</div>
        </div>
        <div className="flex items-center gap-3">
          <label className="flex items-center gap-1.5 text-sm text-vindle-muted">
            <input
              type="checkbox"
              checked={autoscroll}
              onChange={(e) => setAutoscroll(e.target.checked)}
              className="accent-vindle-accent"
            />
            Autoscroll
          </label>
          <Button variant="ghost" aria-label="Close" onClick={onClose}>
            <X size={14} />
          </Button>
        </div>
      </div>
      {/* The view is held by the drawer itself, the same in every engine: no scroll anchoring. */}
      <div
        ref={area}
        data-log-area=""
        role="log"
        aria-live="off"
        tabIndex={0}
        onScroll={onScroll}
        className="min-h-0 flex-1 overflow-auto bg-vindle-bg/50 p-4 outline-none [overflow-anchor:none] focus-visible:ring-1 focus-visible:ring-vindle-accent/50 focus-visible:ring-inset"
      >
        {lines.length === 0 ? (
          <div className="text-sm italic text-vindle-muted">Waiting for output…</div>
        ) : (
          <>
            <div key="above" style={{ height: range.above }} />
            {drawn.map((block) => (
              <LogLines key={block.key} lines={block.lines} />
            ))}
            <div key="below" style={{ height: range.below }} />
          </>
        )}
      </div>
    </section>
  );
}
