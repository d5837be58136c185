import type { ReactNode } from "react";

export interface DialogFrameProps {
  open: boolean;
  title: ReactNode;
  /** The panel's fixed width in pixels, chosen by the dialog that owns the frame. */
  width: number;
  children?: ReactNode;
  /** The row of buttons at the foot; the owner disables them while its action runs. */
  footer?: ReactNode;
}

/**
 * The dimmed layer and the panel of every dialog. Only the dialog's own buttons close it: a click on
 * the dimmed layer or the Escape key leaves it open, so a half-done form is never lost. Dialogs whose
 * heading shares a row with an icon or a close button draw their own heading inside it.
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

/** A dialog with its heading alone above the content and an optional row of buttons at the foot. */
export function DialogFrame({ open, title, width, children, footer }: DialogFrameProps) {
  return (
    <DialogLayer open={open} width={width}>
      <h2 className="mb-3 text-sm font-semibold text-white">{title}</h2>
      {children}
      {footer != null ? <div className="mt-5 flex items-center justify-end gap-2">{footer}</div> : null}
    </DialogLayer>
  );
}
