// A stand-in for the window shell behind bridge.ts, for tests that mock the bridge module.
import { vi } from "vitest";

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeSubscription {
  event: string;
  callback: (payload: unknown) => void;
  confirmed: boolean;
  ended: boolean;
  /** Lets the shell's confirmation of this subscription arrive. */
  confirm(): void;
}

let handlers = new Map<string, Handler>();
let autoConfirm = true;
export const subscriptions: FakeSubscription[] = [];

export const invoke = vi.fn((cmd: string, args: Record<string, unknown> = {}) => {
  const handler = handlers.get(cmd);
  if (!handler) return Promise.reject(`Command ${cmd} not found`);
  return Promise.resolve().then(() => handler(args));
});

export const startDragging = vi.fn(() => Promise.resolve());

export function listen<T>(event: string, callback: (payload: T) => void): Promise<() => Promise<void>> {
  return new Promise((resolve) => {
    const sub: FakeSubscription = {
      event,
      callback: callback as (payload: unknown) => void,
      confirmed: false,
      ended: false,
      confirm() {
        if (sub.confirmed) return;
        sub.confirmed = true;
        resolve(() => {
          sub.ended = true;
          return Promise.resolve();
        });
      },
    };
    subscriptions.push(sub);
    if (autoConfirm) sub.confirm();
  });
}

/** What a command answers: a value, or a function of the arguments (throw or reject to fail). */
export function answer(cmd: string, handler: Handler | unknown): void {
  handlers.set(cmd, typeof handler === "function" ? (handler as Handler) : () => handler);
}

/** Sends an event to every confirmed, not ended subscription of that name. */
export function emit(event: string, payload: unknown): void {
  for (const sub of subscriptions) if (sub.event === event && sub.confirmed && !sub.ended) sub.callback(payload);
}

export function live(event: string): FakeSubscription[] {
  return subscriptions.filter((s) => s.event === event && !s.ended);
}

export function holdConfirmations(): void {
  autoConfirm = false;
}

export function resetFakeBridge(): void {
  handlers = new Map();
  autoConfirm = true;
  subscriptions.length = 0;
  invoke.mockClear();
  startDragging.mockClear();
}
