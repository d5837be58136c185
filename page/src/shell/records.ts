// The records that cross from the backend, with the member names it sends (snake_case for the
// program's own records, the engine's own names for what is passed through from it).

export interface AppError {
  kind:
    | "Docker"
    | "NoHomeDir"
    | "SocketNotFound"
    | "InvalidPath"
    | "ColimaNotInstalled"
    | "Colima"
    | "ColimaTimeout"
    | "SettingsIo"
    | "Other";
  message: string;
}

/** A rejected call settles with an AppError object or, from the dispatch itself, a plain text. */
export type Rejection = AppError | string;

export type ColimaState = "running" | "stopped" | "unknown" | "not_installed";

export interface ColimaStatus {
  state: ColimaState;
  profile: string;
  arch: string | null;
  runtime: string | null;
}

export interface ColimaConfig {
  cpu: number;
  memory_gib: number;
  disk_gib: number;
}

export interface StartArgs {
  cpu: number;
  memory_gib: number;
  disk_gib: number;
}

export interface RestartArgs {
  cpu: number;
  memory_gib: number;
}

export interface OutputChunk {
  stream: "stdout" | "stderr" | "system";
  line: string;
}

export interface CleanupReport {
  killed_pids: number[];
  state_cleared: boolean;
}

export interface Settings {
  colima_binary_path: string | null;
}

export interface VersionInfo {
  version: string;
  api_version: string;
  os: string;
  arch: string;
}

export interface SystemDf {
  layers_size: number;
  images_total: number;
  images_active: number;
  images_size: number;
  images_reclaimable: number;
  containers_total: number;
  containers_size: number;
  containers_reclaimable: number;
  volumes_total: number;
  volumes_size: number;
  volumes_reclaimable: number;
}

export interface PortMapping {
  public: number | null;
  private: number;
  protocol: string;
}

export interface ContainerSummary {
  id: string;
  name: string;
  image: string;
  state: string;
  status: string;
  ports: PortMapping[];
  created: number;
  labels: Record<string, string>;
}

export interface ImageSummary {
  id: string;
  repo_tags: string[];
  size: number;
  created: number;
  containers: number;
  dangling: boolean;
}

export interface VolumeSummary {
  name: string;
  driver: string;
  mountpoint: string;
  created_at: string | null;
  labels: Record<string, string>;
  scope: string;
}

/** The engine's event record, passed through with the engine's member names. */
export interface DockerEvent {
  Type?: string;
  Action?: string;
  Actor?: { ID?: string; Attributes?: Record<string, string> };
  [member: string]: unknown;
}
