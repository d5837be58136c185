import type { ReactNode } from "react";

export interface ResourceSliderProps {
  icon: ReactNode;
  label: string;
  unit: string;
  value: number;
  min: number;
  max: number;
  step: number;
  onChange: (value: number) => void;
  warning?: string;
  disabled: boolean;
}

export function ResourceSlider({ icon, label, unit, value, min, max, step, onChange, warning, disabled }: ResourceSliderProps) {
  return (
    <div>
      <div className="flex items-center justify-between text-xs">
        <span className="flex items-center gap-1.5 text-vindle-muted">
          {icon}
          {label}
        </span>
        <span className="font-mono text-white">
          {value} {unit}
        </span>
      </div>
      <input
        type="range"
        aria-label={label}
        aria-valuetext={`${value} ${unit}`}
        min={min}
        max={max}
        step={step}
        value={value}
        disabled={disabled}
        onChange={(e) => onChange(Number(e.target.value))}
        className="mt-2 w-full accent-vindle-accent disabled:cursor-not-allowed disabled:opacity-50"
      />
      {warning ? <div className="mt-1 text-xs text-vindle-warn">{warning}</div> : null}
    </div>
  );
}
