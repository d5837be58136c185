import { Cpu, HardDrive, MemoryStick, Play, RotateCw, Square, Wrench } from "lucide-react";
import { useLayoutEffect, useState, type ReactNode } from "react";
import { useHostOs } from "../shell/hostOs";
import { Button } from "../shell/kit/Button";
import { StatusDot } from "../shell/kit/StatusDot";
import { rejectionText } from "../shell/kit/blocks";
import { ColimaOutputPanel } from "./ColimaOutputPanel";
import {
  cleanupSummary,
  colimaStateDotClass,
  colimaStateLabel,
  resourceLimits,
  useColimaActions,
  useColimaCleanup,
  useColimaConfig,
  useColimaStatus,
} from "./hooks";
import { ResetVmDialog } from "./ResetVmDialog";
import { ResourceSlider } from "./ResourceSlider";

function Code({ children }: { children: ReactNode }) {
  return <code className="rounded bg-vindle-bg/60 px-1 py-0.5">{children}</code>;
}

export function ColimaCard() {
  const status = useColimaStatus();
  const config = useColimaConfig();
  const { start, stop, restart, deleteVm } = useColimaActions();
  const cleanup = useColimaCleanup();
  const host = useHostOs();

  const [cpu, setCpu] = useState<number>(resourceLimits.cpu.min);
  const [memory, setMemory] = useState<number>(resourceLimits.memory.min);
  const [disk, setDisk] = useState<number>(resourceLimits.disk.min);
  const [resetOpen, setResetOpen] = useState(false);

  // The sliders follow the configuration when it first arrives and whenever it brings other
  // values; a refetch with the same values keeps what the user has set. Before the frame is drawn,
  // so that a configuration already in the cache never shows the starting values for a frame.
  const known = config.data;
  useLayoutEffect(() => {
    if (!known) return;
    setCpu(known.cpu);
    setMemory(known.memory_gib);
    setDisk(known.disk_gib);
  }, [known?.cpu, known?.memory_gib, known?.disk_gib]);

  const state = status.data?.state ?? "unknown";
  const checking = status.isLoading;
  const busy = start.isPending || stop.isPending || restart.isPending || deleteVm.isPending;
  const diskChanged = known !== undefined && disk !== known.disk_gib;
  const sizesChanged = known !== undefined && (cpu !== known.cpu || memory !== known.memory_gib);
  const error = start.error ?? stop.error ?? restart.error ?? deleteVm.error ?? null;
  const showCleanup = error !== null || state === "unknown";
  const slidersDisabled = busy || state === "not_installed";

  const label = checking
    ? "Checking\u2026"
    : busy && state === "stopped"
      ? "Starting\u2026"
      : busy && state === "running"
        ? "Working\u2026"
        : colimaStateLabel(state);

  const profile = status.data?.profile ?? "default";
  const arch = status.data?.arch;
  const runtime = status.data?.runtime;

  async function resetFlow() {
    const args = { cpu, memory_gib: memory, disk_gib: disk };
    try {
      await deleteVm.mutateAsync();
      await start.mutateAsync(args);
      setResetOpen(false);
    } catch {
      // The failure shows as the card's error line; the dialog stays open.
    }
  }

  let actions: ReactNode;
  if (checking) {
    actions = <div className="text-xs text-vindle-muted">Checking Colima…</div>;
  } else if (state === "not_installed" && host.data === "linux") {
    actions = (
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
  } else if (state === "not_installed") {
    actions = (
      <div className="max-w-md text-xs text-vindle-danger">
        Colima isn't installed or its path can't be found. Open Settings to set the path manually, or run{" "}
        <Code>brew install colima</Code>.
      </div>
    );
  } else if (state === "unknown") {
    actions = (
      <div className="max-w-md text-xs text-vindle-warn">
        Couldn't determine Colima state — daemon may be stuck. Use{" "}
        <span className="text-white">Clean up stale processes</span> below to recover, then try Start.
      </div>
    );
  } else if (diskChanged) {
    actions = (
      <Button variant="danger" size="md" disabled={busy} onClick={() => setResetOpen(true)}>
        Reset VM &amp; Apply…
      </Button>
    );
  } else if (state === "running") {
    actions = (
      <div className="flex items-center gap-2">
        <Button variant="default" size="md" disabled={busy} onClick={() => stop.mutate()}>
          <span className="flex items-center gap-1.5">
            <Square size={12} />
            {stop.isPending ? "Stopping\u2026" : "Stop"}
          </span>
        </Button>
        <Button
          variant="primary"
          size="md"
          disabled={busy}
          onClick={() => restart.mutate({ cpu, memory_gib: memory })}
        >
          <span className="flex items-center gap-1.5">
            <RotateCw size={12} />
            {restart.isPending ? "Restarting\u2026" : sizesChanged ? "Restart & Apply" : "Restart"}
          </span>
        </Button>
      </div>
    );
  } else {
    actions = (
      <Button
        variant="primary"
        size="md"
        disabled={busy}
        onClick={() => start.mutate({ cpu, memory_gib: memory, disk_gib: disk })}
      >
        <span className="flex items-center gap-1.5">
          <Play size={12} />
          {start.isPending ? "Starting\u2026" : "Start"}
        </span>
      </Button>
    );
  }

  const cleanupFinished = cleanup.data !== undefined && !cleanup.isPending;

  return (
    <section data-colima-card="" className="overflow-hidden rounded-lg border border-vindle-border bg-vindle-panel">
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

      <div className="grid grid-cols-3 gap-4 px-4 py-4">
        <ResourceSlider
          icon={<Cpu size={13} />}
          label="CPU"
          unit={cpu === 1 ? "core" : "cores"}
          value={cpu}
          {...resourceLimits.cpu}
          onChange={setCpu}
          disabled={slidersDisabled}
        />
        <ResourceSlider
          icon={<MemoryStick size={13} />}
          label="Memory"
          unit="GiB"
          value={memory}
          {...resourceLimits.memory}
          onChange={setMemory}
          disabled={slidersDisabled}
        />
        <ResourceSlider
          icon={<HardDrive size={13} />}
          label="Disk"
          unit="GiB"
          value={disk}
          {...resourceLimits.disk}
          onChange={setDisk}
          warning={diskChanged ? "Resize destroys the VM and all its containers" : undefined}
          disabled={slidersDisabled}
        />
      </div>

      <div className="flex items-start justify-between gap-4 px-4 pb-4">
        <div className="min-w-0 flex-1">
          {error !== null ? (
            // Errors often hold long paths: break them inside this column, clear of the buttons.
            <div data-card-error="" className="text-xs text-vindle-danger wrap-anywhere">
              {rejectionText(error)}
            </div>
          ) : null}
          {showCleanup ? (
            <div className="mt-1 flex flex-wrap items-center gap-2">
              <Button
                variant="ghost"
                size="sm"
                title="SIGKILL any stale colima/lima processes, then retry Start"
                disabled={cleanup.isPending}
                onClick={() => cleanup.mutate()}
              >
                <span className="flex items-center gap-1.5">
                  <Wrench size={11} />
                  {cleanup.isPending ? "Cleaning\u2026" : "Clean up stale processes"}
                </span>
              </Button>
              {cleanupFinished ? <span className="text-xs text-vindle-muted">{cleanupSummary(cleanup.data)}</span> : null}
              {cleanup.isError ? (
                <span className="text-xs text-vindle-danger wrap-anywhere">Cleanup failed: {rejectionText(cleanup.error)}</span>
              ) : null}
            </div>
          ) : null}
        </div>
        <div className="shrink-0">{actions}</div>
      </div>

      <ColimaOutputPanel />
      <ResetVmDialog
        open={resetOpen}
        diskGib={disk}
        busy={busy}
        onConfirm={() => void resetFlow()}
        onCancel={() => setResetOpen(false)}
      />
    </section>
  );
}
