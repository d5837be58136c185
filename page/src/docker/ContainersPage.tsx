import { ChevronRight, Play, RotateCw, Square, SquareTerminal } from "lucide-react";
import { useState } from "react";
import { PageFrame, PageHeader } from "../shell/kit/PageHeader";
import { RemoveConfirm } from "../shell/kit/RemoveConfirm";
import { ActionButton, ActionsCell, ResourceCell, ResourceRow, ResourceTable } from "../shell/kit/ResourceTable";
import { EmptyBlock, ErrorBlock, LoadingBlock } from "../shell/kit/blocks";
import { shortId } from "../shell/kit/format";
import type { ContainerSummary } from "../shell/records";
import { autoCollapseThreshold, portsText, useContainerActions, useGroupedContainers } from "./containers";
import { LogDrawer } from "./LogDrawer";
import { RefreshButton } from "./RefreshButton";

const columns = ["Name", "Image", "State", "Status", "Ports"];
const span = columns.length + 1;

const badgeByState: Record<string, string> = {
  running: "bg-vindle-ok/10 text-vindle-ok border-vindle-ok/20",
  exited: "bg-vindle-muted/10 text-vindle-muted border-vindle-muted/20",
};
const otherBadge = "bg-vindle-warn/10 text-vindle-warn border-vindle-warn/20";

export interface ProjectHeaderRowProps {
  project: string;
  total: number;
  running: number;
  collapsed: boolean;
  onToggle: () => void;
}

export function ProjectHeaderRow({ project, total, running, collapsed, onToggle }: ProjectHeaderRowProps) {
  return (
    <tr
      data-project={project}
      aria-expanded={!collapsed}
      onClick={onToggle}
      className="cursor-pointer select-none border-b border-vindle-border bg-vindle-panel/50 hover:bg-vindle-panel"
    >
      <td colSpan={span} className="px-4 py-2">
        <div className="flex items-center gap-2">
          <ChevronRight
            size={14}
            className={`text-vindle-muted transition-transform ${collapsed ? "" : "rotate-90"}`}
          />
          <span className="font-medium">{project}</span>
          <span className="text-xs text-vindle-muted">
            {running}/{total} running
          </span>
        </div>
      </td>
    </tr>
  );
}

export interface ContainerRowProps {
  container: ContainerSummary;
  onOpenLogs: (container: ContainerSummary) => void;
}

export function ContainerRow({ container, onOpenLogs }: ContainerRowProps) {
  const { start, stop, restart, remove } = useContainerActions();
  const [confirming, setConfirming] = useState(false);
  const running = container.state === "running";
  const id = container.id;

  return (
    <ResourceRow>
      <ResourceCell>
        <div className="font-medium">{container.name}</div>
        <div className="font-mono text-xs text-vindle-muted">{shortId(id)}</div>
      </ResourceCell>
      <ResourceCell secondary>{container.image}</ResourceCell>
      <ResourceCell>
        <span
          className={`inline-block rounded-full border px-2 py-0.5 text-xs ${badgeByState[container.state] ?? otherBadge}`}
        >
          {container.state}
        </span>
      </ResourceCell>
      <ResourceCell secondary className="text-xs">
        {container.status}
      </ResourceCell>
      <ResourceCell secondary mono>
        {portsText(container.ports)}
      </ResourceCell>
      <ActionsCell>
        <ActionButton icon={SquareTerminal} title="View logs" onClick={() => onOpenLogs(container)} />
        {running ? (
          <ActionButton icon={Square} title="Stop" disabled={stop.isPending} onClick={() => stop.mutate(id)} />
        ) : (
          <ActionButton icon={Play} title="Start" disabled={start.isPending} onClick={() => start.mutate(id)} />
        )}
        <ActionButton icon={RotateCw} title="Restart" disabled={restart.isPending} onClick={() => restart.mutate(id)} />
        <RemoveConfirm
          marked={confirming}
          removing={remove.isPending}
          onMark={() => setConfirming(true)}
          onConfirm={() =>
            // A running container is killed and removed in one go.
            remove.mutate({ id, force: running }, { onSettled: () => setConfirming(false) })
          }
        />
      </ActionsCell>
    </ResourceRow>
  );
}

export function ContainersPage() {
  const query = useGroupedContainers();
  const { groups, ungrouped, total, running } = query.grouped;
  const [drawer, setDrawer] = useState<ContainerSummary | null>(null);
  const [choices, setChoices] = useState<Record<string, boolean>>({});

  const isCollapsed = (project: string, size: number) =>
    Object.hasOwn(choices, project) ? choices[project] : size > autoCollapseThreshold;

  const header = (
    <PageHeader
      title="Containers"
      subtitle={total > 0 ? `${running} running · ${total} total` : undefined}
      actions={
<RefreshButton onRefresh={() => void query.refetch()} />
      }
    />
  );

  return (
    <PageFrame header={header}>
      {query.isLoading ? <LoadingBlock /> : null}
      {query.isError ? <ErrorBlock error={query.error} /> : null}
      {!query.isLoading && !query.isError && total === 0 ? (
        <EmptyBlock>
          No containers. Start one with <code className="rounded bg-vindle-bg/60 px-1 py-0.5 font-mono">docker run</code>{" "}
          and it'll show up here.
        </EmptyBlock>
      ) : null}
      {total > 0 ? (
        <ResourceTable columns={columns}>
          {groups.map((group) => {
            const collapsed = isCollapsed(group.project, group.containers.length);
            return [
              <ProjectHeaderRow
                key={`project:${group.project}`}
                project={group.project}
                total={group.containers.length}
                running={group.containers.filter((c) => c.state === "running").length}
                collapsed={collapsed}
                onToggle={() => setChoices((old) => ({ ...old, [group.project]: !collapsed }))}
              />,
              ...(collapsed
                ? []
                : group.containers.map((c) => <ContainerRow key={c.id} container={c} onOpenLogs={setDrawer} />)),
            ];
          })}
          {ungrouped.length > 0 && groups.length > 0 ? (
            <tr>
              <td colSpan={span} className="px-4 pt-5 pb-2 text-xs uppercase tracking-wider text-vindle-muted">
                Ungrouped
              </td>
            </tr>
          ) : null}
          {ungrouped.map((c) => (
            <ContainerRow key={c.id} container={c} onOpenLogs={setDrawer} />
          ))}
        </ResourceTable>
      ) : null}
      <LogDrawer container={drawer} onClose={() => setDrawer(null)} />
    </PageFrame>
  );
}
