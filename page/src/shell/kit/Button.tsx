import { forwardRef, type ButtonHTMLAttributes } from "react";

export const buttonVariants = {
  default: "bg-vindle-border text-white hover:bg-vindle-border/80 border border-white/5",
  primary:
    "bg-vindle-accent/20 text-vindle-accent hover:bg-vindle-accent/30 border border-vindle-accent/20",
  danger:
    "bg-vindle-danger/10 text-vindle-danger hover:bg-vindle-danger/20 border border-vindle-danger/20",
  ghost: "text-vindle-muted hover:text-white hover:bg-vindle-border/50",
} as const;

export type ButtonVariant = keyof typeof buttonVariants;

const base = "rounded-md font-medium transition-colors disabled:opacity-50 disabled:cursor-not-allowed";
const small = "px-2.5 py-1 text-xs";
const medium = "px-3 py-1.5 text-sm";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  /** "sm" unless given; any other value draws the medium size. */
  size?: "sm" | "md";
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = "default", size = "sm", className, disabled, onClick, ...rest },
  ref,
) {
  const classes = [base, size === "sm" ? small : medium, buttonVariants[variant], className]
    .filter(Boolean)
    .join(" ");
  // No handler while disabled: not every runtime filters clicks on a disabled button (Preact does
  // not, and a script's click() still arrives in some engines).
  return <button ref={ref} className={classes} disabled={disabled} onClick={disabled ? undefined : onClick} {...rest} />;
});
