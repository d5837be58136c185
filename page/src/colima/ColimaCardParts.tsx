import { Cpu, HardDrive, MemoryStick, Play, RotateCw, Square, Wrench } from "lucide-react";
import type { ReactNode } from "react";
import { Button } from "../shell/kit/Button";
import { StatusDot } from "../shell/kit/StatusDot";
import { rejectionText } from "../shell/kit/blocks";
import type { CleanupReport } from "../shell/records";
import type { CardOffer } from "./cardState";
import { cleanupSummary, colimaStateDotClass, resourceLimits } from "./hooks";
import { ResourceSlider } from "./ResourceSlider";

function Code({ children }: { children: ReactNode }) {
  return <code className="rounded bg-vindle-bg/60 px-1 py-0.5">{children}</code>;
}

export function CardHeader(props: {
  profile: string;
  arch: string | null | undefined;
  runtime: string | null | undefined;
  state: string;
  busy: boolean;
  label: string;
}) {
  const { profile, arch, runtime, state, busy, label } = props;
  return (
    <div className="flex items-center justify-between border-b border-vindle-border px-4 py-3">
      <div>
        <div className="text-xs uppercase tracking-wider text-vindle-muted">Colima VM</div>
        <div data-profile-line="" className="mt-0.5 text-sm text-white">
          {profile} profile
          {arch ? (
            <span className="text-vindle-muted">
              {" "}
              · {arch}
              {runtime ? ` · ${runtime}` : ""}
            </span>
          ) : null}
        </div>
      </div>
      <div className="flex items-center gap-2 text-xs text-vindle-muted">
        <StatusDot colorClass={colimaStateDotClass(state)} size="md" pulse={busy} />
        <span data-state-label="">{label}</span>
      </div>
    </div>
  );
}

export interface Sizes {
  cpu: number;
  memory: number;
  disk: number;
}

export function ResourceSliders(props: {
  sizes: Sizes;
  set: { [K in keyof Sizes]: (value: number) => void };
  diskChanged: boolean;
  disabled: boolean;
}) {
  const { sizes, set, diskChanged, disabled } = props;
  return (
    <div className="grid grid-cols-3 gap-4 px-4 py-4">
      <ResourceSlider
        icon={<Cpu size={13} />}
        label="CPU"
        unit={sizes.cpu === 1 ? "core" : "cores"}
        value={sizes.cpu}
        {...resourceLimits.cpu}
        onChange={set.cpu}
        disabled={disabled}
      />
      <ResourceSlider
        icon={<MemoryStick size={13} />}
        label="Memory"
        unit="GiB"
        value={sizes.memory}
        {...resourceLimits.memory}
        onChange={set.memory}
        disabled={disabled}
      />
      <ResourceSlider
        icon={<HardDrive size={13} />}
        label="Disk"
        unit="GiB"
        value={sizes.disk}
        {...resourceLimits.disk}
        onChange={set.disk}
        warning={diskChanged ? "Resize destroys the VM and all its containers" : undefined}
        disabled={disabled}
      />
    </div>
  );
}

/** The action corner: what the instance's state lets the user do, or why it lets nothing. */
export function CardActions(props: {
  offer: CardOffer;
  busy: boolean;
  pending: { start: boolean; stop: boolean; restart: boolean };
  sizesChanged: boolean;
  onStart: () => void;
  onStop: () => void;
  onRestart: () => void;
  onReset: () => void;
}) {
  const { offer, busy, pending, sizesChanged, onStart, onStop, onRestart, onReset } = props;
  switch (offer) {
    case "checking":
      return <div className="text-xs text-vindle-muted">Checking Colima…</div>;
    case "native-linux":
      return (
        <div className="max-w-md text-xs text-vindle-muted">
          <div className="text-vindle-warn">
            Colima isn't installed. On Linux you typically don't need it — Docker runs natively.
          </div>
          <div className="mt-1">
            Set <Code>DOCKER_HOST=unix:///var/run/docker.sock</Code> before launching this app and the Containers, Images
            and Volumes tabs will work against your native daemon. The Colima VM controls on this card will stay disabled.
          </div>
        </div>
      );
    case "not-installed":
      return (
        <div className="max-w-md text-xs text-vindle-danger">
          Colima isn't installed or its path can't be found. Open Settings to set the path manually, or run{" "}
          <Code>brew install colima</Code>.
        </div>
      );
    case "unknown":
      return (
        <div className="max-w-md text-xs text-vindle-warn">
          Couldn't determine Colima state — daemon may be stuck. Use{" "}
          <span className="text-white">Clean up stale processes</span> below to recover, then try Start.
        </div>
      );
    case "reset":
      return (
        <Button variant="danger" size="md" disabled={busy} onClick={onReset}>
          Reset VM &amp; Apply…
        </Button>
      );
    case "running":
      return (
        <div className="flex items-center gap-2">
          <Button variant="default" size="md" disabled={busy} onClick={onStop}>
            <span className="flex items-center gap-1.5">
              <Square size={12} />
              {pending.stop ? "Stopping\u2026" : "Stop"}
            </span>
          </Button>
          <Button variant="primary" size="md" disabled={busy} onClick={onRestart}>
            <span className="flex items-center gap-1.5">
              <RotateCw size={12} />
              {pending.restart ? "Restarting\u2026" : sizesChanged ? "Restart & Apply" : "Restart"}
            </span>
          </Button>
        </div>
      );
    case "stopped":
      return (
        <Button variant="primary" size="md" disabled={busy} onClick={onStart}>
          <span className="flex items-center gap-1.5">
            <Play size={12} />
            {pending.start ? "Starting\u2026" : "Start"}
          </span>
        </Button>
      );
  }
}

/** The way out of a stuck instance, with what its last run did. */
export function CleanupLine(props: {
  pending: boolean;
  report: CleanupReport | undefined;
  error: unknown;
  onCleanup: () => void;
}) {
  const { pending, report, error, onCleanup } = props;
  return (
    <div className="mt-1 flex flex-wrap items-center gap-2">
      <Button
        variant="ghost"
        size="sm"
        title="SIGKILL any stale colima/lima processes, then retry Start"
        disabled={pending}
        onClick={onCleanup}
      >
        <span className="flex items-center gap-1.5">
          <Wrench size={11} />
          {pending ? "Cleaning\u2026" : "Clean up stale processes"}
        </span>
      </Button>
      {report !== undefined && !pending ? <span className="text-xs text-vindle-muted">{cleanupSummary(report)}</span> : null}
      {error !== null ? (
        <span className="text-xs text-vindle-danger wrap-anywhere">Cleanup failed: {rejectionText(error)}</span>
      ) : null}
    </div>
  );
}
