import { describe, expect, it, vi } from "vitest";
import { invoke } from "../test/bridgeFake";
import { api, type ApiTable } from "./api";

vi.mock("./bridge");

type Case = [method: keyof ApiTable, args: unknown[], cmd: string, sent: string];

const start = { cpu: 2, memory_gib: 4, disk_gib: 60 };
const restart = { cpu: 4, memory_gib: 8 };

// What reaches the shell is JSON: a key whose value is missing is left out of it.
const cases: Case[] = [
  ["hostOs", [], "host_os", "{}"],
  ["ping", [], "docker_ping", "{}"],
  ["listContainers", [], "list_containers", "{}"],
  ["startContainer", ["c1"], "start_container", '{"id":"c1"}'],
  ["startContainer", [], "start_container", "{}"],
  ["stopContainer", ["c1", 5], "stop_container", '{"id":"c1","timeoutSeconds":5}'],
  ["stopContainer", ["c1", 0], "stop_container", '{"id":"c1","timeoutSeconds":0}'],
  ["stopContainer", ["c1"], "stop_container", '{"id":"c1","timeoutSeconds":null}'],
  ["stopContainer", ["c1", null], "stop_container", '{"id":"c1","timeoutSeconds":null}'],
  ["restartContainer", ["c1"], "restart_container", '{"id":"c1"}'],
  ["removeContainer", ["c1", true], "remove_container", '{"id":"c1","force":true}'],
  ["removeContainer", ["c1", null], "remove_container", '{"id":"c1","force":null}'],
  ["removeContainer", ["c1"], "remove_container", '{"id":"c1"}'],
  ["streamLogs", ["c1"], "stream_logs", '{"id":"c1"}'],
  ["stopLogStream", ["c1"], "stop_log_stream", '{"id":"c1"}'],
  ["listImages", [], "list_images", "{}"],
  ["removeImage", ["sha256:ab", false], "remove_image", '{"id":"sha256:ab","force":false}'],
  ["pruneImages", [true], "prune_images", '{"includeUnused":true}'],
  ["listVolumes", [], "list_volumes", "{}"],
  ["removeVolume", ["data", true], "remove_volume", '{"name":"data","force":true}'],
  ["pruneVolumes", [], "prune_volumes", "{}"],
  ["systemDf", [], "system_df", "{}"],
  ["version", [], "docker_version", "{}"],
  ["getSettings", [], "get_settings", "{}"],
  [
    "updateSettings",
    [{ colima_binary_path: "/opt/colima" }],
    "update_settings",
    '{"settings":{"colima_binary_path":"/opt/colima"}}',
  ],
  ["updateSettings", [{ colima_binary_path: null }], "update_settings", '{"settings":{"colima_binary_path":null}}'],
  ["colimaStatus", [], "colima_status", "{}"],
  ["colimaGetConfig", ["work"], "colima_get_config", '{"profile":"work"}'],
  ["colimaGetConfig", [], "colima_get_config", '{"profile":null}'],
  ["colimaGetConfig", [null], "colima_get_config", '{"profile":null}'],
  ["colimaStart", [start], "colima_start", '{"args":{"cpu":2,"memory_gib":4,"disk_gib":60}}'],
  ["colimaStop", [], "colima_stop", "{}"],
  ["colimaRestart", [restart], "colima_restart", '{"args":{"cpu":4,"memory_gib":8}}'],
  ["colimaDelete", [], "colima_delete", "{}"],
  ["colimaCleanup", [], "colima_cleanup_stale_processes", "{}"],
];

describe("ApiTable", () => {
  it.each(cases)("%s(%j) calls %s with %s", (method, args, cmd, sent) => {
    const call = (api[method] as (...a: unknown[]) => Promise<unknown>)(...args);
    call.catch(() => undefined);
    expect(invoke).toHaveBeenCalledOnce();
    const [name, sentArgs] = invoke.mock.calls[0];
    expect(name).toBe(cmd);
    expect(JSON.stringify(sentArgs)).toBe(sent);
    // The bridge's promise comes back as it is: nothing caught, retried or reshaped.
    expect(call).toBe(invoke.mock.results[0].value);
  });

  it("has one method per command, 26 in all", () => {
    expect(new Set(cases.map(([, , cmd]) => cmd)).size).toBe(Object.keys(api).length);
    expect(Object.keys(api)).toHaveLength(26);
  });
});
