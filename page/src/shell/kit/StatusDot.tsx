export interface StatusDotProps {
  /** The theme colour as a background class, for example "bg-vindle-ok". */
  colorClass: string;
  /** "sm" (0.375rem) in the sidebar, "md" (0.5rem) on the Colima card. */
  size?: "sm" | "md";
  /** Pulses while an action on the shown object runs. */
  pulse?: boolean;
}

export function StatusDot({ colorClass, size = "sm", pulse = false }: StatusDotProps) {
  const classes = ["inline-block shrink-0 rounded-full", size === "sm" ? "size-1.5" : "size-2", colorClass, pulse && "animate-pulse"]
    .filter(Boolean)
    .join(" ");
  return <span aria-hidden="true" className={classes} />;
}
