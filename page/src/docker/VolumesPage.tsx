import { useState } from "react";
import { Button } from "../shell/kit/Button";
import { PageFrame, PageHeader } from "../shell/kit/PageHeader";
import { RemoveConfirm, useRemoveMark } from "../shell/kit/RemoveConfirm";
import { ActionsCell, ResourceCell, ResourceRow, ResourceTable } from "../shell/kit/ResourceTable";
import { EmptyBlock, ErrorBlock, LoadingBlock } from "../shell/kit/blocks";
import { formatBytes } from "../shell/kit/format";
import type { VolumeSummary } from "../shell/records";
import { RefreshButton } from "./RefreshButton";
import { useVolumeActions, useVolumes } from "./volumes";

const columns = ["Name", "Driver", "Mountpoint"];

export function VolumesPage() {
  const query = useVolumes();
  const { remove, prune } = useVolumeActions();
  const mark = useRemoveMark<string>();
  const [reclaimed, setReclaimed] = useState<number | null>(null);

  const list: VolumeSummary[] = query.data ?? [];
  const subtitle =
    list.length > 0
      ? `${list.length} total${reclaimed !== null ? ` · reclaimed ${formatBytes(reclaimed)}` : ""}`
      : undefined;

  const header = (
    <PageHeader
      title="Volumes"
      subtitle={subtitle}
      actions={
        <>
          <Button
            variant="danger"
            title="Removes all volumes not used by at least one container"
            disabled={prune.isPending}
            onClick={() => prune.mutate(undefined, { onSuccess: (bytes) => setReclaimed(bytes) })}
          >
            Prune unused
          </Button>
          <RefreshButton what="volumes" onRefresh={() => void query.refetch()} />
        </>
      }
    />
  );

  return (
    <PageFrame header={header}>
      {query.isLoading ? <LoadingBlock /> : null}
      {query.isError ? <ErrorBlock error={query.error} /> : null}
      {!query.isLoading && list.length > 0 ? (
        <ResourceTable columns={columns}>
          {list.map((volume) => (
            <ResourceRow key={volume.name}>
              <ResourceCell mono>{volume.name}</ResourceCell>
              <ResourceCell secondary>{volume.driver}</ResourceCell>
              <ResourceCell secondary mono className="truncate max-w-md">
                {volume.mountpoint}
              </ResourceCell>
              <ActionsCell>
                <RemoveConfirm
                  marked={mark.isMarked(volume.name)}
                  removing={remove.isPending}
                  busy={remove.isPending && remove.variables?.name === volume.name}
                  label={`Remove volume ${volume.name}`}
                  onMark={() => mark.mark(volume.name)}
                  onConfirm={() => remove.mutate({ name: volume.name, force: false }, { onSettled: mark.clear })}
                />
              </ActionsCell>
            </ResourceRow>
          ))}
        </ResourceTable>
      ) : null}
      {!query.isLoading && list.length === 0 && !query.isError ? <EmptyBlock>No volumes yet.</EmptyBlock> : null}
    </PageFrame>
  );
}
