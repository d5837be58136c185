import { RefreshCw } from "lucide-react";
import { Button } from "../shell/kit/Button";

export function RefreshButton({ onRefresh }: { onRefresh: () => void }) {
  return (
    <Button variant="ghost" title="Refresh" aria-label="Refresh" onClick={onRefresh}>
      <RefreshCw size={13} />
    </Button>
  );
}
