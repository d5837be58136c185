import { memo, useCallback, useMemo, useRef, useState } from "react";
import { Button } from "../shell/kit/Button";
import { PageFrame, PageHeader } from "../shell/kit/PageHeader";
import { RemoveConfirm, useRemoveMark } from "../shell/kit/RemoveConfirm";
import { ActionsCell, Clipped, ResourceCell, ResourceRow, ResourceTable, type Column } from "../shell/kit/ResourceTable";
import { useLatest, useRowWindow } from "../shell/kit/rowWindow";
import { EmptyBlock, ErrorBlock, LoadingBlock } from "../shell/kit/blocks";
import { formatBytes } from "../shell/kit/format";
import type { VolumeSummary } from "../shell/records";
import { RefreshButton } from "./RefreshButton";
import { useVolumeActions, useVolumes } from "./volumes";

const columns: Column[] = [
  { name: "Name" },
  { name: "Driver", width: "w-20 lg:w-24" },
  // The mount point gives way to the name in a narrow window; its text stays within 28rem.
  { name: "Mountpoint", width: "w-[36%]" },
];
const actionsWidth = "w-24 lg:w-28";

interface VolumeRowProps {
  volume: VolumeSummary;
  marked: boolean;
  /** A removal of this page runs; only a marked row shows it. */
  removing: boolean;
  /** This row's own removal is in flight. */
  busy: boolean;
  onMark: (name: string) => void;
  onConfirm: (name: string) => void;
}

/** Redrawn only when its own volume or mark changed. */
const VolumeRow = memo(function VolumeRow({ volume, marked, removing, busy, onMark, onConfirm }: VolumeRowProps) {
  return (
    <ResourceRow data-row-key={volume.name}>
      <ResourceCell mono>
        <Clipped text={volume.name} />
      </ResourceCell>
      <ResourceCell secondary>
        <Clipped text={volume.driver} />
      </ResourceCell>
      <ResourceCell secondary mono>
        <Clipped text={volume.mountpoint} className="max-w-md" />
      </ResourceCell>
      <ActionsCell>
        <RemoveConfirm
          marked={marked}
          removing={removing}
          busy={busy}
          label={`Remove volume ${volume.name}`}
          onMark={() => onMark(volume.name)}
          onConfirm={() => onConfirm(volume.name)}
        />
      </ActionsCell>
    </ResourceRow>
  );
});

const rowHeight = () => 41;
const noVolumes: VolumeSummary[] = [];

export function VolumesPage() {
  const query = useVolumes();
  const { remove, prune } = useVolumeActions();
  const mark = useRemoveMark<string>();
  const [reclaimed, setReclaimed] = useState<number | null>(null);

  const list: VolumeSummary[] = query.data ?? noVolumes;
  const subtitle =
    list.length > 0
      ? `${list.length} total${reclaimed !== null ? ` · reclaimed ${formatBytes(reclaimed)}` : ""}`
      : undefined;

  const scrollRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLTableSectionElement>(null);
  const keys = useMemo(() => list.map((volume) => volume.name), [list]);
  const { first, end, before, after } = useRowWindow(keys, rowHeight, scrollRef, bodyRef);

  // The rows keep their handlers from one drawing to the next, so that an unchanged row is not drawn again.
  const removeVolume = useLatest((name: string) => remove.mutate({ name, force: false }, { onSettled: mark.clear }));
  const onConfirm = useCallback((name: string) => removeVolume.current(name), [removeVolume]);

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
    <PageFrame header={header} scrollRef={scrollRef}>
      {query.isLoading ? <LoadingBlock /> : null}
      {query.isError ? <ErrorBlock error={query.error} /> : null}
      {!query.isLoading && list.length > 0 ? (
        <ResourceTable columns={columns} actionsWidth={actionsWidth} bodyRef={bodyRef} before={before} after={after}>
          {list.slice(first, end).map((volume) => (
            <VolumeRow
              key={volume.name}
              volume={volume}
              marked={mark.marked === volume.name}
              removing={mark.marked === volume.name && remove.isPending}
              busy={remove.isPending && remove.variables?.name === volume.name}
              onMark={mark.mark}
              onConfirm={onConfirm}
            />
          ))}
        </ResourceTable>
      ) : null}
      {!query.isLoading && list.length === 0 && !query.isError ? <EmptyBlock>No volumes yet.</EmptyBlock> : null}
    </PageFrame>
  );
}
