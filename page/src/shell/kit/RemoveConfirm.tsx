import { Trash2 } from "lucide-react";
import { useCallback, useState } from "react";
import { ActionButton } from "./ResourceTable";
import { Button } from "./Button";

export interface RemoveConfirmProps {
  /** The row is marked: the trash button has given way to "Confirm". */
  marked: boolean;
  /** The remove request of this row is running. */
  removing: boolean;
  onMark: () => void;
  onConfirm: () => void;
}

/**
 * Removing takes two presses: the trash button only marks the row, "Confirm" sends the request.
 * The owner clears the mark once the request has settled, whether it succeeded or not.
 */
export function RemoveConfirm({ marked, removing, onMark, onConfirm }: RemoveConfirmProps) {
  if (!marked) return <ActionButton icon={Trash2} title="Remove" onClick={onMark} />;
  return (
    <Button variant="danger" onClick={onConfirm} disabled={removing}>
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
