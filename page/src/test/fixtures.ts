// Records as the backend sends them, for the page's tests and the browser checks.
import type { ContainerSummary, ImageSummary, SystemDf, VersionInfo, VolumeSummary } from "../shell/records";

export function container(name: string, more: Partial<ContainerSummary> = {}): ContainerSummary {
  return {
    id: `${name.replace(/[^a-z0-9]/gi, "").padEnd(12, "0")}ffffffffffffffff`.toLowerCase(),
    name,
    image: "nginx:alpine",
    state: "running",
    status: "Up 2 hours",
    ports: [],
    created: 1_700_000_000,
    labels: {},
    ...more,
  };
}

export function inProject(project: string, name: string, more: Partial<ContainerSummary> = {}): ContainerSummary {
  return container(name, { labels: { "com.docker.compose.project": project }, ...more });
}

export function image(id: string, more: Partial<ImageSummary> = {}): ImageSummary {
  return {
    id: `sha256:${id.padEnd(64, "0")}`,
    repo_tags: [`${id}:latest`],
    size: 7_340_032,
    created: 1_700_000_000,
    containers: 0,
    dangling: false,
    ...more,
  };
}

export function volume(name: string, more: Partial<VolumeSummary> = {}): VolumeSummary {
  return {
    name,
    driver: "local",
    mountpoint: `/var/lib/docker/volumes/${name}/_data`,
    created_at: "2026-01-02T03:04:05Z",
    labels: {},
    scope: "local",
    ...more,
  };
}

export const versionInfo: VersionInfo = { version: "27.3.1", api_version: "1.47", os: "linux", arch: "arm64" };

export const systemDf: SystemDf = {
  layers_size: 3_221_225_472,
  images_total: 2,
  images_active: 5,
  images_size: 1_610_612_736,
  images_reclaimable: 536_870_912,
  containers_total: 4,
  containers_size: 1536,
  containers_reclaimable: 0,
  volumes_total: 3,
  volumes_size: 10_485_760,
  volumes_reclaimable: 2048,
};

export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
