// The page's one road to the window shell. Commands go out through the web view's "ipc" script
// message handler, whose reply is a JSON text; events come back through window.__vindle__.deliver.

export type Unlisten = () => Promise<void>;

type Reply = { ok: true; value: unknown } | { ok: false; error: unknown };

interface IpcHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

interface VindleGlobal {
  deliver(listenerId: number, eventName: string, payload: unknown): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { ipc?: IpcHandler } };
    __vindle__?: VindleGlobal;
  }
}

// The argument objects of the shell's own operations, kept together so that they follow the
// shell's description of them in one place.
const shellOps = {
  listen: (event: string, handler: number) => ({
    cmd: "plugin:event|listen",
    args: { event, target: { kind: "Any" }, handler },
  }),
  unlisten: (event: string, eventId: number) => ({
    cmd: "plugin:event|unlisten",
    args: { event, eventId },
  }),
  startDragging: () => ({
    cmd: "plugin:window|start_dragging",
    args: { label: "main" },
  }),
  // What "plugin:event|listen" resolves with: the listener id that deliver() is later called with.
  listenerId: (value: unknown) => value as number,
};

/** Calls a command; resolves with its result or rejects with its rejection value, unchanged. */
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const ipc = window.webkit?.messageHandlers?.ipc;
  if (!ipc) return Promise.reject(`the window shell's bridge is not available for ${cmd}`);
  let sent: Promise<unknown>;
  try {
    // Only what JSON can carry crosses: keys whose value is undefined are left out.
    const message = { cmd, args: JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown> };
    sent = Promise.resolve(ipc.postMessage(message));
  } catch (error) {
    // A call always settles through its promise, also when its arguments cannot be sent.
    return Promise.reject(error);
  }
  return sent.then((text) => {
    const reply = JSON.parse(String(text)) as Reply;
    if (reply.ok) return reply.value as T;
    throw reply.error;
  });
}

interface Listener {
  event: string;
  callback: (payload: unknown) => void;
}

const listeners = new Map<number, Listener>();
let nextHandler = 1;

function deliver(listenerId: number, eventName: string, payload: unknown): void {
  const listener = listeners.get(listenerId);
  if (!listener || listener.event !== eventName) return;
  listener.callback(payload);
}

window.__vindle__ = Object.assign(window.__vindle__ ?? {}, { deliver });

/**
 * Subscribes to a named event. Resolves, once the shell has confirmed the subscription, with the
 * function that ends it; from the moment that function is called the callback hears nothing more.
 */
export async function listen<T>(event: string, callback: (payload: T) => void): Promise<Unlisten> {
  const op = shellOps.listen(event, nextHandler++);
  const id = shellOps.listenerId(await invoke(op.cmd, op.args));
  listeners.set(id, { event, callback: callback as (payload: unknown) => void });
  let ended = false;
  return () => {
    if (ended) return Promise.resolve();
    ended = true;
    listeners.delete(id);
    const off = shellOps.unlisten(event, id);
    return invoke<unknown>(off.cmd, off.args).then(() => undefined);
  };
}

/** Asks the shell to move the window "main" with the pointer until the button is released. */
export function startDragging(): Promise<void> {
  const op = shellOps.startDragging();
  return invoke<unknown>(op.cmd, op.args).then(() => undefined);
}
