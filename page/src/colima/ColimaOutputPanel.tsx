import { ChevronDown, ChevronRight, Trash2 } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { listen } from "../shell/bridge";
import { appendCapped, frameQueue } from "../shell/frames";
import type { OutputChunk } from "../shell/records";

export const outputLineCap = 500;

interface KeptLine extends OutputChunk {
  id: number;
}

const streamClass: Record<string, string> = {
  stderr: "text-vindle-warn",
  system: "text-vindle-accent",
  stdout: "text-vindle-muted",
};

/** The lines of every colima run, collected while the card is shown, open or not. */
export function ColimaOutputPanel() {
  const [lines, setLines] = useState<KeptLine[]>([]);
  const [open, setOpen] = useState(false);
  // Keys stay unique across a Clear: the counter only ever grows.
  const nextId = useRef(0);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let live = true;
    // The lines of one frame become one update.
    const queue = frameQueue<KeptLine>((fresh) => setLines((held) => appendCapped(held, fresh, outputLineCap)), {
      keep: outputLineCap,
    });
    const subscription = listen<OutputChunk>("colima:output", (chunk) => {
      if (!live || !chunk) return;
      queue.push([{ stream: chunk.stream, line: chunk.line, id: nextId.current++ }]);
    });
    return () => {
      live = false;
      queue.cancel();
      // A subscription confirmed only after unmount is ended right then.
      subscription.then((unlisten) => unlisten(), () => undefined).catch(() => undefined);
    };
  }, []);

  useLayoutEffect(() => {
    if (open && box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [lines, open]);

  const Chevron = open ? ChevronDown : ChevronRight;
  return (
    <div className="border-t border-vindle-border">
      <div className="flex items-center justify-between px-4 py-2">
        <button
          type="button"
          aria-expanded={open}
          onClick={() => setOpen((o) => !o)}
          className="flex items-center gap-1 text-sm text-vindle-muted transition-colors hover:text-white"
        >
          <Chevron size={13} />
          <span>Output</span>
          {lines.length > 0 ? <span className="text-vindle-muted/60">({lines.length})</span> : null}
        </button>
        {open && lines.length > 0 ? (
          <button
            type="button"
            title="Clear output"
            onClick={() => setLines([])}
            className="flex items-center gap-1 text-xs text-vindle-muted transition-colors hover:text-white"
          >
            <Trash2 size={11} />
            <span>Clear</span>
          </button>
        ) : null}
      </div>
      {open ? (
        <div ref={box} data-output-lines="" className="max-h-64 overflow-auto bg-vindle-bg/40 px-4 pb-3 font-mono text-sm">
          {lines.length === 0 ? (
            <div className="italic text-vindle-muted/60">
              No output yet. Run Start, Stop, or Restart above to see live progress.
            </div>
          ) : (
            lines.map((l) => (
              <div key={l.id} data-line-id={l.id} className={`min-h-lh whitespace-pre-wrap break-words leading-tight ${streamClass[l.stream] ?? "text-vindle-muted"}`}>
                {l.line}
              </div>
            ))
          )}
        </div>
      ) : null}
    </div>
  );
}
