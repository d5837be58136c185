import { LoaderCircle, type LucideIcon } from "lucide-react";
import type { HTMLAttributes, ReactNode, Ref, TdHTMLAttributes } from "react";
import { Button } from "./Button";

/** A table column: its header text and its width classes; a column without them takes the rest. */
export interface Column {
  name: string;
  width?: string;
}

// Narrow windows keep the cells' inner spacing smaller, so that every column fits.
const cellSides = "px-2 lg:px-4";

/**
 * A full-width list of engine resources; the last column is always "Actions", of width
 * `actionsWidth`. The columns are laid out from their widths alone, never from the rows drawn, so
 * that neither scrolling a windowed body nor a row's "Confirm" moves them. `before` and `after`
 * are the heights of the rows of a windowed body that are not drawn.
 */
export function ResourceTable({
  columns,
  actionsWidth,
  children,
  bodyRef,
  before = 0,
  after = 0,
}: {
  columns: Column[];
  actionsWidth: string;
  children?: ReactNode;
  bodyRef?: Ref<HTMLTableSectionElement>;
  before?: number;
  after?: number;
}) {
  const span = columns.length + 1;
  return (
    <table className="w-full table-fixed text-sm">
      <colgroup>
        {columns.map((column) => (
          <col key={column.name} className={column.width} />
        ))}
        <col className={actionsWidth} />
      </colgroup>
      <thead>
        <tr className="border-b border-vindle-border text-xs text-vindle-muted">
          {columns.map((column) => (
            <th key={column.name} className={`sticky top-0 truncate bg-vindle-bg ${cellSides} py-2 text-left font-normal`}>
              {column.name}
            </th>
          ))}
          <th className={`sticky top-0 bg-vindle-bg ${cellSides} py-2 text-right font-normal`}>Actions</th>
        </tr>
      </thead>
      <tbody ref={bodyRef}>
        <SpacerRow height={before} span={span} />
        {children}
        <SpacerRow height={after} span={span} />
      </tbody>
    </table>
  );
}

/** An empty row standing in for the rows above or below the drawn ones. */
function SpacerRow({ height, span }: { height: number; span: number }) {
  return height > 0 ? (
    <tr aria-hidden="true" style={{ height }}>
      <td colSpan={span} className="p-0" />
    </tr>
  ) : null;
}

export function ResourceRow(props: HTMLAttributes<HTMLTableRowElement>) {
  return <tr className="border-b border-vindle-border hover:bg-vindle-panel/50" {...props} />;
}

export interface ResourceCellProps extends TdHTMLAttributes<HTMLTableCellElement> {
  /** Secondary columns are drawn in the muted colour. */
  secondary?: boolean;
  /** Ids, volume names, tags and mount points use the small monospace font. */
  mono?: boolean;
}

export function ResourceCell({ secondary, mono, className, ...rest }: ResourceCellProps) {
  const classes = [`${cellSides} py-2.5`, secondary && "text-vindle-muted", mono && "font-mono text-xs", className]
    .filter(Boolean)
    .join(" ");
  return <td className={classes} {...rest} />;
}

/**
 * A text kept on one line inside its column: what does not fit is cut with "…", and the whole
 * text is in its tooltip.
 */
export function Clipped({ text, className }: { text: string; className?: string }) {
  return (
    <div className={`truncate${className ? ` ${className}` : ""}`} title={text}>
      {text}
    </div>
  );
}

export function ActionsCell({ children }: { children?: ReactNode }) {
  return (
    <td className={`${cellSides} py-2.5 text-right whitespace-nowrap`}>
      <div className="inline-flex items-center justify-end gap-1">{children}</div>
    </td>
  );
}

export interface ActionButtonProps {
  icon: LucideIcon;
  /** Names the action; shown as the button's tooltip. */
  title: string;
  /** The accessible name, saying what the action acts on; the title when not given. */
  label?: string;
  onClick?: () => void;
  disabled?: boolean;
  /** The action is in flight: a spinner stands in for the icon, and the button is disabled. */
  busy?: boolean;
}

export function ActionButton({ icon: Icon, title, label, onClick, disabled, busy = false }: ActionButtonProps) {
  return (
    <Button
      variant="ghost"
      title={title}
      aria-label={label ?? title}
      aria-busy={busy ? "true" : undefined}
      onClick={onClick}
      disabled={disabled || busy}
    >
      {busy ? <LoaderCircle size={13} className="animate-spin" aria-hidden="true" /> : <Icon size={13} />}
    </Button>
  );
}
