import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke, listen, startDragging } from "./bridge";

interface Call {
  cmd: string;
  args: Record<string, unknown>;
  reply(text: string): void;
}

// A stand-in for the web view's "ipc" message handler: every post waits for the test to reply.
let calls: Call[] = [];

function installIpc() {
  calls = [];
  window.webkit = {
    messageHandlers: {
      ipc: {
        postMessage: ({ cmd, args }) =>
          new Promise((resolve) => calls.push({ cmd, args, reply: (text: string) => resolve(text) })),
      },
    },
  };
}

const ok = (value: unknown) => JSON.stringify({ ok: true, value });
const fail = (error: unknown) => JSON.stringify({ ok: false, error });
const flush = () => new Promise((r) => setTimeout(r, 0));
const deliver = (id: number, event: string, payload: unknown) => window.__vindle__!.deliver(id, event, payload);

beforeEach(installIpc);
afterEach(() => {
  delete window.webkit;
});

describe("invoke", () => {
  it.each([
    ["a result", ok({ version: "27.1" }), { resolves: { version: "27.1" } }],
    ["a null result", ok(null), { resolves: null }],
    ["an error record", fail({ kind: "Docker", message: "Docker API error: x" }), { rejects: { kind: "Docker", message: "Docker API error: x" } }],
    ["a plain-text rejection", fail("Command nope not found"), { rejects: "Command nope not found" }],
  ])("settles with %s as the shell replied it", async (_name, text, outcome) => {
    const call = invoke("docker_version", {});
    await flush();
    calls[0].reply(text);
    if ("resolves" in outcome) await expect(call).resolves.toEqual(outcome.resolves);
    else await expect(call).rejects.toEqual(outcome.rejects);
  });

  it("posts the command with a JSON argument object, leaving out keys without a value", async () => {
    void invoke("stop_container", { id: "c1", timeoutSeconds: undefined, extra: null });
    await flush();
    expect(calls[0].cmd).toBe("stop_container");
    expect(calls[0].args).toStrictEqual({ id: "c1", extra: null });
  });

  it("rejects when the page runs outside the program's window", async () => {
    delete window.webkit;
    await expect(invoke("host_os")).rejects.toMatch(/host_os/);
  });

  it("rejects, rather than throwing, when the arguments cannot be written as JSON", async () => {
    const looped: Record<string, unknown> = {};
    looped.self = looped;
    let call: Promise<unknown> | undefined;
    expect(() => (call = invoke("update_settings", { settings: looped }))).not.toThrow();
    await expect(call).rejects.toBeInstanceOf(TypeError);
    expect(calls).toHaveLength(0);
  });

  it("rejects when the reply is not JSON", async () => {
    const call = invoke("host_os");
    await flush();
    calls[0].reply("not json");
    await expect(call).rejects.toBeInstanceOf(SyntaxError);
  });
});

describe("listen", () => {
  async function subscribe(event: string, id: number, callback = vi.fn()) {
    const pending = listen(event, callback);
    await flush();
    const call = calls.at(-1)!;
    call.reply(ok(id));
    return { unlisten: await pending, callback, call };
  }

  it("asks the shell for a subscription to the event from any window", async () => {
    const { call } = await subscribe("docker:ping", 7);
    expect(call.cmd).toBe("plugin:event|listen");
    expect(call.args).toMatchObject({ event: "docker:ping", target: { kind: "Any" } });
    expect(typeof call.args.handler).toBe("number");
  });

  it("hands each delivered payload to the listener with that id and event only", async () => {
    const ping = await subscribe("docker:ping", 11);
    const status = await subscribe("colima:status", 12);
    deliver(11, "docker:ping", true);
    deliver(12, "colima:status", { state: "running" });
    deliver(12, "docker:ping", false);
    deliver(99, "docker:ping", false);
    expect(ping.callback.mock.calls).toEqual([[true]]);
    expect(status.callback.mock.calls).toEqual([[{ state: "running" }]]);
  });

  it("ends the subscription with the listener id, and the callback hears nothing more", async () => {
    const { unlisten, callback } = await subscribe("docker:event", 21);
    const done = unlisten();
    deliver(21, "docker:event", { Type: "container" });
    expect(calls.at(-1)!.cmd).toBe("plugin:event|unlisten");
    expect(calls.at(-1)!.args).toStrictEqual({ event: "docker:event", eventId: 21 });
    calls.at(-1)!.reply(ok(null));
    await done;
    expect(callback).not.toHaveBeenCalled();
    await unlisten();
    expect(calls.filter((c) => c.cmd === "plugin:event|unlisten")).toHaveLength(1);
  });

  it("leaves nothing behind when released before the shell confirmed the subscription", async () => {
    const callback = vi.fn();
    const pending = listen("docker:ping", callback);
    // The component goes away now; its release runs once the confirmation arrives.
    const released = pending.then((unlisten) => unlisten());
    await flush();
    calls[0].reply(ok(31));
    await flush();
    expect(calls[1].cmd).toBe("plugin:event|unlisten");
    expect(calls[1].args).toStrictEqual({ event: "docker:ping", eventId: 31 });
    deliver(31, "docker:ping", true);
    calls[1].reply(ok(null));
    await released;
    expect(callback).not.toHaveBeenCalled();
  });

  it("rejects when the shell refuses the subscription", async () => {
    const pending = listen("docker:ping", vi.fn());
    await flush();
    calls[0].reply(fail("Command plugin:event|listen not allowed by ACL"));
    await expect(pending).rejects.toBe("Command plugin:event|listen not allowed by ACL");
  });
});

describe("startDragging", () => {
  it("asks the shell to drag the window main", async () => {
    const done = startDragging();
    await flush();
    expect(calls[0].cmd).toBe("plugin:window|start_dragging");
    expect(calls[0].args).toStrictEqual({ label: "main" });
    calls[0].reply(ok(null));
    await expect(done).resolves.toBeUndefined();
  });
});
