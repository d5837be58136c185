import { useLayoutEffect, useState } from "react";
import { useHostOs } from "../shell/hostOs";
import { rejectionText } from "../shell/kit/blocks";
import { cardState } from "./cardState";
import { CardActions, CardHeader, CleanupLine, ResourceSliders } from "./ColimaCardParts";
import { ColimaOutputPanel } from "./ColimaOutputPanel";
import { resourceLimits, useColimaActions, useColimaCleanup, useColimaConfig, useColimaStatus } from "./hooks";
import { ResetVmDialog } from "./ResetVmDialog";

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
  const knownCpu = known?.cpu;
  const knownMemory = known?.memory_gib;
  const knownDisk = known?.disk_gib;
  useLayoutEffect(() => {
    if (knownCpu === undefined || knownMemory === undefined || knownDisk === undefined) return;
    setCpu(knownCpu);
    setMemory(knownMemory);
    setDisk(knownDisk);
  }, [knownCpu, knownMemory, knownDisk]);

  const state = status.data?.state ?? "unknown";
  const busy = start.isPending || stop.isPending || restart.isPending || deleteVm.isPending;
  const error = start.error ?? stop.error ?? restart.error ?? deleteVm.error ?? null;
  const view = cardState({
    state,
    checking: status.isLoading,
    busy,
    error,
    hostOs: host.data,
    known,
    sizes: { cpu, memory, disk },
  });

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

  return (
    <section data-colima-card="" className="overflow-hidden rounded-lg border border-vindle-border bg-vindle-panel">
      <CardHeader
        profile={status.data?.profile ?? "default"}
        arch={status.data?.arch}
        runtime={status.data?.runtime}
        state={state}
        busy={busy}
        label={view.label}
      />
      <ResourceSliders
        sizes={{ cpu, memory, disk }}
        set={{ cpu: setCpu, memory: setMemory, disk: setDisk }}
        diskChanged={view.diskChanged}
        disabled={view.slidersDisabled}
      />

      <div className="flex items-start justify-between gap-4 px-4 pb-4">
        <div className="min-w-0 flex-1">
          {error !== null ? (
            // Errors often hold long paths: break them inside this column, clear of the buttons.
            <div data-card-error="" className="text-xs text-vindle-danger wrap-anywhere">
              {rejectionText(error)}
            </div>
          ) : null}
          {view.showCleanup ? (
            <CleanupLine
              pending={cleanup.isPending}
              report={cleanup.data}
              error={cleanup.isError ? cleanup.error : null}
              onCleanup={() => cleanup.mutate()}
            />
          ) : null}
        </div>
        <div className="shrink-0">
          <CardActions
            offer={view.offer}
            busy={busy}
            pending={{ start: start.isPending, stop: stop.isPending, restart: restart.isPending }}
            sizesChanged={view.sizesChanged}
            onStart={() => start.mutate({ cpu, memory_gib: memory, disk_gib: disk })}
            onStop={() => stop.mutate()}
            onRestart={() => restart.mutate({ cpu, memory_gib: memory })}
            onReset={() => setResetOpen(true)}
          />
        </div>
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
