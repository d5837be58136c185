import type { ReactNode } from "react";

/**
 * The dialog frame for the Colima dialogs, whose headings share a row with an icon or a close
 * button. Like every dialog of the page it closes by its own buttons only.
 */
export function DialogLayer({ open, width, children }: { open: boolean; width: number; children?: ReactNode }) {
  if (!open) return null;
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60">
      <div
        role="dialog"
        aria-modal="true"
        className="rounded-lg border border-vindle-border bg-vindle-panel p-5 shadow-xl"
        style={{ width }}
      >
        {children}
      </div>
    </div>
  );
}
