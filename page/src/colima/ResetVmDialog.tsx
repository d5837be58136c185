import { TriangleAlert } from "lucide-react";
import { useId } from "react";
import { Button } from "../shell/kit/Button";
import { DialogLayer } from "../shell/kit/DialogFrame";

export interface ResetVmDialogProps {
  open: boolean;
  diskGib: number;
  busy: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

export function ResetVmDialog({ open, diskGib, busy, onConfirm, onCancel }: ResetVmDialogProps) {
  const heading = useId();
  return (
    <DialogLayer open={open} width={480} labelledBy={heading}>
      <div className="flex gap-3">
        <TriangleAlert size={20} className="shrink-0 text-vindle-warn" />
        <div>
          <h2 id={heading} className="text-sm font-semibold text-white">
            Reset the Colima VM?
          </h2>
          <p className="mt-2 text-xs leading-relaxed text-vindle-muted">
            Changing disk allocation requires destroying and re-creating the VM. This will{" "}
            <span className="font-medium text-vindle-danger">
              permanently delete every container, image, and named volume
            </span>{" "}
            in the default profile. Bind mounts on your host filesystem are not affected.
            <br />
            <br />
            The new VM will be created with <span className="font-mono text-white">{diskGib} GiB</span> of disk. This
            can take a minute or two.
          </p>
        </div>
      </div>
      <div className="mt-5 flex items-center justify-end gap-2">
        <Button variant="ghost" onClick={onCancel} disabled={busy}>
          Cancel
        </Button>
        <Button variant="danger" onClick={onConfirm} disabled={busy}>
          {busy ? "Resetting\u2026" : "Reset VM & Apply"}
        </Button>
      </div>
    </DialogLayer>
  );
}
