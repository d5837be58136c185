import { RefreshCw } from "lucide-react";
import { Button } from "../shell/kit/Button";

/** The page's refresh; `what` names the list it fetches again, for its accessible name. */
export function RefreshButton({ what, onRefresh }: { what: string; onRefresh: () => void }) {
  return (
    <Button variant="ghost" title="Refresh" aria-label={`Refresh ${what}`} onClick={onRefresh}>
      <RefreshCw size={13} />
    </Button>
  );
}
