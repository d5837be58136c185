import { formatBytes } from "../shell/kit/format";

export interface StatCardProps {
  label: string;
  value: number | string;
  sub?: string;
  reclaimable?: number;
}

export function StatCard({ label, value, sub, reclaimable }: StatCardProps) {
  return (
    <div className="rounded-lg border border-vindle-border bg-vindle-panel p-4">
      <div className="text-xs uppercase tracking-wide text-vindle-muted">{label}</div>
      <div className="mt-1 text-2xl font-semibold">{value}</div>
      {sub ? <div className="mt-1 text-xs text-vindle-muted">{sub}</div> : null}
      {reclaimable !== undefined && reclaimable > 0 ? (
        <div className="mt-1.5 text-xs text-vindle-warn">{formatBytes(reclaimable)} reclaimable</div>
      ) : null}
    </div>
  );
}
