import { useState } from "react";
import { Button } from "../shell/kit/Button";
import { PageFrame, PageHeader } from "../shell/kit/PageHeader";
import { RemoveConfirm, useRemoveMark } from "../shell/kit/RemoveConfirm";
import { ActionsCell, ResourceCell, ResourceRow, ResourceTable } from "../shell/kit/ResourceTable";
import { EmptyBlock, ErrorBlock, LoadingBlock } from "../shell/kit/blocks";
import { formatAge, formatBytes, shortId } from "../shell/kit/format";
import type { ImageSummary } from "../shell/records";
import { useImageActions, useImages } from "./images";
import { RefreshButton } from "./RefreshButton";

const columns = ["Repository", "ID", "Size", "Age", "Used by"];

function RepositoryCell({ tags }: { tags: string[] }) {
  // Only the first tag decides: "<none>:<none>" first means the image has no name.
  if (tags.length === 0 || tags[0] === "<none>:<none>") {
    return <span className="text-xs italic text-vindle-warn">&lt;dangling&gt;</span>;
  }
  return (
    <div className="flex flex-col gap-0.5">
      {tags.map((tag, i) => (
        <span key={i} className="font-mono text-xs">
          {tag}
        </span>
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

export function ImagesPage() {
  const query = useImages();
  const { remove, prune } = useImageActions();
  const mark = useRemoveMark<string>();
  const [reclaimed, setReclaimed] = useState<number | null>(null);

  const list: ImageSummary[] = query.data ?? [];
  const dangling = list.filter((image) => image.dangling).length;
  const subtitle =
    list.length > 0
      ? `${list.length} total · ${dangling} dangling${reclaimed !== null ? ` · reclaimed ${formatBytes(reclaimed)}` : ""}`
      : undefined;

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
    <PageFrame header={header}>
      {query.isLoading ? <LoadingBlock /> : null}
      {query.isError ? <ErrorBlock error={query.error} /> : null}
      {!query.isLoading && list.length > 0 ? (
        <ResourceTable columns={columns}>
          {list.map((image) => (
            <ResourceRow key={image.id}>
              <ResourceCell>
                <RepositoryCell tags={image.repo_tags ?? []} />
              </ResourceCell>
              <ResourceCell secondary mono>
                {shortId(image.id)}
              </ResourceCell>
              <ResourceCell secondary>{formatBytes(image.size)}</ResourceCell>
              <ResourceCell secondary className="text-xs">
                {formatAge(image.created)}
              </ResourceCell>
              <ResourceCell>
                <UsedBy count={image.containers} />
              </ResourceCell>
              <ActionsCell>
                <RemoveConfirm
                  marked={mark.isMarked(image.id)}
                  removing={remove.isPending}
                  busy={remove.isPending && remove.variables?.id === image.id}
                  label={`Remove image ${imageName(image)}`}
                  onMark={() => mark.mark(image.id)}
                  onConfirm={() => remove.mutate({ id: image.id, force: false }, { onSettled: mark.clear })}
                />
              </ActionsCell>
            </ResourceRow>
          ))}
        </ResourceTable>
      ) : null}
      {!query.isLoading && list.length === 0 && !query.isError ? <EmptyBlock>No images pulled yet.</EmptyBlock> : null}
    </PageFrame>
  );
}
