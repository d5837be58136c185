import { memo, useCallback, useMemo, useRef, useState } from "react";
import { Button } from "../shell/kit/Button";
import { PageFrame, PageHeader } from "../shell/kit/PageHeader";
import { RemoveConfirm, useRemoveMark } from "../shell/kit/RemoveConfirm";
import { ActionsCell, Clipped, ResourceCell, ResourceRow, ResourceTable, type Column } from "../shell/kit/ResourceTable";
import { useLatest, useRowWindow } from "../shell/kit/rowWindow";
import { EmptyBlock, ErrorBlock, LoadingBlock } from "../shell/kit/blocks";
import { formatAge, formatBytes, shortId } from "../shell/kit/format";
import type { ImageSummary } from "../shell/records";
import { useImageActions, useImages } from "./images";
import { RefreshButton } from "./RefreshButton";

const columns: Column[] = [
  { name: "Repository" },
  { name: "ID", width: "w-28 lg:w-32" },
  { name: "Size", width: "w-20 lg:w-24" },
  { name: "Age", width: "w-20 lg:w-24" },
  { name: "Used by", width: "w-16 lg:w-20" },
];
const actionsWidth = "w-24 lg:w-28";

function RepositoryCell({ tags }: { tags: string[] }) {
  // Only the first tag decides: "<none>:<none>" first means the image has no name.
  if (tags.length === 0 || tags[0] === "<none>:<none>") {
    return <span className="text-xs italic text-vindle-warn">&lt;dangling&gt;</span>;
  }
  return (
    <div className="flex flex-col gap-0.5">
      {tags.map((tag, i) => (
        <Clipped key={i} text={tag} className="font-mono text-xs" />
      ))}
    </div>
  );
}

/** How a row names its image: the first tag, or the short id of an image without a name. */
function imageName(image: ImageSummary): string {
  const tags = image.repo_tags ?? [];
  return tags.length === 0 || tags[0] === "<none>:<none>" ? shortId(image.id) : tags[0];
}

function UsedBy({ count }: { count: number }) {
  if (count > 0) return <span className="text-vindle-ok">{count}</span>;
  // A negative count is the engine's "not computed", which its image list always answers.
  return <span className="text-vindle-muted">{count < 0 ? "\u2014" : "0"}</span>;
}

interface ImageRowProps {
  image: ImageSummary;
  marked: boolean;
  /** A removal of this page runs; only a marked row shows it. */
  removing: boolean;
  /** This row's own removal is in flight. */
  busy: boolean;
  onMark: (id: string) => void;
  onConfirm: (id: string) => void;
}

/** Redrawn only when its own image or mark changed. */
const ImageRow = memo(function ImageRow({ image, marked, removing, busy, onMark, onConfirm }: ImageRowProps) {
  return (
    <ResourceRow data-row-key={image.id}>
      <ResourceCell>
        <RepositoryCell tags={image.repo_tags ?? []} />
      </ResourceCell>
      <ResourceCell secondary mono>
        <Clipped text={shortId(image.id)} />
      </ResourceCell>
      <ResourceCell secondary className="whitespace-nowrap">
        {formatBytes(image.size)}
      </ResourceCell>
      <ResourceCell secondary className="text-xs whitespace-nowrap">
        {formatAge(image.created)}
      </ResourceCell>
      <ResourceCell>
        <UsedBy count={image.containers} />
      </ResourceCell>
      <ActionsCell>
        <RemoveConfirm
          marked={marked}
          removing={removing}
          busy={busy}
          label={`Remove image ${imageName(image)}`}
          onMark={() => onMark(image.id)}
          onConfirm={() => onConfirm(image.id)}
        />
      </ActionsCell>
    </ResourceRow>
  );
});

// A row's height before it is measured: one line of tags per tag.
const rowHeight = (tags: number) => 41 + 18 * Math.max(0, tags - 1);

const noImages: ImageSummary[] = [];

export function ImagesPage() {
  const query = useImages();
  const { remove, prune } = useImageActions();
  const mark = useRemoveMark<string>();
  const [reclaimed, setReclaimed] = useState<number | null>(null);

  const list: ImageSummary[] = query.data ?? noImages;
  const dangling = list.filter((image) => image.dangling).length;
  const subtitle =
    list.length > 0
      ? `${list.length} total · ${dangling} dangling${reclaimed !== null ? ` · reclaimed ${formatBytes(reclaimed)}` : ""}`
      : undefined;

  const scrollRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLTableSectionElement>(null);
  const keys = useMemo(() => list.map((image) => image.id), [list]);
  const estimate = useCallback((i: number) => rowHeight(list[i].repo_tags?.length ?? 0), [list]);
  const { first, end, before, after } = useRowWindow(keys, estimate, scrollRef, bodyRef);

  // The rows keep their handlers from one drawing to the next, so that an unchanged row is not drawn again.
  const removeImage = useLatest((id: string) => remove.mutate({ id, force: false }, { onSettled: mark.clear }));
  const onConfirm = useCallback((id: string) => removeImage.current(id), [removeImage]);

  const runPrune = (includeUnused: boolean) => prune.mutate(includeUnused, { onSuccess: (bytes) => setReclaimed(bytes) });

  const header = (
    <PageHeader
      title="Images"
      subtitle={subtitle}
      actions={
        <>
          <Button variant="default" disabled={prune.isPending} onClick={() => runPrune(false)}>
            Prune dangling
          </Button>
          <Button
            variant="danger"
            title="Removes all unused images, not just dangling"
            disabled={prune.isPending}
            onClick={() => runPrune(true)}
          >
            Prune unused
          </Button>
          <RefreshButton what="images" onRefresh={() => void query.refetch()} />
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
          {list.slice(first, end).map((image) => (
            <ImageRow
              key={image.id}
              image={image}
              marked={mark.marked === image.id}
              removing={mark.marked === image.id && remove.isPending}
              busy={remove.isPending && remove.variables?.id === image.id}
              onMark={mark.mark}
              onConfirm={onConfirm}
            />
          ))}
        </ResourceTable>
      ) : null}
      {!query.isLoading && list.length === 0 && !query.isError ? <EmptyBlock>No images pulled yet.</EmptyBlock> : null}
    </PageFrame>
  );
}
