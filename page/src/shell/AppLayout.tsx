import type { MouseEvent } from "react";
import { Outlet } from "react-router";
import { startDragging } from "./bridge";
import { Sidebar } from "./Sidebar";

// The strip is the window's drag handle on every system: a press with the primary button alone.
function onStripPress(event: MouseEvent<HTMLDivElement>) {
  if (event.button !== 0 || event.buttons !== 1) return;
  startDragging().catch(() => undefined);
}

export function AppLayout() {
  return (
    <div className="flex h-full w-full flex-col overflow-hidden bg-vindle-bg text-white">
      <div data-drag-strip="" className="h-6 w-full shrink-0" onMouseDown={onStripPress} />
      <div className="flex min-h-0 flex-1">
        <Sidebar />
        <main className="min-w-0 flex-1 overflow-auto">
          <Outlet />
        </main>
      </div>
    </div>
  );
}
