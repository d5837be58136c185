import { X } from "lucide-react";
import { useId, useLayoutEffect, useState } from "react";
import { Button } from "../shell/kit/Button";
import { rejectionText } from "../shell/kit/blocks";
import type { Settings } from "../shell/records";
import { DialogLayer } from "../shell/kit/DialogFrame";
import { useSettings, useUpdateSettings } from "./settings";

export interface SettingsDialogProps {
  open: boolean;
  onClose: () => void;
}

/** Stays mounted with the sidebar; closed, it draws nothing but keeps its query, save and field. */
export function SettingsDialog({ open, onClose }: SettingsDialogProps) {
  const settings = useSettings();
  const save = useUpdateSettings();
  const [path, setPath] = useState("");
  const heading = useId();

  // Every opening, and every change of the stored value while open, refills the field, before the
  // opened dialog is drawn (it would otherwise show the text left from the last time for a frame).
  const stored = settings.data;
  useLayoutEffect(() => {
    if (open && stored) setPath(stored.colima_binary_path ?? "");
  }, [open, stored]);

  const send = (next: Settings) => save.mutate(next, { onSuccess: () => onClose() });
  const saving = save.isPending;

  return (
    <DialogLayer open={open} width={520} labelledBy={heading}>
      <div className="flex items-center justify-between">
        <h2 id={heading} className="text-sm font-semibold text-white">
          Settings
        </h2>
        <button
          type="button"
          aria-label="Close settings"
          onClick={onClose}
          className="text-vindle-muted transition-colors hover:text-white"
        >
          <X size={16} />
        </button>
      </div>
      <label className="mt-4 block">
        <span className="text-xs text-vindle-muted">Colima binary path</span>
        <input
          type="text"
          value={path}
          onChange={(e) => setPath(e.target.value)}
          placeholder="/opt/homebrew/bin/colima"
          // A string: Preact drops an attribute whose value is false, which would leave spell checking on.
          spellCheck="false"
          className="mt-1 w-full rounded-md border border-vindle-border bg-vindle-bg/60 px-2.5 py-1.5 font-mono text-sm text-white placeholder:text-vindle-muted/60 focus:border-vindle-accent/50 focus:outline-none"
        />
      </label>
      <p className="mt-2 text-xs text-vindle-muted">
        Leave blank to auto-detect. Production builds launched from Finder don't inherit Homebrew on PATH; if Colima
        Vindle can't find your colima binary, set the absolute path here.
      </p>
      {save.isError ? <p className="mt-2 text-xs text-vindle-danger">{rejectionText(save.error)}</p> : null}
      <div className="mt-5 flex items-center justify-between">
        <Button variant="ghost" disabled={saving} onClick={() => send({ colima_binary_path: null })}>
          Detect automatically
        </Button>
        <div className="flex items-center gap-2">
          <Button variant="ghost" disabled={saving} onClick={onClose}>
            Cancel
          </Button>
          <Button
            variant="primary"
            disabled={saving}
            onClick={() => send({ colima_binary_path: path.trim() === "" ? null : path.trim() })}
          >
            {saving ? "Saving\u2026" : "Save"}
          </Button>
        </div>
      </div>
    </DialogLayer>
  );
}
