import { useId, useLayoutEffect, useRef, type MouseEvent, type ReactNode, type RefObject } from "react";

export interface DialogFrameProps {
  open: boolean;
  title: ReactNode;
  /** The panel's fixed width in pixels, chosen by the dialog that owns the frame. */
  width: number;
  children?: ReactNode;
  /** The row of buttons at the foot; the owner disables them while its action runs. */
  footer?: ReactNode;
}

const tabStops = "a[href], button, input, select, textarea, [tabindex]";
const fields = "input:not(:disabled), select:not(:disabled), textarea:not(:disabled)";

/**
 * A Tab press, either way. This WebKitGTK hands Shift+Tab to the page as key "Unidentified" with
 * code "Tab", so the key name alone would let Shift+Tab out of a dialog.
 */
export function isTabKey(event: KeyboardEvent): boolean {
  return event.key === "Tab" || event.code === "Tab" || event.keyCode === 9;
}

function controlsOf(panel: HTMLElement): HTMLElement[] {
  return [...panel.querySelectorAll<HTMLElement>(tabStops)].filter(
    (el) => el.tabIndex >= 0 && !el.matches(":disabled"),
  );
}

/**
 * Keeps the keyboard inside an open dialog: focus moves to its first field (or its first control)
 * on opening, Tab and Shift+Tab cycle through its controls, and closing gives focus back to the
 * control that had it before.
 */
export function useDialogFocus(open: boolean, panelRef: RefObject<HTMLElement | null>) {
  useLayoutEffect(() => {
    const panel = panelRef.current;
    if (!open || !panel) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    (panel.querySelector<HTMLElement>(fields) ?? controlsOf(panel)[0] ?? panel).focus();

    // The whole cycle is ours: what the engine would do with a Tab it cannot name is not known.
    const onKeyDown = (event: KeyboardEvent) => {
      // Escape does nothing while a dialog is up, neither here nor to what lies behind the layer.
      if (event.key === "Escape") return event.stopPropagation();
      if (!isTabKey(event)) return;
      event.preventDefault();
      const controls = controlsOf(panel);
      if (controls.length === 0) return panel.focus();
      const at = controls.indexOf(document.activeElement as HTMLElement);
      const next = event.shiftKey
        ? at <= 0
          ? controls.length - 1
          : at - 1
        : at < 0 || at === controls.length - 1
          ? 0
          : at + 1;
      controls[next].focus();
    };
    // Focus that got behind the layer anyway (a script, an access key) is brought back.
    const onFocusIn = (event: FocusEvent) => {
      if (event.target instanceof Node && !panel.contains(event.target)) (controlsOf(panel)[0] ?? panel).focus();
    };
    document.addEventListener("keydown", onKeyDown, true);
    document.addEventListener("focusin", onFocusIn, true);
    return () => {
      document.removeEventListener("keydown", onKeyDown, true);
      document.removeEventListener("focusin", onFocusIn, true);
      if (opener?.isConnected) opener.focus();
    };
  }, [open, panelRef]);
}

export interface DialogLayerProps {
  open: boolean;
  width: number;
  /** The id of the dialog's heading, which names it. */
  labelledBy: string;
  children?: ReactNode;
}

// A press on the layer must not take focus away from the dialog's control either.
const keepFocus = (event: MouseEvent<HTMLDivElement>) => {
  if (event.target === event.currentTarget) event.preventDefault();
};

/**
 * The dimmed layer and the panel of every dialog. Only the dialog's own buttons close it: a click on
 * the dimmed layer or the Escape key leaves it open, so a half-done form is never lost. Dialogs whose
 * heading shares a row with an icon or a close button draw their own heading inside it.
 */
export function DialogLayer({ open, width, labelledBy, children }: DialogLayerProps) {
  const panel = useRef<HTMLDivElement>(null);
  useDialogFocus(open, panel);
  if (!open) return null;
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60" onMouseDown={keepFocus}>
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        tabIndex={-1}
        className="rounded-lg border border-vindle-border bg-vindle-panel p-5 shadow-xl outline-none"
        style={{ width }}
      >
        {children}
      </div>
    </div>
  );
}

/** A dialog with its heading alone above the content and an optional row of buttons at the foot. */
export function DialogFrame({ open, title, width, children, footer }: DialogFrameProps) {
  const heading = useId();
  return (
    <DialogLayer open={open} width={width} labelledBy={heading}>
      <h2 id={heading} className="mb-3 text-sm font-semibold text-white">
        {title}
      </h2>
      {children}
      {footer != null ? <div className="mt-5 flex items-center justify-end gap-2">{footer}</div> : null}
    </DialogLayer>
  );
}
