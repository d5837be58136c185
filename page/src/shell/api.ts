// The one table of the page's commands. Each method names its command, builds its argument
// object and hands back the bridge's promise as it is: no catching, retrying or reshaping here.
import { invoke } from "./bridge";
import type {
  CleanupReport,
  ColimaConfig,
  ColimaStatus,
  ContainerSummary,
  ImageSummary,
  RestartArgs,
  Settings,
  StartArgs,
  SystemDf,
  VersionInfo,
  VolumeSummary,
} from "./records";

export type * from "./records";

export const api = {
  hostOs: () => invoke<string>("host_os", {}),

  ping: () => invoke<boolean>("docker_ping", {}),
  version: () => invoke<VersionInfo>("docker_version", {}),
  systemDf: () => invoke<SystemDf>("system_df", {}),

  listContainers: () => invoke<ContainerSummary[]>("list_containers", {}),
  startContainer: (id: string) => invoke<null>("start_container", { id }),
  // Only the two optional arguments turn absent into null; the backend then uses its default.
  stopContainer: (id: string, t?: number | null) =>
    invoke<null>("stop_container", { id, timeoutSeconds: t ?? null }),
  restartContainer: (id: string) => invoke<null>("restart_container", { id }),
  removeContainer: (id: string, force: boolean) => invoke<null>("remove_container", { id, force }),
  streamLogs: (id: string) => invoke<null>("stream_logs", { id }),
  stopLogStream: (id: string) => invoke<null>("stop_log_stream", { id }),

  listImages: () => invoke<ImageSummary[]>("list_images", {}),
  removeImage: (id: string, force: boolean) => invoke<null>("remove_image", { id, force }),
  pruneImages: (includeUnused: boolean) => invoke<number>("prune_images", { includeUnused }),

  listVolumes: () => invoke<VolumeSummary[]>("list_volumes", {}),
  removeVolume: (name: string, force: boolean) => invoke<null>("remove_volume", { name, force }),
  pruneVolumes: () => invoke<number>("prune_volumes", {}),

  getSettings: () => invoke<Settings>("get_settings", {}),
  updateSettings: (settings: Settings) => invoke<Settings>("update_settings", { settings }),

  colimaStatus: () => invoke<ColimaStatus>("colima_status", {}),
  colimaGetConfig: (profile?: string | null) =>
    invoke<ColimaConfig>("colima_get_config", { profile: profile ?? null }),
  colimaStart: (args: StartArgs) => invoke<null>("colima_start", { args }),
  colimaStop: () => invoke<null>("colima_stop", {}),
  colimaRestart: (args: RestartArgs) => invoke<null>("colima_restart", { args }),
  colimaDelete: () => invoke<null>("colima_delete", {}),
  colimaCleanup: () => invoke<CleanupReport>("colima_cleanup_stale_processes", {}),
};

export type ApiTable = typeof api;
