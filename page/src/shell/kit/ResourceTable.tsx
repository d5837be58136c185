import { LoaderCircle, type LucideIcon } from "lucide-react";
import type { HTMLAttributes, ReactNode, Ref, TdHTMLAttributes } from "react";
import { Button } from "./Button";

/** A full-width list of engine resources; the last column is always "Actions". */
export function ResourceTable({
  columns,
  children,
  bodyRef,
}: {
  columns: string[];
  children?: ReactNode;
  bodyRef?: Ref<HTMLTableSectionElement>;
}) {
  return (
    <table className="w-full text-sm">
      <thead>
        <tr className="border-b border-vindle-border text-xs text-vindle-muted">
          {columns.map((name) => (
            <th key={name} className="sticky top-0 bg-vindle-bg px-4 py-2 text-left font-normal">
              {name}
            </th>
          ))}
          <th className="sticky top-0 bg-vindle-bg px-4 py-2 text-right font-normal">Actions</th>
        </tr>
      </thead>
      <tbody ref={bodyRef}>{children}</tbody>
    </table>
  );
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
  const classes = ["px-4 py-2.5", secondary && "text-vindle-muted", mono && "font-mono text-xs", className]
    .filter(Boolean)
    .join(" ");
  return <td className={classes} {...rest} />;
}

export function ActionsCell({ children }: { children?: ReactNode }) {
  return (
    <td className="px-4 py-2.5 text-right">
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
