import { Trash2 } from "lucide-react";
import { useCallback, useState } from "react";
import { Button } from "./Button";

export interface RemoveConfirmProps {
  /** The row is marked: the trash button has given way to "Confirm". */
  marked: boolean;
  /** "Confirm" is disabled: a removal that rules it out is running. */
  removing: boolean;
  /** This row's own removal is in flight. */
  busy?: boolean;
  /** The trash button's accessible name, saying what it removes; its title when not given. */
  label?: string;
  onMark: () => void;
  onConfirm: () => void;
}

/**
 * Removing takes two presses: the trash button only marks the row, "Confirm" sends the request.
 * The owner clears the mark once the request has settled, whether it succeeded or not. Both are
 * one button element that changes its look, so focus stays on it from the first press to the
 * second and after.
 */
export function RemoveConfirm({ marked, removing, busy = false, label, onMark, onConfirm }: RemoveConfirmProps) {
  if (!marked) {
    return (
      <Button variant="ghost" title="Remove" aria-label={label ?? "Remove"} onClick={onMark}>
        <Trash2 size={13} />
      </Button>
    );
  }
  return (
    <Button variant="danger" onClick={onConfirm} disabled={removing || busy} aria-busy={busy ? "true" : undefined}>
      Confirm
    </Button>
  );
}

/** One mark for a whole page: marking another row moves it there. */
export function useRemoveMark<K>() {
  const [marked, setMarked] = useState<K | null>(null);
  const clear = useCallback(() => setMarked(null), []);
  return { marked, mark: setMarked as (key: K) => void, clear, isMarked: (key: K) => marked === key };
}
