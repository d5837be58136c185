import { ChevronRight, Play, RotateCw, Square, SquareTerminal } from "lucide-react";
import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { PageFrame, PageHeader } from "../shell/kit/PageHeader";
import { RemoveConfirm } from "../shell/kit/RemoveConfirm";
import {
  ActionButton,
  ActionsCell,
  Clipped,
  ResourceCell,
  ResourceRow,
  ResourceTable,
  type Column,
} from "../shell/kit/ResourceTable";
import { EmptyBlock, ErrorBlock, LoadingBlock } from "../shell/kit/blocks";
import { useRowWindow } from "../shell/kit/rowWindow";
import { shortId } from "../shell/kit/format";
import type { ContainerSummary } from "../shell/records";
import {
  autoCollapseThreshold,
  portsText,
  removesByForce,
  useContainerActions,
  useGroupedContainers,
  usePendingActions,
  type GroupedContainers,
} from "./containers";
import { LogDrawer } from "./LogDrawer";
import { RefreshButton } from "./RefreshButton";

const columns: Column[] = [
  { name: "Name" },
  { name: "Image", width: "w-24 lg:w-44" },
  { name: "State", width: "w-24 lg:w-28" },
  { name: "Status", width: "w-36 lg:w-44" },
  { name: "Ports", width: "w-20 lg:w-32" },
];
// Room for three icons and "Confirm", so that marking a row moves nothing.
const actionsWidth = "w-[12.5rem] lg:w-[13.5rem]";
const span = columns.length + 1;

const badgeByState: Record<string, string> = {
  running: "bg-vindle-ok/10 text-vindle-ok border-vindle-ok/20",
  exited: "bg-vindle-muted/10 text-vindle-muted border-vindle-muted/20",
};
const otherBadge = "bg-vindle-warn/10 text-vindle-warn border-vindle-warn/20";

/** Names a drawn row, whose height the table measures. */
interface Measured {
  rowKey?: string;
}

export interface ProjectHeaderRowProps extends Measured {
  project: string;
  total: number;
  running: number;
  collapsed: boolean;
  onToggle: () => void;
}

export function ProjectHeaderRow({ project, total, running, collapsed, onToggle, rowKey }: ProjectHeaderRowProps) {
  // The row takes the click; its button makes the toggle a tab stop that Enter and Space press,
  // and its click reaches the row like any other.
  return (
    <tr
      data-row-key={rowKey}
      data-project={project}
      onClick={onToggle}
      className="cursor-pointer select-none border-b border-vindle-border bg-vindle-panel/50 hover:bg-vindle-panel"
    >
      <td colSpan={span} className="px-4 py-2">
        <button type="button" aria-expanded={!collapsed} className="flex items-center gap-2 text-left">
          <ChevronRight
            size={14}
            className={`text-vindle-muted transition-transform ${collapsed ? "" : "rotate-90"}`}
          />
          <span className="truncate font-medium" title={project}>
            {project}
          </span>{" "}
          <span className="shrink-0 text-xs text-vindle-muted">
            {running}/{total} running
          </span>
        </button>
      </td>
    </tr>
  );
}

export interface ContainerRowProps extends Measured {
  container: ContainerSummary;
  onOpenLogs: (container: ContainerSummary) => void;
  /**
   * The row's remove button waits for its confirmation. The page keeps the marks, so that a row
   * scrolled out of the document and back keeps its own.
   */
  confirming: boolean;
  onConfirming: (id: string, marked: boolean) => void;
}

function ContainerRowView({ container, onOpenLogs, confirming, onConfirming, rowKey }: ContainerRowProps) {
  const id = container.id;
  const setConfirming = (marked: boolean) => onConfirming(id, marked);
  const { start, stop, restart, remove } = useContainerActions({ id, onRemoveSettled: () => setConfirming(false) });
  const pending = usePendingActions(id);
  const running = container.state === "running";
  const name = container.name;

  return (
    <ResourceRow data-row-key={rowKey}>
      <ResourceCell>
        <Clipped text={container.name} className="font-medium" />
        <Clipped text={shortId(id)} className="font-mono text-xs text-vindle-muted" />
      </ResourceCell>
      <ResourceCell secondary>
        <Clipped text={container.image} />
      </ResourceCell>
      <ResourceCell>
        <span
          className={`inline-block max-w-full truncate rounded-full border px-2 py-0.5 align-middle text-xs ${badgeByState[container.state] ?? otherBadge}`}
        >
          {container.state}
        </span>
      </ResourceCell>
      <ResourceCell secondary className="text-xs">
        <Clipped text={container.status} />
      </ResourceCell>
      <ResourceCell secondary mono>
        <Clipped text={portsText(container.ports)} />
      </ResourceCell>
      <ActionsCell>
        <ActionButton
          icon={SquareTerminal}
          title="View logs"
          label={`View logs of ${name}`}
          onClick={() => onOpenLogs(container)}
        />
        {running ? (
          <ActionButton
            icon={Square}
            title="Stop"
            label={`Stop ${name}`}
            busy={pending.includes("stop")}
            onClick={() => stop.mutate(id)}
          />
        ) : (
          <ActionButton
            icon={Play}
            title="Start"
            label={`Start ${name}`}
            busy={pending.includes("start")}
            onClick={() => start.mutate(id)}
          />
        )}
        <ActionButton
          icon={RotateCw}
          title="Restart"
          label={`Restart ${name}`}
          busy={pending.includes("restart")}
          onClick={() => restart.mutate(id)}
        />
        <RemoveConfirm
          marked={confirming}
          removing={pending.includes("remove")}
          busy={pending.includes("remove")}
          label={`Remove ${name}`}
          onMark={() => setConfirming(true)}
          onConfirm={() => remove.mutate({ id, force: removesByForce(container.state) })}
        />
      </ActionsCell>
    </ResourceRow>
  );
}

/** Redrawn only when its own container or mark changed. */
export const ContainerRow = memo(ContainerRowView);

/** One line of the table's body, in the order drawn. */
type Line =
  | { kind: "project"; key: string; project: string; total: number; running: number; collapsed: boolean }
  | { kind: "separator"; key: string }
  | { kind: "container"; key: string; container: ContainerSummary };

// Heights before a row is measured; a container row holds two lines of text.
const estimatedHeight = { project: 37, separator: 45, container: 57 };

function tableLines(grouped: GroupedContainers, isCollapsed: (project: string, size: number) => boolean): Line[] {
  const lines: Line[] = [];
  for (const group of grouped.groups) {
    const collapsed = isCollapsed(group.project, group.containers.length);
    lines.push({
      kind: "project",
      key: `project:${group.project}`,
      project: group.project,
      total: group.containers.length,
      running: group.containers.filter((c) => c.state === "running").length,
      collapsed,
    });
    if (!collapsed) for (const c of group.containers) lines.push({ kind: "container", key: c.id, container: c });
  }
  if (grouped.ungrouped.length > 0 && grouped.groups.length > 0) lines.push({ kind: "separator", key: "ungrouped" });
  for (const c of grouped.ungrouped) lines.push({ kind: "container", key: c.id, container: c });
  return lines;
}

/** The "View logs" button of the container's row, when the row is drawn. */
function viewLogsButton(body: HTMLElement | null, id: string): HTMLButtonElement | null {
  for (const row of body?.querySelectorAll<HTMLElement>("[data-row-key]") ?? []) {
    if (row.dataset.rowKey === id) return row.querySelector<HTMLButtonElement>('button[title="View logs"]');
  }
  return null;
}

export function ContainersPage() {
  const query = useGroupedContainers();
  const { grouped } = query;
  const { total, running } = grouped;
  const [drawer, setDrawer] = useState<ContainerSummary | null>(null);
  const [choices, setChoices] = useState<Record<string, boolean>>({});
  const [marks, setMarks] = useState<ReadonlySet<string>>(() => new Set());
  const scrollRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLTableSectionElement>(null);
  // The container whose closed drawer hands the focus back to its row.
  const closedDrawer = useRef<string | null>(null);
  const closeDrawer = () => {
    closedDrawer.current = drawer?.id ?? null;
    setDrawer(null);
  };
  useEffect(() => {
    const id = closedDrawer.current;
    closedDrawer.current = null;
    if (drawer === null && id !== null) viewLogsButton(bodyRef.current, id)?.focus();
  }, [drawer]);

  const lines = useMemo(
    () =>
      tableLines(grouped, (project, size) =>
        Object.hasOwn(choices, project) ? choices[project] : size > autoCollapseThreshold,
      ),
    [grouped, choices],
  );

  const onConfirming = useCallback(
    (id: string, marked: boolean) =>
      setMarks((old) => {
        if (old.has(id) === marked) return old;
        const next = new Set(old);
        if (marked) next.add(id);
        else next.delete(id);
        return next;
      }),
    [],
  );

  // Only the rows in view are drawn, with about one screen of rows above and below them.
  const keys = useMemo(() => lines.map((line) => line.key), [lines]);
  const estimate = useCallback((i: number) => estimatedHeight[lines[i].kind], [lines]);
  const { first, end, before, after } = useRowWindow(keys, estimate, scrollRef, bodyRef);

  const header = (
    <PageHeader
      title="Containers"
      subtitle={total > 0 ? `${running} running · ${total} total` : undefined}
      actions={<RefreshButton what="containers" onRefresh={() => void query.refetch()} />}
    />
  );

  const row = (line: Line) => {
    switch (line.kind) {
      case "project":
        return (
          <ProjectHeaderRow
            key={line.key}
            rowKey={line.key}
            project={line.project}
            total={line.total}
            running={line.running}
            collapsed={line.collapsed}
            onToggle={() => setChoices((old) => ({ ...old, [line.project]: !line.collapsed }))}
          />
        );
      case "separator":
        return (
          <tr key={line.key} data-row-key={line.key}>
            <td colSpan={span} className="px-4 pt-5 pb-2 text-xs uppercase tracking-wider text-vindle-muted">
              Ungrouped
            </td>
          </tr>
        );
      default:
        return (
          <ContainerRow
            key={line.key}
            rowKey={line.key}
            container={line.container}
            onOpenLogs={setDrawer}
            confirming={marks.has(line.container.id)}
            onConfirming={onConfirming}
          />
        );
    }
  };

  return (
    <PageFrame header={header} scrollRef={scrollRef}>
      {query.isLoading ? <LoadingBlock /> : null}
      {query.isError ? <ErrorBlock error={query.error} /> : null}
      {!query.isLoading && !query.isError && total === 0 ? (
        <EmptyBlock>
          No containers. Start one with <code className="rounded bg-vindle-bg/60 px-1 py-0.5 font-mono">docker run</code>{" "}
          and it'll show up here.
        </EmptyBlock>
      ) : null}
      {total > 0 ? (
        <ResourceTable columns={columns} actionsWidth={actionsWidth} bodyRef={bodyRef} before={before} after={after}>
          {lines.slice(first, end).map(row)}
        </ResourceTable>
      ) : null}
      <LogDrawer container={drawer} onClose={closeDrawer} />
    </PageFrame>
  );
}
