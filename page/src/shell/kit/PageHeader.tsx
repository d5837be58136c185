import type { ReactNode, Ref } from "react";

export interface PageHeaderProps {
  title: string;
  subtitle?: string;
  actions?: ReactNode;
}

export function PageHeader({ title, subtitle, actions }: PageHeaderProps) {
  return (
    <div className="drag-region flex items-center justify-between border-b border-vindle-border px-6 pt-8 pb-4">
      <div>
        <h1 className="text-xl font-medium tracking-tight">{title}</h1>
        {subtitle ? <p className="mt-0.5 text-xs text-vindle-muted">{subtitle}</p> : null}
      </div>
      {actions != null ? <div className="no-drag flex items-center gap-2">{actions}</div> : null}
    </div>
  );
}

/** A page under the header: a full-height column whose content area takes the rest and scrolls. */
export function PageFrame({
  header,
  children,
  scrollRef,
}: {
  header: ReactNode;
  children?: ReactNode;
  scrollRef?: Ref<HTMLDivElement>;
}) {
  return (
    <div className="flex h-full flex-col">
      {header}
      <div ref={scrollRef} className="min-h-0 flex-1 overflow-auto">
        {children}
      </div>
    </div>
  );
}
