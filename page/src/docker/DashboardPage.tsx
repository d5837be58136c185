import { ColimaCard } from "../colima/ColimaCard";
import { formatBytes } from "../shell/kit/format";
import { PageFrame, PageHeader } from "../shell/kit/PageHeader";
import { LoadingBlock } from "../shell/kit/blocks";
import { StatCard } from "./StatCard";
import { useDockerVersion, useSystemDf } from "./system";

export function DashboardPage() {
  const df = useSystemDf();
  const version = useDockerVersion();
  const v = version.data;
  const subtitle = v ? `Docker ${v.version} · API ${v.api_version} · ${v.os}/${v.arch}` : "Connected to Colima";
  const d = df.data;

  return (
    <PageFrame header={<PageHeader title="Dashboard" subtitle={subtitle} />}>
      <div className="flex flex-col gap-6 p-6">
        <ColimaCard />
        {df.isLoading ? <LoadingBlock bare /> : null}
        {df.isError ? (
          <div className="text-sm text-vindle-danger">Couldn't load disk usage. Is Colima running?</div>
        ) : null}
        {d ? (
          <div data-disk-usage="" className="grid grid-cols-3 gap-4">
            <StatCard
              label="Containers"
              value={d.containers_total}
              sub={`${formatBytes(d.containers_size)} on disk`}
              reclaimable={d.containers_reclaimable}
            />
            <StatCard
              label="Images"
              value={d.images_total}
              sub={`${d.images_active} active · ${formatBytes(d.images_size)}`}
              reclaimable={d.images_reclaimable}
            />
            <StatCard
              label="Volumes"
              value={d.volumes_total}
              sub={`${formatBytes(d.volumes_size)} on disk`}
              reclaimable={d.volumes_reclaimable}
            />
            <div className="col-span-3 rounded-lg border border-vindle-border bg-vindle-panel p-4">
              <div className="text-xs uppercase tracking-wide text-vindle-muted">Layers</div>
              <div className="mt-1 text-lg font-medium">{formatBytes(d.layers_size)}</div>
              <div className="mt-1 text-xs text-vindle-muted">
                Total on-disk storage used by image layers. Pruning images is what actually reduces this.
              </div>
            </div>
          </div>
        ) : null}
      </div>
    </PageFrame>
  );
}
